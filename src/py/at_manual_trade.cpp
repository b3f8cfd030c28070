// The manual-trade exchanges: ATManualTradeReq (an order, with its four
// tagged parts), ATManualTradeEditReq (a change of its volume) and
// ATManualTradeRes (the reply to both), declared through their wire tables.
#include "protocol/manual_trade.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

using namespace manual_trade_wire;

// ---- ATManualTradeReq: the parts beyond the table's accessors ------------------------

void set_close_price_none(Req& q) { q.close_price = PricePart::none(); }
// Replaces the whole close-price part, so whatever kind and bounds it held before, including what
// decode put there, are gone. The two int32 bounds reach this function already converted by the
// binding layer.
void set_close_price_pl_stop(Req& q, int32_t lower_price, int32_t upper_price) {
  q.close_price = PricePart::pl_stop(lower_price, upper_price);
}
void set_close_price_cancel_range(Req& q, int32_t lower_price, int32_t upper_price) {
  q.close_price = PricePart::cancel_range(lower_price, upper_price);
}
// These four getters report only the kind byte of each tagged part of the Req as it stands. For
// the complex price, complex volume and cleanup parts, which nothing here sets, that is the kind
// decode left or the default.
uint8_t complex_price_type(const Req& q) { return q.complex_price.kind(); }
uint8_t complex_volume_type(const Req& q) { return q.complex_volume.kind(); }
uint8_t cleanup_type(const Req& q) { return q.cleanup.kind(); }
uint8_t close_price_type(const Req& q) { return q.close_price.kind(); }

// ---- ATManualTradeRes ------------------------------------------------------------------
// Every inbound frame of its commands goes through decode, so it never raises
// on bytes. It clears the reply first and reads it whole or not at all; a
// failed decode is remembered, so that is_ok() cannot report it as a trade.

int64_t reply_decode(Res& res, Bytes buf) {
  // Resetting first means a failed decode leaves every field at its default, never a mix of an
  // earlier reply and a partly read body.
  res = Res{};
  // AllOrNothing commits only a fully read body. A value returned from wire::decode marks a
  // failure and is stored as decode_failed = true.
  res.decode_failed = wire::decode(kReply, res, buf.view, wire::Policy{wire::Commit::AllOrNothing, false}).has_value();
  // The return is 0 in every case, so callers learn the outcome only through is_ok().
  return 0;
}
// All three must hold. For example, a decoded reply with status 0 and error_code 7 gives False,
// and so does any reply after a failed decode, whatever its prefix.
bool is_ok(const Res& res) { return !res.decode_failed && res.prefix.status == 0 && res.prefix.error_code == 0; }

// This holds only the message-specific text. register_manual_trade joins it with the shared
// doc::kBuildBody when the class is created.
constexpr const char* kRequestDoc =
    "A manual order. Its body ends in four tagged parts (complex price, complex volume, cleanup,\n"
    "close price); only the close price can be set here, the others travel from decode to\n"
    "encode unchanged. The coordinator sends it to the platform under cmd_at_manual_trade\n"
    "(0x5014); the reply is ATManualTradeRes. decode(buf) is the exact inverse of encode(), for\n"
    "the receiving side and to check an encoding.";
// The kind getters: a byte and what it means.
constexpr const char* kPriceKinds = "The kind byte: 0 none, 1 cancel range, 2 profit/loss stop, 3 extended.";
// The form part of the text comes from the uint8_t conversion's own doc, so the range shown
// matches the conversion the getter's result goes through.
std::string kind_doc(const char* what, const char* about) {
  return derived_getter_doc(what, ToPy<uint8_t>::doc(), about);
}

// Each bound doc is paired with the names lower_price and upper_price, given in the same order as
// the setter's C++ parameters.
constexpr const char* kPlStopDoc =
    "Makes the close price a PL_STOP between lower_price and upper_price, each an integer scaled by "
    "10^price_precision like set_price.";
constexpr const char* kCancelRangeDoc =
    "Makes the close price a CANCEL_RANGE between lower_price and upper_price, each an integer scaled by "
    "10^price_precision like set_price.";
