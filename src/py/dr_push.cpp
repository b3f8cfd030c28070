// The push channel's messages: the control messages (DRPushStartReq,
// DRPushStartRes, DRPushStopReq, DRPushStopRes), the market-status broadcast
// DRMarketStatus, and the data pushes, which carry a batch of records packed
// with a schema catalogue (DRBinaryPushDataReq, DRSamplerPushDataReq,
// DRReportMarketMetaReq).
#include "protocol/index_serializer.h"
#include "protocol/push.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/registry.h"
#include "py/schema.h"

namespace vdr::py {
namespace {

using namespace push_wire;

// ---- control messages ------------------------------------------------------------------

template <PushControl C>
using Control = PushBaseEntity<C>;

// Registers the kPushBase<C> fields, then gives each kind only the direction it travels: the two
// request kinds get encode, the two reply kinds get decode with the "__PushBaseEntity decode: "
// prefix. The choice is made at compile time by if constexpr, so a reply class has no encode and a
// request class has no decode.
template <PushControl C>
Class<Control<C>>& control_class(Class<Control<C>>& c) {
  c.template message<kPushBase<C>>();
  if constexpr (C == PushControl::StartRequest || C == PushControl::StopRequest)
    c.template def<"encode", &Encoder<kPushBase<C>>::call>({}, "The 12-byte body: trade_day, realtime, session_id.");
  else
    c.template def<"decode", &Decoder<kPushBase<C>, "__PushBaseEntity decode: ">::none>(
        {"buf"}, "Reads trade_day, realtime and session_id, all three or none; later bytes are ignored.");
  return c;
}

// ---- data pushes -------------------------------------------------------------------------
// Hand-written beyond the header's table: the batch is packed from the
// records with the catalogue, and the sampler's save byte follows it.

template <PushData D>
void set_compressor(DataPush<D>& p, const Compressor& compressor) {
  // Only the compressor's catalogue is kept. encode dereferences it whenever the batch is
  // non-empty, so it must be set before encode, though it may be set before or after set_values.
  p.catalog = compressor.catalog;
}

template <PushData D>
void set_values(DataPush<D>& p, std::vector<StructValue> values) {
  // Replaces the whole batch rather than appending to it.
  p.values = std::move(values);
}

template <PushData D>
const std::vector<StructValue>& values(const DataPush<D>& p) {
  return p.values;
}

// Packs the records into one blob first, so every failure is raised before any byte of the body is
// written. An empty batch skips compression and needs no catalogue.
template <PushData D>
std::string encode(const DataPush<D>& p) {
  std::string blob;
  if (!p.values.empty()) {
    // A non-empty batch without a catalogue raises here instead of dereferencing an empty
    // catalogue.
    if (!p.catalog) throw exception_from_static_str("encode requires set_compressor before set_values with a non-empty batch");
    try {
      blob = IndexSerializer::compress(*p.catalog, IndexSerializer::Rows(p.values));
    } catch (const IndexSerializerError& e) {
      // Compression errors cross into Python as a plain Exception whose message starts with
      // "compress: ".
      throw exception_from_string("compress: " + e.text());
    }
  }
  std::string out;
  out.reserve(25 + blob.size());
  // The fixed fields are written from the header table first. The blob follows through
  // write_string, and for the sampler the save byte comes last, so a reader finds it after the
  // batch.
  wire::encode(kDataPushHeader<D>, p, out);
  write_string(out, blob);
  // if constexpr keeps p.save out of the Binary and ReportMarketMeta instantiations.
  if constexpr (D == PushData::Sampler) write_u8(out, p.save);
  return out;
}

// The data pushes register encode but no decode, so these classes are only built and sent from
// Python.
template <PushData D>
Class<DataPush<D>>& data_push_class(Class<DataPush<D>>& c) {
  c.template message<kDataPushHeader<D>>()
      .template def<"set_compressor", &set_compressor<D>>(
          {"compressor"}, "Keeps the catalogue of compressor (an IndexSerializer) for encode.")
      .template def<"set_values", &set_values<D>>({"values"}, "Replaces the records with copies of values.")
      .template def<"values", &values<D>>({}, "Copies of the records, in a new list.")
      .template def<"encode", &encode<D>>(
          {}, "The body: trade_day, session_id, realtime, hash_code, then the records as one compressed "
              "batch behind its 4-byte length.");
  // save becomes a Python field only on DRSamplerPushDataReq, the one kind whose encode writes it.
  if constexpr (D == PushData::Sampler) c.template field<"save", &DataPush<D>::save>();
  return c;
}

// The broadcast's class doc says its session id accessors use only the low 32 bits, while encode
// and decode carry all 64.
constexpr const char* kMarketStatusDoc =
    "The market-status broadcast of the push channel, in the byte form of TCMarketStatus. The\n"
    "session id accessors work with its low 32 bits; encode writes all 64 that decode read.\n"
    "decode stores each field as soon as it is read.";
// Unlike the control replies, this decoder commits field by field (wire::Commit::FieldByField). A
// failure therefore leaves the earlier fields replaced, and this text describes that.
constexpr const char* kMarketStatusDecodeDoc =
    "Reads the body from the start of buf, field by field, and returns None; bytes after it are\n"
    "ignored. Each field is stored as soon as it is read, so a short or malformed body raises\n"
    "Exception with the fields before the failure already replaced; the message is\n"
    "\"DRMarketStatus decode: \" and what went wrong, for an empty buf:\n"
    "    DRMarketStatus decode: unexpected end of input: needed 1 more bytes";

// Every class of the push channel: where its body goes.
constexpr const char* kPushChannel =
    "The classes of the push channel write no command code: the caller wraps the body in a ring\n"
    "frame or a NetPackage with the push command it needs (cmd_td_push_start 0x1005,\n"
    "cmd_td_push 0x1006, cmd_td_push_stop 0x1007, cmd_td_market_meta 0x100B,\n"
    "cmd_dd_report_market 0x100C, cmd_dt_market_status 0x1004, cmd_tb_market_status 0x4005).";
// Shared by all four control classes; push_doc places it second, after the class's own sentence.
constexpr const char* kControlBody =
    "The 12-byte push control body: trade_day, realtime and session_id, each 4 bytes big-endian.";
constexpr const char* kDataPushBody =
    "The body: trade_day, session_id, realtime, hash_code, then the records as one compressed\n"
    "batch behind its 4-byte length.";
// The "how to build" paragraph for the three data pushes; kDataPushBody describes their byte
// layout.
constexpr const char* kDataBody =
    "Created with no arguments and filled with set_trade_day, set_session_id, set_realtime,\n"
    "set_hash_code, set_values (copies of StructValue records) and set_compressor (an\n"
    "IndexSerializer whose catalogue packs them); encode() returns the body as bytes.";

// A class doc: what it is, the body, how to build or read it, the channel.
std::string push_doc(const char* what, const char* body, const char* how) {
  // Order of the paragraphs: what the class is, its body, how to build or read it, then the
  // channel note common to every push class.
  return doc::join({what, body, how, kPushChannel});
}

}  // namespace

// Each docstring is a temporary std::string whose c_str() is passed to the Class constructor. The
// string lives only until the end of that declaration statement.
void register_push_messages(Module& m) {
  // DRMarketStatus has both directions: encode with the shared "raises nothing" text and a
  // field-by-field decode.
  Class<MarketStatusBroadcast>(
      m, "DRMarketStatus",
      doc::join({kMarketStatusDoc,
                 "Created with no arguments and filled with its set_ methods; encode() returns the body\n"
                 "as bytes, decode(buf) reads a received one.",
                 kPushChannel})
          .c_str())
      .message<kMarketStatus>()
      .def<"encode", &Encoder<kMarketStatus>::call>({}, doc::kEncodeBody)
      .def<"decode", &Decoder<kMarketStatus, "DRMarketStatus decode: ", wire::Commit::FieldByField>::none>(
          {"buf"}, kMarketStatusDecodeDoc);
  {
    // Each class sits in its own block, so the name c can be reused and each Class object ends
    // after its registration.
    Class<Control<PushControl::StartRequest>> c(
        m, "DRPushStartReq",
        push_doc("Opens a push run on the platform's push channel; the reply is DRPushStartRes.", kControlBody,
                 doc::kBuildBody)
            .c_str());
    control_class(c);
  }
  {
    Class<Control<PushControl::StartReply>> c(
        m, "DRPushStartRes", push_doc("The reply to DRPushStartReq.", kControlBody, doc::kReadBody).c_str());
    control_class(c);
  }
  {
    Class<Control<PushControl::StopRequest>> c(
        m, "DRPushStopReq",
        push_doc("Closes a push run on the platform's push channel; the reply is DRPushStopRes.", kControlBody,
                 doc::kBuildBody)
            .c_str());
    control_class(c);
  }
  {
    Class<Control<PushControl::StopReply>> c(
        m, "DRPushStopRes", push_doc("The reply to DRPushStopReq.", kControlBody, doc::kReadBody).c_str());
    control_class(c);
  }
  {
    // All three data-push kinds share data_push_class. They differ only in the PushData tag and,
    // for the sampler, the save byte.
    Class<DataPush<PushData::Binary>> c(
        m, "DRBinaryPushDataReq",
        push_doc("A batch of records for the push channel.", kDataPushBody, kDataBody)
            .c_str());
    data_push_class(c);
  }
  {
    Class<DataPush<PushData::Sampler>> c(
        m, "DRSamplerPushDataReq",
        push_doc("A batch of sampled records for the push channel: the body of DRBinaryPushDataReq and a\n"
                 "save byte.",
                 "The body of DRBinaryPushDataReq, then the save byte (set_save).", kDataBody)
            .c_str());
    data_push_class(c);
  }
  {
    Class<DataPush<PushData::ReportMarketMeta>> c(
        m, "DRReportMarketMetaReq",
        push_doc("Market metadata records for the push channel; the body of DRBinaryPushDataReq.",
                 kDataPushBody, kDataBody)
            .c_str());
    data_push_class(c);
  }
}

}  // namespace vdr::py
