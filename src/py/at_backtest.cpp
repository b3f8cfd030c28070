// The universe and backtest exchanges (ATUniverseReq, ATUniverseRes,
// BacktestParams, ATStartBacktestReq, ATStartBacktestRes,
// ATControlBacktestReq, ATControlBacktestRes) and the platform's
// notifications (TAMarketStatusNotification, ProgressRes, LogRes).
#include "protocol/exchange_error.h"
#include "protocol/index_serializer.h"
#include "protocol/platform_messages.h"
#include "protocol/start_backtest_reply.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/platform.h"
#include "py/registry.h"
#include "py/schema.h"
#include "py/struct_value_vector.h"

namespace vdr::py {
namespace {

using namespace platform_wire;

// ---- ATUniverseRes ----------------------------------------------------------------

void universe_res_set_compressor(UniverseRes& r, const Compressor& c) { r.catalog = c.catalog; }

// namespace -> a list of new StructValue objects, decoded again on every call.
Ref revs(const UniverseRes& r) {
  // A fresh dict on every call: nothing is cached, so each call decompresses every namespace's
  // blob again against the attached catalogue.
  Ref dict(check(run_python(PyDict_New)));
  for (const auto& [ns, blob] : r.revs) {
    std::vector<StructValue> rows;
    // Without a catalogue the rows stay empty, so each namespace still appears, mapped to an empty
    // list, rather than raising.
    if (r.catalog) {
      try {
        rows = IndexSerializer::decompress(*r.catalog, blob);
      } catch (const IndexSerializerError& e) {
        // A blob that does not decode raises Exception with the serializer's text after
        // "decompress: "; the partly filled dict is released with its Ref and nothing is returned.
        throw exception_from_string("decompress: " + e.text());
      }
    }
    Ref key(to_py(ns));
    Ref list = struct_value_list(std::move(rows));
    // PyDict_SetItem keeps its own references to key and list, so both Refs can drop theirs at the
    // end of the iteration; a failure leaves the Python error set and propagates it as
    // ErrorAlreadySet.
    if (run_python(PyDict_SetItem, dict.get(), key.get(), list.get()) < 0) throw ErrorAlreadySet{};
  }
  return dict;
}

// The doc strings below are joined with the shared request or reply text at registration; the
// command codes in them are only text.
constexpr const char* kUniverseReqDoc =
    "Asks for the universe revisions: the request prefix alone. The coordinator sends it to the\n"
    "platform under cmd_at_universe_rev (0x5003); the reply is ATUniverseRes.";
constexpr const char* kUniverseResDoc =
    "The platform's reply to ATUniverseReq (cmd_at_universe_rev, 0x5003): one compressed record\n"
    "batch per namespace. revs() decodes them against the catalogue attached with\n"
    "set_compressor.";
constexpr const char* kParamsDoc =
    "The parameter block of a backtest: runtime type, start and end time, restore length,\n"
    "granularity and the universe description. Written only inside ATStartBacktestReq.\n\n"
    "Created with no arguments and filled with its set_ methods; it has no encode of its own:\n"
    "ATStartBacktestReq.set_parameters takes a copy.";
constexpr const char* kStartReqDoc =
    "Starts a backtest with a copy of a BacktestParams. The coordinator sends it to the platform\n"
    "under cmd_at_start_backtest (0x5001); the reply is ATStartBacktestRes.";
constexpr const char* kStartResDoc =
    "The platform's reply to ATStartBacktestReq (cmd_at_start_backtest, 0x5001): the prefix, the\n"
    "id of the backtest session the platform opened and the backtest address. decode reads the\n"
    "whole body and raises when any of it is malformed.";
constexpr const char* kControlReqDoc =
    "Applies a control verb (control_backtest_operation_*) to a running backtest session. The\n"
    "coordinator sends it to the platform under cmd_at_ctrl_backtest (0x5002); the reply is\n"
    "ATControlBacktestRes.";
constexpr const char* kControlResDoc =
    "The platform's reply to ATControlBacktestReq (cmd_at_ctrl_backtest, 0x5002): the reply\n"
    "prefix alone.";
constexpr const char* kMarketStatusDoc =
    "The platform's market-status push to the coordinator (cmd_ta_market_status, 0x5021): the\n"
    "reply prefix. decode never raises.";
constexpr const char* kProgressDoc =
    "The platform's progress push to the coordinator (cmd_ta_push_progress, 0x5025): the reply\n"
    "prefix and a rate. decode never raises; what a short body does not hold keeps its earlier\n"
    "value.";
constexpr const char* kLogDoc =
    "The platform's log push to the coordinator (cmd_ta_push_log, 0x5026): the reply prefix and\n"
    "a log line. decode never raises; what a short body does not hold keeps its earlier value.";
// Shared by the three notification decoders, which are all bound silent.
constexpr const char* kNeverRaises = "Reads what buf holds and returns 0; never raises on its content.";

}  // namespace

// Registers the universe and backtest classes; the notifications are registered separately by
// register_notifications.
void register_backtest_messages(Module& m) {
  // Requests pair a field table with the generic Encoder, documented here with kRequestBody rather
  // than kEncodeBody.
  Class<UniverseReq>(m, "ATUniverseReq", doc::join({kUniverseReqDoc, doc::kBuildBody}).c_str())
      .message<kUniverseReq>()
      .def<"encode", &Encoder<kUniverseReq>::call>({}, doc::kRequestBody);
  // The universe reply decodes through ExchangeDecoder; its rows stay compressed until revs()
  // reads the catalogue, so set_compressor may come before or after decode.
  Class<UniverseRes>(m, "ATUniverseRes", doc::join({kUniverseResDoc, doc::kReadBody}).c_str())
      .def<"decode", &ExchangeDecoder<kUniverseRes, "ATUniverseRes decode: ", ExchangeError>::zero>(
          {"buf"}, "Reads a whole body and returns 0; a malformed body raises and changes nothing.")
      .def<"set_compressor", &universe_res_set_compressor>({"compressor"},
                                                           "Keeps a copy of the compressor's catalogue.")
      .def<"revs", &revs>({}, "A new dict: namespace -> list of StructValue, decoded on every call.")
      .message<kUniverseRes>();
  // BacktestParams gets only its field table, with no encode or decode of its own; it is written
  // as part of ATStartBacktestReq.
  Class<BacktestParams>(m, "BacktestParams", kParamsDoc).message<kBacktestParams>();
  Class<StartBacktestReq>(m, "ATStartBacktestReq", doc::join({kStartReqDoc, doc::kBuildBody}).c_str())
      .message<kStartBacktestReq>()
      .def<"encode", &Encoder<kStartBacktestReq>::call>({}, doc::kRequestBody);
  Class<StartBacktestReply>(m, "ATStartBacktestRes", doc::join({kStartResDoc, doc::kReadBody}).c_str())
      // Read by a hand-written decoder: the body is read whole (a universe-out
      // map among it) but only six values are kept.
      .def<"decode", &ReplyDecoder<decode_start_backtest_reply, "ATStartBacktestRes decode: ",
                                   BacktestExchangeError>::zero>(
          {"buf"}, "Reads a whole body and returns 0; a malformed body raises and changes nothing.")
      .message<kStartBacktestRes>();
  Class<ControlBacktestReq>(m, "ATControlBacktestReq", doc::join({kControlReqDoc, doc::kBuildBody}).c_str())
      .message<kControlBacktestReq>()
      .def<"encode", &Encoder<kControlBacktestReq>::call>({}, doc::kRequestBody);
  // The control reply uses the plain Decoder with its default commit and text, which per its doc
  // reads only the prefix.
  Class<ControlBacktestRes>(m, "ATControlBacktestRes", doc::join({kControlResDoc, doc::kReadBody}).c_str())
      .def<"decode", &Decoder<kControlBacktestRes, "ATControlBacktestRes decode: ">::zero>(
          {"buf"}, "Reads the prefix and returns 0; bytes after it are ignored. A short prefix raises.")
      .message<kControlBacktestRes>();
}

// All three notifications decode with an empty error prefix, Commit::UntilCut and
// DecodeText::Silent; their docs state that decode never raises and that fields a short body lacks
// keep their earlier values.
void register_notifications(Module& m) {
  Class<MarketStatusNotification>(m, "TAMarketStatusNotification",
                                  doc::join({kMarketStatusDoc, doc::kReadBody}).c_str())
      .def<"decode", &Decoder<kMarketStatusNotification, "", wire::Commit::UntilCut, DecodeText::Silent>::zero>(
          {"buf"}, kNeverRaises)
      .message<kMarketStatusNotification>();
  // The progress and log pushes share that decoder setup; only the table, and so which fields a
  // short body leaves untouched, differs.
  Class<ProgressRes>(m, "ProgressRes", doc::join({kProgressDoc, doc::kReadBody}).c_str())
      .def<"decode", &Decoder<kProgressRes, "", wire::Commit::UntilCut, DecodeText::Silent>::zero>({"buf"},
                                                                                                  kNeverRaises)
      .message<kProgressRes>();
  Class<LogRes>(m, "LogRes", doc::join({kLogDoc, doc::kReadBody}).c_str())
      .def<"decode", &Decoder<kLogRes, "", wire::Commit::UntilCut, DecodeText::Silent>::zero>({"buf"},
                                                                                             kNeverRaises)
      .message<kLogRes>();
}

}  // namespace vdr::py