constexpr const char* kEditDoc =
    "Changes the volume of a placed order; volume 0 cancels it. The coordinator sends it to the\n"
    "platform under cmd_at_manual_edit (0x5015); the reply is ATManualTradeRes. decode(buf) is\n"
    "the exact inverse of encode().";
// One reply type serves both requests, so a single Res class is registered for both commands.
constexpr const char* kReplyDoc =
    "The platform's reply to ATManualTradeReq (cmd_at_manual_trade, 0x5014) and\n"
    "ATManualTradeEditReq (cmd_at_manual_edit, 0x5015): the prefix and the order's uuid. decode\n"
    "never raises on the body; after a failed decode every field is empty and is_ok() is False.";
constexpr const char* kReplyDecodeDoc =
    "Clears the reply, reads a whole body from the start of buf and returns 0; bytes after the\n"
    "body are ignored. Never raises on the content of buf: a short or malformed body leaves\n"
    "every field empty and makes is_ok() False, so check is_ok(), not the return value.";

}  // namespace

// Registers three classes on m. Each one chains message<...>() for its wire table before its own
// methods. The two requests get encode and a whole-buffer Decoder, while the reply gets only the
// hand-written decode.
void register_manual_trade(Module& m) {
  Class<Req>(m, "ATManualTradeReq", doc::join({kRequestDoc, doc::kBuildBody}).c_str())
      .message<kRequest>()
      .def<"set_close_price_none", &set_close_price_none>({}, "Makes the close price NONE: no bounds.")
      .def<"set_close_price_pl_stop", &set_close_price_pl_stop>({"lower_price", "upper_price"}, kPlStopDoc)
      .def<"set_close_price_cancel_range", &set_close_price_cancel_range>({"lower_price", "upper_price"},
                                                                          kCancelRangeDoc)
      .def<"get_complex_price_type", &complex_price_type>({}, kind_doc("complex_price_type", kPriceKinds).c_str())
      .def<"get_complex_volume_type", &complex_volume_type>(
          {}, kind_doc("complex_volume_type", "The complex volume's kind byte: 0 none, 1 or 2.").c_str())
      .def<"get_cleanup_type", &cleanup_type>(
          {}, kind_doc("cleanup_type", "The cleanup's kind byte: 0 absent, 1 present.").c_str())
      .def<"get_close_price_type", &close_price_type>({}, kind_doc("close_price_type", kPriceKinds).c_str())
      .def<"encode", &Encoder<kRequest>::call>({}, doc::kEncodeBody)
      .def<"decode", &Decoder<kRequest, "ATManualTradeReq decode: ", wire::Commit::AllOrNothing,
                              DecodeText::Exchange>::zero>(
          {"buf"}, doc::decode_whole("ATManualTradeReq decode: ", doc::kCodecEofText).c_str());
  // The edit request adds nothing beyond its kEdit table's accessors, encode and decode.
  Class<Edit>(m, "ATManualTradeEditReq", doc::join({kEditDoc, doc::kBuildBody}).c_str())
      .message<kEdit>()
      .def<"encode", &Encoder<kEdit>::call>({}, doc::kEncodeBody)
      .def<"decode", &Decoder<kEdit, "ATManualTradeEditReq decode: ", wire::Commit::AllOrNothing,
                              DecodeText::Exchange>::zero>(
          {"buf"}, doc::decode_whole("ATManualTradeEditReq decode: ", doc::kCodecEofText).c_str());
  // decode here is reply_decode rather than a Decoder instantiation, so a malformed body sets
  // decode_failed instead of raising.
  Class<Res>(m, "ATManualTradeRes", doc::join({kReplyDoc, doc::kReadBody}).c_str())
      .message<kReply>()
      .def<"is_ok", &is_ok>({}, "True when status and error_code are 0 and the last decode succeeded.")
      .def<"decode", &reply_decode>({"buf"}, kReplyDecodeDoc);
}

}  // namespace vdr::py
