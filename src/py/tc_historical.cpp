// TCHistoricalReq and TCHistoricalRes: a calculator worker's history request
// and the coordinator's reply. Both carry the same header (calculator prefix,
// then what history is wanted); the reply adds a compressed batch of records,
// built and read with the catalogue of the compressor passed to that call.
#include "protocol/index_serializer.h"
#include "protocol/tc_historical.h"
#include "py/base_communication.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/nested_access.h"
#include "py/registry.h"
#include "py/schema.h"

namespace vdr::py {
namespace {

// The request holds nothing but the header, so its byte form is exactly the header's bytes.
struct HistoricalReq {
  HistoricalHeader header;
};

// The reply owns its records as copies in values; when values is empty, encoding writes a
// zero-length batch.
struct HistoricalRes {
  HistoricalHeader header;
  std::vector<StructValue> values;
};

// Any codec failure is rethrown as the binding's exception with a "TCHistorical header decode: "
// prefix. Callers assign the result only after this returns, so a failed decode never reaches
// their header.
HistoricalHeader decode_header(Reader& in) {
  try {
    return read_historical_header(in);
  } catch (const CodecError& e) {
    throw exception_from_string("TCHistorical header decode: " + e.text());
  }
}

// Every market and code must be UTF-8; the map is replaced only when all are.
template <class C>
void set_securities(C& c, Form<wire::MapOf<wire::Text, wire::VecText>> d) {
  // By this point the Form has converted every key and list. The whole map is then moved in,
  // replacing the old one rather than merging keys.
  c.header.securities = std::move(d.value);
}

template <class C>
const std::map<std::string, std::vector<std::string>>& get_securities(const C& c) {
  return c.header.securities;
}

// The header's accessors, in the same order on both classes.
template <class C>
void def_header(Class<C>& cls) {
  // H is the member pointer to the header. Each def_nested accessor uses it to reach the named
  // field inside header.
  constexpr auto H = &C::header;
  def_base_communication<H, &HistoricalHeader::base>(cls);
  def_nested<"type", H, &HistoricalHeader::type>(cls);
  def_nested<"request_id", H, &HistoricalHeader::request_id>(cls);
  def_nested<"name", H, &HistoricalHeader::name>(cls);
  def_nested<"granularity", H, &HistoricalHeader::granularity>(cls);
  // securities is bound as a hand-written getter and setter pair rather than through def_nested.
  // The setter takes its map through a Form that converts each market and code before anything is
  // stored.
  cls.template def<"get_securities", &get_securities<C>>();
  cls.template def<"set_securities", &set_securities<C>>({"d"});
  def_nested<"fields", H, &HistoricalHeader::fields>(cls);
  def_nested<"start_time", H, &HistoricalHeader::start_time>(cls);
  def_nested<"end_time", H, &HistoricalHeader::end_time>(cls);
}

// ---- TCHistoricalReq ----------------------------------------------------------

std::string req_encode(const HistoricalReq& r) {
  std::string out;
  // No length prefix or trailer follows the header; the request has no batch.
  write_historical_header(out, r.header);
  return out;
}

void req_decode(HistoricalReq& r, Bytes data) {
  Reader in(data.view);
  // r.header is replaced only once the whole header decoded. Bytes after the header are never
  // read.
  r.header = decode_header(in);
}

// ---- TCHistoricalRes ----------------------------------------------------------

void set_values(HistoricalRes& r, const InstanceList<StructValue>& values) {
  // Each pointed-to record is copied before r.values is touched. The reply then keeps its own
  // records, and a throwing copy leaves the old records in place.
  std::vector<StructValue> copies;
  copies.reserve(values.items.size());
  for (const StructValue* v : values.items) copies.push_back(*v);
  r.values = std::move(copies);
}

const std::vector<StructValue>& data(const HistoricalRes& r) { return r.values; }

std::string res_encode(const HistoricalRes& r, const Compressor& compressor) {
  std::string blob;
  // With no records, compress is never called and the catalogue is not used. The batch is then the
  // u32 length 0 with no bytes after it.
  if (!r.values.empty()) {
    try {
      blob = IndexSerializer::compress(*compressor.catalog, IndexSerializer::Rows(r.values));
    } catch (const IndexSerializerError& e) {
      throw exception_from_string("compress: " + e.text());
    }
  }
  std::string out;
  write_historical_header(out, r.header);
  // The batch length goes first as a u32, then the compressed bytes, so the decoder can find where
  // the batch ends.
  write_u32(out, checked_len32(blob.size()));
  out += blob;
  return out;
}

void res_decode(HistoricalRes& r, Bytes data, const Compressor& compressor) {
  Reader in(data.view);
  // The header is stored before the batch is read. A batch that fails to read or decompress
  // therefore leaves the new header beside the old records.
  r.header = decode_header(in);
  std::string_view blob;
  try {
    // Reads the u32 length and then that many bytes as a view into data; bytes after the batch are
    // not read.
    blob = in.read_bytes_view();
  } catch (const CodecError& e) {
    throw exception_from_string("TCHistoricalRes batch: " + e.text());
  }
  try {
    // Decompress is called even for a zero-length batch, unlike encode, which skips compress for
    // no records. r.values changes only if decompress returns.
    r.values = IndexSerializer::decompress(*compressor.catalog, blob);
  } catch (const IndexSerializerError& e) {
    throw exception_from_string("decompress: " + e.text());
  }
}

constexpr const char* kReqDoc =
    "A calculator worker's history request, which the worker sends to the coordinator: the\n"
    "calculator prefix, then the request type and id, a name, a granularity, the securities\n"
    "(market to codes), the fields and the time range. The reply is TCHistoricalRes.";
constexpr const char* kResDoc =
    "The reply to TCHistoricalReq, which the coordinator sends to the worker: the same header,\n"
    "then the records as one compressed batch (u32 length, then the bytes), built and read with\n"
    "the compressor passed to encode_string and decode_string.\n\n"
    "Created with no arguments and filled with its set_ methods and set_values; data() returns\n"
    "copies of the records. The compressor (an IndexSerializer) serves the one call it is passed\n"
    "to; the reply keeps no catalogue.";

}  // namespace

void register_tc_historical_req(Module& m) {
  // The class doc is the request text followed by the shared text on building calculator messages.
  Class<HistoricalReq> cls(m, "TCHistoricalReq", doc::join({kReqDoc, doc::kBuildCalculatorMessage}).c_str());
  def_header(cls);
  cls.def<"encode_string", &req_encode>({}, "The header's byte form.")
      .def<"decode_string", &req_decode>({"data"}, "Reads a header from data; bytes after it are ignored.");
}

void register_tc_historical_res(Module& m) {
  Class<HistoricalRes> cls(m, "TCHistoricalRes", kResDoc);
  // Both classes get the header accessors from the same template, so their getter and setter names
  // match.
  def_header(cls);
  cls.def<"set_values", &set_values>({"values"}, "Copies of the records replace the reply's records.")
      .def<"data", &data>({}, "Copies of the reply's records.")
      .def<"encode_string", &res_encode>({"compressor"}, "The header, then the records' compressed batch.")
      .def<"decode_string", &res_decode>(
          {"data", "compressor"},
          "Reads the header (replaced at once), then the batch, whose records replace the reply's records.");
}

}  // namespace vdr::py
