// The storage masters' message bodies for Python code that frames and sends
// them itself: NetRequest (history request), NetResponse (history reply),
// NetBaseRequest (delete request), NetBaseResponse (delete acknowledgement)
// and HistoryErrorResponse (history or delete error).
#include <map>
#include <optional>
#include <utility>

#include "protocol/history_request.h"
#include "protocol/index_serializer.h"
#include "protocol/slices.h"
#include "protocol/snappy.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/registry.h"
#include "py/schema.h"

namespace vdr::py {
namespace {

using Body = HistoryRequestBody;

// NetRequest holds no body until its first setter; NetResponse none until a
// decode succeeds. Getters answer from the default body meanwhile.
const Body& default_body() {
  // A function-local static, built once on first use and shared by every getter of a holder that
  // has no body yet.
  static const Body body;
  return body;
}

// Empty until a setter runs; until then getters read the default body and encode writes it.
struct NetRequest {
  std::optional<Body> body;
};
struct NetBaseRequest {
  Body body;
};
struct NetBaseResponse {
  Body body;
};
struct HistoryErrorResponse {
  Body body;
  std::string reason;
};

// Rows by time tag, then by market in the order markets were first seen.
using MarketRows = std::vector<std::pair<std::string, std::vector<StructValue>>>;

// echo is set only once a decode succeeds. time_data, symbol_data and raw_value_count are cleared
// at the start of each decode and filled as it goes, so after a failure they hold partial results
// next to the old echo.
struct NetResponse {
  std::optional<Body> echo;
  // std::map keeps time tags in ascending order, which time_data and rows preserve.
  std::map<uint64_t, MarketRows> time_data;
  std::vector<StructValue> symbol_data;
  uint64_t raw_value_count = 0;
};

const Body& body_of(const NetRequest& r) { return r.body ? *r.body : default_body(); }
// The mutable overload creates the body on first use, so any setter turns a bodiless request into
// one that starts from default values; const callers never create it.
Body& body_of(NetRequest& r) {
  if (!r.body) r.body.emplace();
  return *r.body;
}
const Body& body_of(const NetResponse& r) { return r.echo ? *r.echo : default_body(); }
// The generic overloads serve the holders with a plain body member; for NetRequest and NetResponse
// the non-template overloads win as exact matches.
template <class H>
const Body& body_of(const H& h) {
  return h.body;
}
template <class H>
Body& body_of(H& h) {
  return h.body;
}

// A body field as Python sees it: `Py` is the Python-facing type (the same
// bits as the wire type, e.g. a signed 64-bit session id).
template <auto Member, class Py>
struct BodyField;
// Member is matched as a pointer to a Body member of type V; get and set cast between V and the
// Python-facing Py. A static_cast between integers of one width keeps the bits: if V were uint64_t
// and Py int64_t, the wire value 2^64−1 would read as −1, and −1 would write it back.
template <class V, V Body::*Member, class Py>
struct BodyField<Member, Py> {
  template <class H>
  static Py get(const H& h) {
    return static_cast<Py>(body_of(h).*Member);
  }
  template <class H>
  static void set(H& h, Py v) {
    body_of(h).*Member = static_cast<V>(v);
  }
};

using SessionId = BodyField<&Body::session_id, int64_t>;
using RequestId = BodyField<&Body::request_id, int32_t>;
using Type = BodyField<&Body::type, int8_t>;
using MetaId = BodyField<&Body::meta_id, uint32_t>;
using NamespaceId = BodyField<&Body::namespace_id, uint16_t>;
using Granularity = BodyField<&Body::granularity, uint32_t>;
using BeginTime = BodyField<&Body::begin_time, uint64_t>;
using EndTime = BodyField<&Body::end_time, uint64_t>;
using PageSize = BodyField<&Body::page_size, uint64_t>;
using Offset = BodyField<&Body::offset, uint64_t>;

// Returns a reference into the body, or into the shared default when a NetRequest or NetResponse
// has none.
template <class H>
const std::vector<uint32_t>& get_field_ids(const H& h) {
  return body_of(h).field_ids;
}
void set_field_ids(NetRequest& r, std::vector<uint32_t> v) { body_of(r).field_ids = std::move(v); }

constexpr const char* kSetSymbolDoc = "Sets the symbols of one market, replacing earlier ones.";
// NetBaseRequest's set_symbol: the same, with the kinds of its arguments.
std::string base_set_symbol_doc() {
  // The refusal sentence joins the refusals of both argument kinds, so the doc lists each way
  // either conversion can raise.
  const KindDoc market = PyForm<wire::Text>::doc(), symbols = PyForm<wire::VecText>::doc();
  return wrap_paragraphs(std::string(kSetSymbolDoc) + "\n\nTakes market: " + market.form + "; symbols: " +
                         symbols.form + ".\n\n" + refusal_sentence(market.refusals | symbols.refusals, "") +
                         " Nothing changes when this raises.");
}

template <class H>
void set_symbol(H& h, Bytes market, std::vector<ByteVec> symbols) {
  // Both arguments are converted before the body is touched, so a failed conversion raises with
  // the holder unchanged and, for NetRequest, without creating a body. insert_or_assign replaces
  // the symbol list of a market that is already present.
  std::string m = bytes_to_utf8_string(market);
  std::vector<std::string> s = collect_str_list(symbols);
  body_of(h).symbols.insert_or_assign(std::move(m), std::move(s));
}

// A request that was never given a setter encodes the default body.
std::string encode_request(const NetRequest& r) {
  std::string out;
  body_of(r).encode(out);
  return out;
}

std::string encode_base(const NetBaseRequest& r) {
  std::string out;
  // Uses the body's base encoding, not the full one NetRequest.encode writes.
  r.body.encode_base(out);
  return out;
}

// ---- decoders ------------------------------------------------------------------

// The delete acknowledgement echoes the delete body, which has no field ids;
// a full request body is taken as well.
void base_response_decode(NetBaseResponse& r, Bytes data) {
  // The four zero bytes appended to a copy of data give Body::decode bytes to read past the end of
  // a delete body, which has no field ids; after a full body they are left unread, like any
  // trailing bytes. r.body is assigned only after decode returns, so a failure changes nothing.
  std::string padded;
  padded.reserve(data.view.size() + 4);
  padded.append(data.view);
  padded.append(4, '\0');
  Reader in(padded);
  try {
    r.body = Body::decode(in);
  } catch (const CodecError& e) {
    throw exception_from_string("NetBaseResponse.decode: " + e.debug());
  }
}

void error_response_decode(HistoryErrorResponse& r, Bytes data) {
  // Body and reason are decoded into locals and moved in only when both reads succeed, so a short
  // body or a bad reason leaves the old values. Bytes after the reason are never read.
  Reader in(data.view);
  try {
    Body body = Body::decode_base(in);
    std::string reason = in.read_string();
    r.body = std::move(body);
    r.reason = std::move(reason);
  } catch (const CodecError& e) {
    throw exception_from_string("HistoryErrorResponse.decode: " + e.debug());
  }
}

const std::string& get_reason(const HistoryErrorResponse& r) { return r.reason; }

// time_data[tag] creates the tag's list on first use. Markets are searched linearly to keep
// first-seen order, and a row for a new market opens an entry at the end: rows r1 (100,"A"), r2
// (100,"B"), r3 (100,"A") give {100: [("A",[r1,r3]), ("B",[r2])]}.
void add_time_row(NetResponse& r, StructValue row) {
  MarketRows& markets = r.time_data[row.header.time_tag];
  for (auto& [market, rows] : markets)
    if (market == row.header.market) {
      rows.push_back(std::move(row));
      return;
    }
  // The market name is copied before the row is moved into its list, since the name lives inside
  // the row.
  std::string market = row.header.market;
  markets.emplace_back(std::move(market), std::vector<StructValue>{}).second.push_back(std::move(row));
}

// Rows of a whole-value batch for the symbol list: in front of the held rows
// when they do not start later than the held ones, else after them.
void add_symbol_rows(NetResponse& r, std::vector<StructValue> rows) {
  // With held rows that start at tag 100, a batch starting at 50 or 100 goes in front and one
  // starting at 150 goes after. An empty batch falls to the append branch and adds nothing; with
  // nothing held, the batch is taken whole.
  if (r.symbol_data.empty()) {
    r.symbol_data = std::move(rows);
  } else if (!rows.empty() && r.symbol_data.front().header.time_tag >= rows.front().header.time_tag) {
    rows.insert(rows.end(), std::make_move_iterator(r.symbol_data.begin()),
                std::make_move_iterator(r.symbol_data.end()));
    r.symbol_data = std::move(rows);
  } else {
    r.symbol_data.insert(r.symbol_data.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
  }
}

// Carries a message to response_decode's single catch, which adds the "NetResponse.decode_string:
// " prefix.
struct DecodeFailure {
  std::string message;
};

void decode_raw_value(NetResponse& r, size_t i, std::string_view raw, uint8_t type, const IndexSchemaCatalog& catalog) {
  // Names the value by its index in the body, empty values the caller skips included, so messages
  // match the position on the wire.
  const std::string at = "raw_values[" + std::to_string(i) + "]";
  // The low four bits of the echoed type choose where rows go: 1 or 2 file them by time tag and
  // market, anything else into symbol_data. Types of 16 and up are whole-value batches, lower ones
  // Snappy-compressed slices. So type 17 is a batch by time, and type 3 a slice for symbol_data.
  const bool by_time = (type & 0x0F) == 1 || (type & 0x0F) == 2;
  if (type >= 16) {
    std::vector<StructValue> rows;
    try {
      // The batch is decoded in full before any row is filed, so a batch that fails adds nothing.
      rows = IndexSerializer::decompress(catalog, raw);
    } catch (const IndexSerializerError& e) {
      throw DecodeFailure{at + " whole-value batch: " + e.debug()};
    }
    if (by_time)
      for (StructValue& row : rows) add_time_row(r, std::move(row));
    else
      add_symbol_rows(r, std::move(rows));
    return;
  }
  std::string plain;
  try {
    plain = snappy_decompress(raw);
  } catch (const SnappyError& e) {
    throw DecodeFailure{at + " snappy: " + e.text()};
  }
  try {
    if (by_time) {
      // Each group's market is registered under its time tag before its rows are filed, so a group
      // with no rows still appears in time_data with an empty list. The rows themselves are filed
      // by their own headers through add_time_row.
      for (TimeSliceGroup& g : decode_time_slice(plain, catalog)) {
        MarketRows& markets = r.time_data[g.time_tag];
        bool seen = false;
        for (const auto& entry : markets) seen = seen || entry.first == g.market;
        if (!seen) markets.emplace_back(g.market, std::vector<StructValue>{});
        for (StructValue& row : g.rows) add_time_row(r, std::move(row));
      }
    } else {
      std::vector<StructValue> rows = decode_symbol_slice(plain, catalog);
      r.symbol_data.insert(r.symbol_data.end(), std::make_move_iterator(rows.begin()),
                           std::make_move_iterator(rows.end()));
    }
  } catch (const TimeSliceError& e) {
    // A schema the catalogue lacks ends this raw value quietly: rows filed from earlier groups
    // stay, the rest of the value is dropped, and the caller goes on with the next value. Every
    // other slice error fails the decode.
    if (e.kind() == TimeSliceError::Kind::SchemaMissing) return;  // a schema this catalogue lacks: skipped
    throw DecodeFailure{at + (by_time ? " time-slice: " : " symbol-slice: ") + e.text()};
  }
}

void response_decode(NetResponse& r, Bytes data, const Compressor& compressor) {
  // Cleared first so each decode starts empty; echo is left alone until the end.
  r.time_data.clear();
  r.symbol_data.clear();
  r.raw_value_count = 0;
  try {
    Reader in(data.view);
    Body echo;
    try {
      echo = Body::decode(in);
    } catch (const CodecError& e) {
      throw DecodeFailure{"echo: " + e.debug()};
    }
    uint32_t count;
    try {
      count = in.read_u32();
    } catch (const CodecError& e) {
      throw DecodeFailure{"raw_values count: " + e.debug()};
    }
    std::vector<std::string_view> raws;
    in.reserve_list(raws, count, 4);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t len;
      try {
        len = in.read_u32();
      } catch (const CodecError& e) {
        throw DecodeFailure{"raw_values[" + std::to_string(i) + "] len: " + e.debug()};
      }
      // A declared length beyond the remaining bytes fails before take: len 10 with 6 bytes left
      // gives "raw_values[i]: declared 10 bytes, 6 left in the body".
      if (len > in.remaining())
        throw DecodeFailure{"raw_values[" + std::to_string(i) + "]: declared " + std::to_string(len) + " bytes, " +
                            std::to_string(in.remaining()) + " left in the body"};
      raws.push_back(in.take(len));
    }
    // Set once every length has been read and before any value is decoded, so a failure while
    // decoding a value leaves the count in place, while a failure while reading lengths leaves it
    // 0.
    r.raw_value_count = count;
    for (size_t i = 0; i < raws.size(); ++i)
      if (!raws[i].empty()) decode_raw_value(r, i, raws[i], echo.type, *compressor.catalog);
    // The echo replaces the old one only after every value has decoded.
    r.echo = std::move(echo);
  } catch (const DecodeFailure& f) {
    throw exception_from_string("NetResponse.decode_string: " + f.message);
  }
}

const std::map<std::string, std::vector<std::string>>& get_symbol_map(const NetResponse& r) {
  return body_of(r).symbols;
}
uint64_t raw_value_count(const NetResponse& r) { return r.raw_value_count; }
const std::vector<StructValue>& symbol_data(const NetResponse& r) { return r.symbol_data; }

// Builds a fresh dict of dicts on each call, with every allocation and insertion going through
// run_python. PyDict_SetItem does not steal references, so each Ref drops its own at the end of
// its scope, also when a failed insertion throws ErrorAlreadySet. Outer keys follow the map's
// ascending tags and inner keys first-seen market order, since Python dicts keep insertion order.
Ref time_data(const NetResponse& r) {
  Ref out(check(run_python(PyDict_New)));
  for (const auto& [time_tag, markets] : r.time_data) {
    Ref by_market(check(run_python(PyDict_New)));
    for (const auto& [market, rows] : markets) {
      Ref key(to_py(market));
      Ref list(to_py(rows));
      if (run_python(PyDict_SetItem, by_market.get(), key.get(), list.get()) < 0) throw ErrorAlreadySet{};
    }
    Ref tag(to_py(time_tag));
    if (run_python(PyDict_SetItem, out.get(), tag.get(), by_market.get()) < 0) throw ErrorAlreadySet{};
  }
  return out;
}

// Copies rather than moves, since the response is const and stays readable: ascending time tag,
// then markets in first-seen order, then symbol_data.
std::vector<StructValue> rows(const NetResponse& r) {
  std::vector<StructValue> out;
  for (const auto& [time_tag, markets] : r.time_data)
    for (const auto& [market, group] : markets) out.insert(out.end(), group.begin(), group.end());
  out.insert(out.end(), r.symbol_data.begin(), r.symbol_data.end());
  return out;
}

// ---- docstrings ------------------------------------------------------------------

// Every class: where its body goes.
constexpr const char* kMasterBody =
    "It frames nothing: Python code wraps a request body in a ring frame (encode_raw_frame or\n"
    "NetPackage.encode_raw) with the command code and sends it to a storage master, and hands the\n"
    "body of a received frame to the reply class.";
constexpr const char* kRequestDoc =
    "The history request body (command 0x6772), built field by field: Python code sends it to\n"
    "a storage master, which answers with a NetResponse body (0x6773) or a\n"
    "HistoryErrorResponse body (0x6774).";
constexpr const char* kResponseDoc =
    "A history reply body (command 0x6773): the echoed request and its raw values, decoded\n"
    "against a compressor's catalogue into time_data and symbol_data. A storage master sends it\n"
    "in answer to a NetRequest body.\n\n"
    "Created with no arguments; decode_string(data, compressor) reads a received body, the get_\n"
    "methods the echoed request, time_data(), symbol_data() and rows() the decoded rows.";
constexpr const char* kResponseDecodeDoc =
    "Reads a history reply body from data and returns None: the echoed request, then each raw\n"
    "value, decoded with the catalogue of compressor (an IndexSerializer) into time_data and\n"
    "symbol_data; rows of a schema the catalogue lacks are skipped. time_data, symbol_data and\n"
    "raw_value_count are cleared first. A short or malformed body raises Exception; the echoed\n"
    "request then keeps its old value and the rows hold what was decoded before the failure. The\n"
    "message is \"NetResponse.decode_string: \" and what went wrong, for empty data:\n"
    "    NetResponse.decode_string: echo: UnexpectedEof { needed: 8 }";
constexpr const char* kBaseRequestDoc =
    "The delete request body (commands 0x6770 and 0x6775): Python code sends it to a storage\n"
    "master, which answers with a NetBaseResponse body (0x6776) or a HistoryErrorResponse body\n"
    "(0x6778).";
constexpr const char* kBaseResponseDoc =
    "The delete acknowledgement (command 0x6776): the request echoed. A storage master sends it\n"
    "in answer to a NetBaseRequest body.";
constexpr const char* kBaseResponseDecodeDoc =
    "Reads the echoed delete body from the start of data and returns None; a full history\n"
    "request body (with field ids) is read as well, and bytes after the body are ignored. A short\n"
    "body raises Exception and changes nothing; the message is \"NetBaseResponse.decode: \" and\n"
    "what went wrong, for empty data:\n"
    "    NetBaseResponse.decode: UnexpectedEof { needed: 4 }";
constexpr const char* kErrorResponseDoc =
    "The error reply of a history request or a delete (commands 0x6774, 0x6778): the request\n"
    "echoed, without field ids, and the reason text. A storage master sends it in answer to a\n"
    "NetRequest or NetBaseRequest body.";
constexpr const char* kErrorResponseDecodeDoc =
    "Reads the echoed request (without field ids) and the reason text from the start of data and\n"
    "returns None; bytes after the reason are ignored. A short body or a reason that is not UTF-8\n"
    "raises Exception and changes nothing; the message is \"HistoryErrorResponse.decode: \" and\n"
    "what went wrong, for empty data:\n"
    "    HistoryErrorResponse.decode: UnexpectedEof { needed: 8 }";
constexpr const char* kReadDecode =
    "Created with no arguments; decode(data) reads a received body and the get_ methods its\n"
    "fields (decode_string is the same method).";

// The getter/setter pair of one body field on a holder class.
template <class H, FixedString Name, class F>
void get_set(Class<H>& c) {
  // Registers set_<Name> and get_<Name> from one BodyField, the names joined at compile time.
  c.template def<FixedString("set_") + Name, &F::template set<H>>({"v"});
  c.template def<FixedString("get_") + Name, &F::template get<H>>();
}

}  // namespace

// NetRequest gets both accessors for every body field; NetResponse only getters, which read its
// echo; NetBaseRequest setters plus get_request_id; the two decoded replies getters for what they
// expose. decode and decode_string bind the same function.
void register_storage_messages(Module& m) {
  {
    Class<NetRequest> c(m, "NetRequest", doc::join({kRequestDoc, doc::kBuildBody, kMasterBody}).c_str());
    get_set<NetRequest, "session_id", SessionId>(c);
    get_set<NetRequest, "request_id", RequestId>(c);
    get_set<NetRequest, "type", Type>(c);
    get_set<NetRequest, "meta_id", MetaId>(c);
    get_set<NetRequest, "namespace_id", NamespaceId>(c);
    get_set<NetRequest, "granularity", Granularity>(c);
    get_set<NetRequest, "begin_time", BeginTime>(c);
    get_set<NetRequest, "end_time", EndTime>(c);
    get_set<NetRequest, "page_size", PageSize>(c);
    get_set<NetRequest, "offset", Offset>(c);
    // Field ids are set only on NetRequest; NetResponse reads those of its echo.
    c.def<"set_field_ids", &set_field_ids>({"v"})
        .def<"get_field_ids", &get_field_ids<NetRequest>>()
        .def<"set_symbol", &set_symbol<NetRequest>>({"market", "symbols"}, kSetSymbolDoc)
        .def<"encode", &encode_request>({}, "The body's bytes.");
  }
  {
    Class<NetResponse> c(m, "NetResponse", doc::join({kResponseDoc, kMasterBody}).c_str());
    c.def<"decode_string", &response_decode>({"data", "compressor"}, kResponseDecodeDoc)
        .def<"get_session_id", &SessionId::get<NetResponse>>()
        .def<"get_request_id", &RequestId::get<NetResponse>>()
        .def<"get_type", &Type::get<NetResponse>>()
        .def<"get_meta_id", &MetaId::get<NetResponse>>()
        .def<"get_namespace_id", &NamespaceId::get<NetResponse>>()
        .def<"get_granularity", &Granularity::get<NetResponse>>()
        .def<"get_begin_time", &BeginTime::get<NetResponse>>()
        .def<"get_end_time", &EndTime::get<NetResponse>>()
        .def<"get_page_size", &PageSize::get<NetResponse>>()
        .def<"get_offset", &Offset::get<NetResponse>>()
        .def<"get_field_ids", &get_field_ids<NetResponse>>()
        .def<"get_symbol_map", &get_symbol_map>()
        .def<"raw_value_count", &raw_value_count>(
            {}, "Returns the number of raw values the last decode_string read (0 when it failed before\n"
                "reading them all). Raises nothing.")
        .def<"symbol_data", &symbol_data>(
            {}, "Returns the rows decoded from the symbol slices and the whole-value batches that are\n"
                "not by time, as a new list of StructValue. Raises nothing.")
        .def<"time_data", &time_data>({}, "{time_tag: {market: [StructValue]}}, markets in the order first seen.")
        .def<"rows", &rows>({}, "Every row of time_data in order, then every row of symbol_data.");
  }
  Class<NetBaseRequest>(m, "NetBaseRequest", doc::join({kBaseRequestDoc, doc::kBuildBody, kMasterBody}).c_str())
      .def<"set_session_id", &SessionId::set<NetBaseRequest>>({"v"})
      .def<"set_request_id", &RequestId::set<NetBaseRequest>>({"v"})
      .def<"get_request_id", &RequestId::get<NetBaseRequest>>()
      .def<"set_type", &Type::set<NetBaseRequest>>({"v"})
      .def<"set_meta_id", &MetaId::set<NetBaseRequest>>({"v"})
      .def<"set_namespace_id", &NamespaceId::set<NetBaseRequest>>({"v"})
      .def<"set_granularity", &Granularity::set<NetBaseRequest>>({"v"})
      .def<"set_begin_time", &BeginTime::set<NetBaseRequest>>({"v"})
      .def<"set_end_time", &EndTime::set<NetBaseRequest>>({"v"})
      .def<"set_page_size", &PageSize::set<NetBaseRequest>>({"v"})
      .def<"set_offset", &Offset::set<NetBaseRequest>>({"v"})
      .def<"set_symbol", &set_symbol<NetBaseRequest>>({"market", "symbols"}, base_set_symbol_doc().c_str())
      .def<"encode", &encode_base>({}, doc::kEncodeBody);
  Class<NetBaseResponse>(m, "NetBaseResponse", doc::join({kBaseResponseDoc, kReadDecode, kMasterBody}).c_str())
      .def<"decode", &base_response_decode>({"data"}, kBaseResponseDecodeDoc)
      .def<"decode_string", &base_response_decode>({"data"}, kBaseResponseDecodeDoc)
      .def<"get_session_id", &SessionId::get<NetBaseResponse>>()
      .def<"get_request_id", &RequestId::get<NetBaseResponse>>()
      .def<"get_type", &Type::get<NetBaseResponse>>()
      .def<"get_meta_id", &MetaId::get<NetBaseResponse>>()
      .def<"get_begin_time", &BeginTime::get<NetBaseResponse>>()
      .def<"get_end_time", &EndTime::get<NetBaseResponse>>();
  Class<HistoryErrorResponse>(m, "HistoryErrorResponse",
                              doc::join({kErrorResponseDoc, kReadDecode, kMasterBody}).c_str())
      .def<"decode", &error_response_decode>({"data"}, kErrorResponseDecodeDoc)
      .def<"decode_string", &error_response_decode>({"data"}, kErrorResponseDecodeDoc)
      .def<"get_request_id", &RequestId::get<HistoryErrorResponse>>()
      .def<"get_type", &Type::get<HistoryErrorResponse>>()
      .def<"get_reason", &get_reason>();
}

}  // namespace vdr::py
