// The history fetch exchange: the fetch replies ATFetchSVRes and
// ATUniverseSeedsRes. Their decoders never raise on a body's content (the
// coordinator feeds them every inbound frame of their commands), and their
// rows are decoded lazily once a catalogue is attached.
#include "protocol/fetch_reply.h"
#include "py/binding.h"
#include "py/registry.h"
#include "py/schema.h"
#include "py/struct_value_vector.h"

namespace vdr::py {
namespace {

// ---- ATFetchSVRes ---------------------------------------------------------------

int32_t fetch_decode(FetchSVReply& r, Bytes buf) {
  r.decode(buf.view);
  return 0;
}
void fetch_set_compressor(FetchSVReply& r, const Compressor& c) { r.attach(c.catalog); }
Ref fetch_results(FetchSVReply& r) {
  r.ensure_rows_decoded();
  return rows_to_struct_value_vector(struct_value_list(r.rows));
}

int32_t fetch_get_seq(const FetchSVReply& r) { return r.prefix.seq; }
void fetch_set_seq(FetchSVReply& r, int32_t v) { r.prefix.seq = v; }
int32_t fetch_get_status(const FetchSVReply& r) { return r.prefix.status; }
void fetch_set_status(FetchSVReply& r, int32_t v) { r.prefix.status = v; }
int32_t fetch_get_error_code(const FetchSVReply& r) { return r.prefix.error_code; }
void fetch_set_error_code(FetchSVReply& r, int32_t v) { r.prefix.error_code = v; }
const std::string& fetch_get_error_msg(const FetchSVReply& r) { return r.prefix.error_msg; }
void fetch_set_error_msg(FetchSVReply& r, Bytes v) { r.prefix.error_msg = bytes_to_utf8_string(v); }
const std::vector<std::string>& fetch_get_fields(const FetchSVReply& r) { return r.fields; }
void fetch_set_fields(FetchSVReply& r, std::vector<ByteVec> v) { r.fields = collect_str_list(v); }

// ---- ATUniverseSeedsRes -----------------------------------------------------------

int32_t seeds_decode(UniverseSeedsReply& r, Bytes buf) {
  r.decode(buf.view);
  return 0;
}
void seeds_set_compressor(UniverseSeedsReply& r, const Compressor& c) { r.catalog = c.catalog; }
Ref seed_data(const UniverseSeedsReply& r) { return rows_to_struct_value_vector(struct_value_list(r.seed_rows())); }

int32_t seeds_get_seq(const UniverseSeedsReply& r) { return r.prefix.seq; }
int32_t seeds_get_status(const UniverseSeedsReply& r) { return r.prefix.status; }
int32_t seeds_get_error_code(const UniverseSeedsReply& r) { return r.prefix.error_code; }
const std::string& seeds_get_error_msg(const UniverseSeedsReply& r) { return r.prefix.error_msg; }
const std::string& seeds_get_namespace(const UniverseSeedsReply& r) { return r.namespace_name; }

constexpr const char* kFetchDoc =
    "The reply to ATFetchByCodeReq and ATFetchByTimeReq: the prefix, the namespace, the field names and "
    "the rows as one compressed batch. decode never raises on the body; the rows are decoded once a "
    "catalogue is attached with set_compressor, before or after decode.";
constexpr const char* kSeedsDoc =
    "The reply to ATUniverseSeedsReq (also pushed unprompted during a managed backtest): the prefix, the "
    "namespace and the seed rows as one compressed batch, decoded on every seed_data() call. decode never "
    "raises on the body.";

}  // namespace

void register_fetch_replies(Module& m) {
  Class<FetchSVReply>(m, "ATFetchSVRes", kFetchDoc)
      .def<"decode", &fetch_decode>({"buf"})
      .def<"set_compressor", &fetch_set_compressor>({"compressor"},
                                                    "Keeps a copy of the compressor's catalogue and decodes "
                                                    "stored rows.")
      .def<"results", &fetch_results>({}, "The rows as a StructValueVector of new StructValue objects.")
      .def<"get_seq", &fetch_get_seq>()
      .def<"set_seq", &fetch_set_seq>({"v"})
      .def<"get_status", &fetch_get_status>()
      .def<"set_status", &fetch_set_status>({"v"})
      .def<"get_error_code", &fetch_get_error_code>()
      .def<"set_error_code", &fetch_set_error_code>({"v"})
      .def<"get_error_msg", &fetch_get_error_msg>()
      .def<"set_error_msg", &fetch_set_error_msg>({"v"})
      .def<"get_fields", &fetch_get_fields>()
      .def<"set_fields", &fetch_set_fields>({"v"});
  Class<UniverseSeedsReply>(m, "ATUniverseSeedsRes", kSeedsDoc)
      .def<"decode", &seeds_decode>({"buf"})
      .def<"set_compressor", &seeds_set_compressor>({"compressor"}, "Keeps a copy of the compressor's catalogue.")
      .def<"seed_data", &seed_data>({}, "The seed rows as a StructValueVector; empty without a catalogue.")
      .def<"get_seq", &seeds_get_seq>()
      .def<"get_status", &seeds_get_status>()
      .def<"get_error_code", &seeds_get_error_code>()
      .def<"get_error_msg", &seeds_get_error_msg>()
      .def<"get_namespace", &seeds_get_namespace>();
}

}  // namespace vdr::py
