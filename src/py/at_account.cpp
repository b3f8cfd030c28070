// The account exchanges: the requests that create and edit accounts and
// change their capital, and their replies.
#include <tuple>

#include "protocol/account.h"
#include "protocol/account_edit_reply.h"
#include "protocol/exchange_error.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/platform.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

using namespace account_wire;

// An edit without an operation cannot be sent.
std::string edit_encode(const Edit& e) {
  // Operation 0 is refused before any byte is written, so encode raises this exact text instead of
  // producing a body; any nonzero operation goes to the table unchecked.
  if (e.operation == 0) throw exception_from_static_str("unknown AccountEdit operation 0");
  return wire::encode(kEditRequest, e);
}

// These doc strings are joined with the shared doc text when the classes are registered below; the
// command names and codes in them are only text and play no part in encoding.
constexpr const char* kAddDoc =
    "Creates a physical trading account, the parent of the sub-accounts that ATAccountEditReq\n"
    "adds. The coordinator sends it to the platform under cmd_at_account_add (0x5010); the reply\n"
    "is ATAccountAddRes.";
constexpr const char* kEditDoc =
    "One edit of the account tree: set_operation picks it (the account_edit_operation_*\n"
    "constants); encode refuses a request without one. The coordinator sends it to the platform\n"
    "under cmd_at_account_edit (0x5012). The reply is ATAccountAddRes for the add-sub-account\n"
    "edit, ATAccountEditRes for the assign-strategy and check-strategy edits, and\n"
    "ATAccountChangeCapitalRes for deleting a sub-account.";
constexpr const char* kCapitalDoc =
    "Deposits into (positive capital) or withdraws from a physical account. The coordinator\n"
    "sends it to the platform under cmd_at_account_change_capital (0x502A); the reply is\n"
    "ATAccountChangeCapitalRes. (The change-capital edit of ATAccountEditReq targets a\n"
    "sub-account instead.)";
constexpr const char* kAddResDoc =
    "The platform's reply to ATAccountAddReq (cmd_at_account_add, 0x5010) and to the\n"
    "add-sub-account edit (cmd_at_account_edit, 0x5012); an error reply may stop after the\n"
    "prefix. decode replaces everything or nothing.";
constexpr const char* kCapitalResDoc =
    "A plain reply prefix; decode replaces everything or nothing. The platform sends it in reply\n"
    "to ATAccountChangeCapitalReq (cmd_at_account_change_capital, 0x502A) and to the\n"
    "delete-sub-account edit (cmd_at_account_edit, 0x5012).";
constexpr const char* kEditEncodeDoc =
    "Returns the body as bytes, without a frame or a command code. Raises Exception\n"
    "\"unknown AccountEdit operation 0\" when no operation is set.";

// ---- ATAccountEditRes ------------------------------------------------------------
// Hand-written: a list of baskets, each with a list of positions, read
// through indexed accessors.

const BasketStatus& basket_at(const AccountEditReply& r, uint64_t i) {
  // Every per-basket accessor goes through this check, so an index at or past the end raises the
  // same message; with no baskets every index fails.
  if (i >= r.baskets.size()) throw exception_from_static_str("basket index out of range");
  return r.baskets[i];
}

// The reply has no field table bound to it, so its prefix is exposed through these plain getters,
// registered below as get_seq, get_status, get_error_code and get_error_msg.
int32_t edit_res_seq(const AccountEditReply& r) { return r.prefix.seq; }
int32_t edit_res_status(const AccountEditReply& r) { return r.prefix.status; }
int32_t edit_res_error_code(const AccountEditReply& r) { return r.prefix.error_code; }
const std::string& edit_res_error_msg(const AccountEditReply& r) { return r.prefix.error_msg; }
uint64_t basket_count(const AccountEditReply& r) { return r.baskets.size(); }
const std::string& basket_uuid(const AccountEditReply& r, uint64_t i) { return basket_at(r, i).basket_uuid; }
double basket_capital(const AccountEditReply& r, uint64_t i) { return basket_at(r, i).capital; }
double basket_cash(const AccountEditReply& r, uint64_t i) { return basket_at(r, i).cash; }
// Counts the positions of basket i only; the positions themselves are read one at a time through
// position.
uint64_t position_count(const AccountEditReply& r, uint64_t i) { return basket_at(r, i).positions.size(); }

// The market and symbol come back as views into this reply's own strings, not as copies.
std::tuple<std::string_view, std::string_view, uint8_t, uint64_t> position(const AccountEditReply& r, uint64_t i,
                                                                           uint64_t j) {
  const BasketStatus& b = basket_at(r, i);
  // Basket i is checked first, so a bad i raises the basket message even when j is also out of
  // range.
  if (j >= b.positions.size()) throw exception_from_static_str("position index out of range");
  const BasketPosition& p = b.positions[j];
  return {p.market, p.symbol, p.direction, p.volume};
}

