// The history fetch exchange: the requests ATFetchByCodeReq, ATFetchByTimeReq
// and ATUniverseSeedsReq, and the replies ATFetchSVRes and ATUniverseSeedsRes.
// The replies' decoders never raise on a body's content (the coordinator
// feeds them every inbound frame of their commands), and their rows are
// decoded lazily once a catalogue is attached.
#include "protocol/fetch_json.h"
#include "protocol/fetch_reply.h"
#include "protocol/platform_messages.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/platform.h"
#include "py/registry.h"
#include "py/schema.h"
#include "py/struct_value_vector.h"

namespace vdr::py {
namespace {

using namespace platform_wire;

// ---- ATFetchSVRes ---------------------------------------------------------------

int64_t fetch_decode(FetchSVReply& r, Bytes buf) {
  // Whatever the body holds, the outcome lives in the reply's own state; the return is always 0,
  // so callers judge success by the error code and the rows.
  r.decode(buf.view);
  return 0;
}
// attach copies the catalogue and also decodes rows already stored, so it may come after decode as
// well as before.
void fetch_set_compressor(FetchSVReply& r, const Compressor& c) { r.attach(c.catalog); }
// Rows not built yet are decoded straight into new StructValue objects.
Ref fetch_results(FetchSVReply& r) {
  // There are two ways to the rows: when hand_over_rows_to fills the sink and returns true, its
  // list is used; otherwise the rows are handed over through struct_value_list_moving.
  StructValueSink sink;
  if (r.hand_over_rows_to(sink)) return rows_to_struct_value_vector(sink.list());
  return rows_to_struct_value_vector(r.hand_over_rows(struct_value_list_moving));
}
// The rows as one JSON document (bytes).
std::string fetch_json(FetchSVReply& r) { return rows_to_json(r.rows(), r.catalog.get()); }

// ---- ATUniverseSeedsRes -----------------------------------------------------------

int64_t seeds_decode(UniverseSeedsReply& r, Bytes buf) {
  // As with ATFetchSVRes, always 0; the reply records what it could read.
  r.decode(buf.view);
  return 0;
}
void seeds_set_compressor(UniverseSeedsReply& r, const Compressor& c) { r.catalog = c.catalog; }
// The seed rows are rebuilt from the reply on each call, so repeated calls give new objects;
// without a catalogue the vector is empty.
Ref seed_data(const UniverseSeedsReply& r) { return rows_to_struct_value_vector(struct_value_list(r.seed_rows())); }

// The request docs are joined with doc::kBuildBody and kRequestBoth at registration.
constexpr const char* kFetchByCodeDoc =
    "Asks for the rows of one market and code over a window of time tags. The coordinator sends\n"
    "it to the platform under cmd_at_fetch_by_code (0x5006); the reply is ATFetchSVRes.";
constexpr const char* kFetchByTimeDoc =
    "Asks for the rows at one time tag of a list of market and code pairs, markets[i] with\n"
    "codes[i]. The coordinator sends it to the platform under cmd_at_fetch_by_time (0x5007); the\n"
    "reply is ATFetchSVRes.";
constexpr const char* kSeedsReqDoc =
    "Asks for the seed rows of one market on one trade day. The coordinator sends it to the\n"
    "platform under cmd_at_universe_seeds (0x5005); the reply is ATUniverseSeedsRes.";
constexpr const char* kFetchDoc =
    "The platform's reply to ATFetchByCodeReq (cmd_at_fetch_by_code, 0x5006) and\n"
    "ATFetchByTimeReq (cmd_at_fetch_by_time, 0x5007): the prefix, the namespace, the field names\n"
    "and the rows as one compressed batch. decode never raises on the body; the rows are decoded\n"
    "once a catalogue is attached with set_compressor, before or after decode.";
// The requests both encode and decode.
constexpr const char* kRequestBoth = "decode(buf) reads an encoded request back.";
constexpr const char* kFetchDecodeDoc =
    "Fills the reply from buf and returns 0; never raises on its content. A short or damaged body, or a "
    "row blob that does not decode against the attached catalogue, also returns 0 and leaves no rows "
    "(results() is empty): check get_error_code() and the rows, not the return value.";
constexpr const char* kSeedsDoc =
    "The platform's reply to ATUniverseSeedsReq (cmd_at_universe_seeds, 0x5005; also pushed\n"
    "unprompted during a managed backtest): the prefix, the namespace and the seed rows as one\n"
    "compressed batch, decoded on every seed_data() call. decode never raises on the body.";

// Registers a request class for field table Tab: the class is the table's Type, the decode error
// prefix is Name followed by " decode: ", and failures raise FetchExchangeError. The template
// keyword is needed because the Class type depends on Tab.
template <auto Tab, FixedString Name>
void request_class(Module& m, const char* class_doc, const char* decode_doc) {
  Class<typename std::remove_cv_t<decltype(Tab)>::Type>(m, Name.c_str(),
                                                        doc::join({class_doc, doc::kBuildBody, kRequestBoth}).c_str())
      .template message<Tab>()
      .template def<"encode", &Encoder<Tab>::call>({}, doc::kRequestBody)
      .template def<"decode", &ExchangeDecoder<Tab, Name + FixedString(" decode: "), FetchExchangeError>::zero>(
          {"buf"}, decode_doc);
}

// Used as the decode doc of all three request classes.
constexpr const char* kReadsWhole =
    "Reads a whole body into the request and returns 0; bytes after the last field are ignored. A short or "
    "malformed body raises and changes nothing.";

}  // namespace

// The two fetch requests share request_class; the seeds request is spelled out because it raises
// ExchangeError instead of FetchExchangeError.
void register_fetch_messages(Module& m) {
  request_class<kFetchByCodeReq, "ATFetchByCodeReq">(m, kFetchByCodeDoc, kReadsWhole);
  request_class<kFetchByTimeReq, "ATFetchByTimeReq">(m, kFetchByTimeDoc, kReadsWhole);
  Class<UniverseSeedsReq>(m, "ATUniverseSeedsReq", doc::join({kSeedsReqDoc, doc::kBuildBody, kRequestBoth}).c_str())
      .message<kUniverseSeedsReq>()
      .def<"encode", &Encoder<kUniverseSeedsReq>::call>({}, doc::kRequestBody)
      .def<"decode", &ExchangeDecoder<kUniverseSeedsReq, "ATUniverseSeedsReq decode: ", ExchangeError>::zero>(
          {"buf"}, kReadsWhole);

  // json_results and json_result are both bound to fetch_json, so they return the same bytes.
  Class<FetchSVReply>(m, "ATFetchSVRes", doc::join({kFetchDoc, doc::kReadBody}).c_str())
      .def<"decode", &fetch_decode>({"buf"}, kFetchDecodeDoc)
      .def<"set_compressor", &fetch_set_compressor>({"compressor"},
                                                    "Keeps a copy of the compressor's catalogue and decodes "
                                                    "stored rows.")
      .def<"results", &fetch_results>({}, "The rows as a StructValueVector of new StructValue objects.")
      .def<"json_results", &fetch_json>({}, "The rows as one compact JSON document (bytes).")
      .def<"json_result", &fetch_json>({}, "The same as json_results.")
      .message<kFetchSVRes>();
  // Unlike ATFetchSVRes, set_compressor here only stores the catalogue; the rows are decoded at
  // each seed_data() call.
  Class<UniverseSeedsReply>(m, "ATUniverseSeedsRes", doc::join({kSeedsDoc, doc::kReadBody}).c_str())
      .def<"decode", &seeds_decode>({"buf"}, "Fills the reply from buf and returns 0; never raises on its content.")
      .def<"set_compressor", &seeds_set_compressor>({"compressor"}, "Keeps a copy of the compressor's catalogue.")
      .def<"seed_data", &seed_data>({}, "The seed rows as a StructValueVector; empty without a catalogue.")
      .message<kUniverseSeedsRes>();
}

}  // namespace vdr::py