// This doc stands alone, without doc::kReadBody appended, unlike the other replies here.
constexpr const char* kEditResDoc =
    "The platform's reply to the assign-strategy and check-strategy account edits\n"
    "(cmd_at_account_edit, 0x5012): per basket of the strategy, its uuid, capital, cash and the\n"
    "positions it would take over. decode replaces everything or nothing.\n\n"
    "Created with no arguments; decode(buf) reads a received body, the get_ methods its prefix,\n"
    "basket_count() and the basket_ and position methods its baskets by index.";
// A per-basket reader's doc: what it returns, then what they all raise.
std::string basket_doc(const char* returns) {
  // Each per-basket method's doc ends with the raise that basket_at produces.
  return std::string(returns) + "\nRaises Exception \"basket index out of range\" when i is not below basket_count().";
}

}  // namespace

// Registers the five account classes on m; each chain attaches its field table, then its encode or
// decode with a doc.
void register_account_messages(Module& m) {
  // The edit request binds its own encode so that the operation check above runs; the add and
  // capital requests use the table's generic Encoder.
  Class<Edit>(m, "ATAccountEditReq", doc::join({kEditDoc, doc::kBuildBody}).c_str())
      .message<kEditRequest>()
      .message_of<&Edit::execution_pattern, kExecutionPattern, "ep_">()
      .def<"encode", &edit_encode>({}, kEditEncodeDoc);
  // Like the edit request, the add request binds its nested execution_pattern record through
  // kExecutionPattern with the "ep_" prefix.
  Class<Add>(m, "ATAccountAddReq", doc::join({kAddDoc, doc::kBuildBody}).c_str())
      .message<kAddRequest>()
      .message_of<&Add::execution_pattern, kExecutionPattern, "ep_">()
      .def<"encode", &Encoder<kAddRequest>::call>({}, doc::kEncodeBody);
  // The add reply decodes all-or-nothing with exchange-style error text, while the capital reply
  // below takes the Decoder's defaults; their docs name different end-of-input texts.
  Class<AddRes>(m, "ATAccountAddRes", doc::join({kAddResDoc, doc::kReadBody}).c_str())
      .message<kAddReply>()
      .def<"decode", &Decoder<kAddReply, "ATAccountAddRes decode: ", wire::Commit::AllOrNothing,
                              DecodeText::Exchange>::zero>(
          {"buf"}, doc::decode_whole("ATAccountAddRes decode: ", doc::kCodecEofText).c_str());
  Class<Capital>(m, "ATAccountChangeCapitalReq", doc::join({kCapitalDoc, doc::kBuildBody}).c_str())
      .message<kChangeCapitalRequest>()
      .def<"encode", &Encoder<kChangeCapitalRequest>::call>({}, doc::kEncodeBody);
  Class<CapitalRes>(m, "ATAccountChangeCapitalRes", doc::join({kCapitalResDoc, doc::kReadBody}).c_str())
      .message<kChangeCapitalReply>()
      .def<"decode", &Decoder<kChangeCapitalReply, "ATAccountChangeCapitalRes decode: ">::zero>(
          {"buf"}, doc::decode_whole("ATAccountChangeCapitalRes decode: ", doc::kEofText).c_str());
  // Registered without a message table: decoding is the hand-written decode_account_edit_reply,
  // and failures raise AccountExchangeError with the given prefix.
  Class<AccountEditReply>(m, "ATAccountEditRes", kEditResDoc)
      .def<"decode", &ReplyDecoder<decode_account_edit_reply, "ATAccountEditRes decode: ", AccountExchangeError>::zero>(
          {"buf"}, doc::decode_whole("ATAccountEditRes decode: ", doc::kCodecEofText).c_str())
      .def<"get_seq", &edit_res_seq>()
      .def<"get_status", &edit_res_status>()
      .def<"get_error_code", &edit_res_error_code>()
      .def<"get_error_msg", &edit_res_error_msg>()
      .def<"basket_count", &basket_count>({}, "Returns the number of baskets (0 after an error reply). Raises nothing.")
      .def<"basket_uuid", &basket_uuid>({"i"}, basket_doc("Returns the uuid (bytes) of basket i.").c_str())
      .def<"basket_capital", &basket_capital>({"i"}, basket_doc("Returns the capital (float) of basket i.").c_str())
      .def<"basket_cash", &basket_cash>({"i"}, basket_doc("Returns the cash (float) of basket i.").c_str())
      .def<"position_count", &position_count>({"i"},
                                              basket_doc("Returns the number of positions of basket i.").c_str())
      .def<"position", &position>({"i", "j"}, "(market, symbol, direction, volume) of position j of basket i.");
}

}  // namespace vdr::py
