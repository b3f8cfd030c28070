/*
 * Checks the JSON that write_tc_data_json builds from a status prefix, record sets keyed by
 * namespace and meta id, and a schema catalog. Small helpers build schemas and rows, and render
 * runs the writer into a fresh string. The tests pin the prefix and its string escaping, how each
 * column type renders each kind of slot, the global and private grouping, and the error for a key
 * without a schema.
 */
#include "protocol/tc_data_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vdr {
namespace {

struct Prefix {
  uint8_t runtime = 0;
  uint32_t category = 0;
  int64_t session_id = 0;
  int32_t status = 0;
  int32_t error_code = 0;
  std::string error_msg;
};

// Only each field's name and type are set, and the other IndexMetaField members are zero, so the
// expected output depends on names and types alone.
IndexMeta meta(uint32_t id, std::string name, uint32_t revision, std::vector<std::pair<std::string, DataType>> cols) {
  IndexMeta m;
  m.id = id;
  m.name = std::move(name);
  m.revision = revision;
  for (auto& [n, t] : cols) m.fields.push_back(IndexMetaField{0, n, t, 0, 0, 0});
  return m;
}

StructValue row(std::string market, std::string code, uint64_t time_tag, uint32_t gran, std::vector<FieldValue> f) {
  StructValue v;
  v.header.market = std::move(market);
  v.header.stock_code = std::move(code);
  v.header.time_tag = time_tag;
  v.header.granularity = gran;
  v.fields = std::move(f);
  return v;
}

std::string render(const Prefix& p, const RecordSets& sets, const IndexSchemaCatalog& c) {
  std::string out;
  write_tc_data_json(out, p, sets, c);
  return out;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(TcDataJson, PrefixAndNoRecords) {
  Prefix p{255, 0xFFFFFFFFu, INT64_MIN, -1, INT32_MIN, "a\"b\n\x01"};
  EXPECT_EQ(render(p, {}, {}),
            R"({"runtime":255,"category":4294967295,"session_id":-9223372036854775808,"status":-1,)"
            R"("error_code":-2147483648,"error_msg":"a\"b\n\u0001","data":{}})");
}

// Every declared type against its own kind of slot, against a slot of
// another kind, and against an empty or missing slot.
struct CellCase {
  const char* name;
  DataType type;
  std::vector<FieldValue> slots;  // one row per slot; std::monostate is an Empty slot
  const char* expected;           // the rendered values, comma-separated, in row order
};

class CellTest : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellTest, RendersByDeclaredTypeAndSlotKind) {
  const CellCase& c = GetParam();
  IndexSchemaCatalog cat;
  // Each row has key {0, 1} and the single column v, so each row object ends with "v":value
  // followed by '}'.
  cat.metas[{0, 1}] = meta(1, "m", 0, {{"v", c.type}});
  RecordSets sets;
  std::string expected;
  for (const FieldValue& slot : c.slots) {
    sets[{0, 1}].push_back(row("", "", 0, 0, {slot}));
  }
  sets[{0, 1}].push_back(row("", "", 0, 0, {}));  // no slot at all: the empty value
  std::string body;
  json::Writer w(body);
  write_record_sets_json(w, sets, cat);
  std::string values;
  size_t at = 0;
  // Takes the text from each "v": up to the next '}'. This works because v is the last member of
  // its object and no expected value contains '}'. For example, four slots plus the slotless row
  // give five values.
  while ((at = body.find("\"v\":", at)) != std::string::npos) {
    at += 4;
    const size_t end = body.find('}', at);
    if (!values.empty()) values += ",";
    values += body.substr(at, end - at);
  }
  EXPECT_EQ(values, c.expected) << body;
}

// A slot of the wrong kind renders the type's empty value (0, 0.0, "" or []) and is not converted.
// Double accepts an int32 and prints it with no fraction, but it does not accept an int64. NaN and
// both infinities become null, also inside arrays. -0.0 keeps its sign, and Other types render
// null for any slot.
INSTANTIATE_TEST_SUITE_P(
    Cells, CellTest,
    ::testing::Values(
        CellCase{"int", DataType::Int, {int32_t{-7}, int64_t{1} << 40, 2.5, std::monostate{}}, "-7,0,0,0,0"},
        CellCase{"double",
                 DataType::Double,
                 {0.1 + 0.2, int32_t{3}, -0.0, 1e16, 1e-5, kNaN, kInf, -kInf, int64_t{5}, std::string("x"),
                  std::monostate{}},
                 "0.30000000000000004,3,-0.0,1e+16,1e-05,null,null,null,0.0,0.0,0.0,0.0"},
        CellCase{"string", DataType::String, {std::string("q\"\\"), int32_t{1}, std::monostate{}}, R"("q\"\\","","","")"},
        CellCase{"int64", DataType::Int64, {int64_t{INT64_MIN}, int32_t{4}, std::monostate{}},
                 "-9223372036854775808,0,0,0"},
        CellCase{"vint", DataType::VInt, {std::vector<int32_t>{1, -2}, std::vector<int64_t>{3}, std::vector<int32_t>{}},
                 "[1,-2],[],[],[]"},
        CellCase{"vdouble", DataType::VDouble, {std::vector<double>{1.5, kNaN, -kInf, 0.0}, 1.5},
                 "[1.5,null,null,0.0],[],[]"},
        CellCase{"vstring", DataType::VString, {std::vector<std::string>{"a", ""}, std::string("a")},
                 R"(["a",""],[],[])"},
        CellCase{"vint64", DataType::VInt64, {std::vector<int64_t>{INT64_MAX}, std::vector<int32_t>{1}},
                 "[9223372036854775807],[],[]"},
        CellCase{"other", DataType::Other(9), {int32_t{1}, std::monostate{}}, "null,null,null"},
        CellCase{"other zero", DataType::Other(0), {2.5}, "null,null"}),
    [](const auto& info) {
      // Test names may contain only letters, digits and underscores, so "other zero" becomes
      // "other_zero".
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST(TcDataJson, GroupsNamesOrderAndRepeatedKeys) {
  IndexSchemaCatalog cat;
  // The schemas are inserted out of key order, and their ids are unrelated to their keys. Output
  // follows the key, so plain (key {0, 1}, id 11) comes before bars (key {0, 2}, id 2).
  cat.metas[{0, 2}] = meta(2, "global::bars", 3, {{"close", DataType::Double}, {"code", DataType::String}});
  cat.metas[{0, 1}] = meta(11, "plain", 0, {{"n", DataType::Int}});
  // The two columns named x render once, with the later value 2.
  cat.metas[{5, 1}] = meta(1, "a::b::c", 0xFFFFFFFFu, {{"x", DataType::Int}, {"x", DataType::Int64}});
  cat.metas[{7, 0}] = meta(0, "private::z", 1, {});
  RecordSets sets;
  sets[{7, 0}].push_back(row("M", "C", 1, 2, {int32_t{9}}));  // slots past the schema are not rendered
  // The String column named code supplies the "code" member and is not rendered again as a column.
  // The header's stock code still appears as _stock_code.
  sets[{0, 2}].push_back(row("SH", "600000", 1700000000000ull, 0xFFFFFFFFu, {12.5, std::string("alias")}));
  sets[{0, 2}].push_back(row("SZ", "1", 0, 60, {int32_t{3}}));  // the second slot is missing
  sets[{5, 1}].push_back(row("", "", UINT64_MAX, 0, {int32_t{1}, int64_t{2}}));
  sets[{0, 1}].push_back(row("é", "\t", 0, 0, {int32_t{1}}));
  // Namespace 0 goes under global and other namespaces go under private. A name keeps only the
  // part after its last "::", so a::b::c becomes c. é passes through raw while the tab is escaped.
  EXPECT_EQ(render(Prefix{}, sets, cat),
            R"({"runtime":0,"category":0,"session_id":0,"status":0,"error_code":0,"error_msg":"","data":{)"
            R"("global":[)"
            R"({"id":11,"name":"plain","revision":0,"values":[)"
            R"({"market":"é","code":"\t","_stock_code":"\t","time_tag":0,"granularity":0,"n":1}]},)"
            R"({"id":2,"name":"bars","revision":3,"values":[)"
            R"({"market":"SH","code":"alias","_stock_code":"600000","time_tag":1700000000000,)"
            R"("granularity":4294967295,"close":12.5},)"
            R"({"market":"SZ","code":"","_stock_code":"1","time_tag":0,"granularity":60,"close":3}]}],)"
            R"("private":[)"
            R"({"id":1,"name":"c","revision":4294967295,"values":[)"
            R"({"market":"","code":"","_stock_code":"","time_tag":18446744073709551615,"granularity":0,"x":2}]},)"
            R"({"id":0,"name":"z","revision":1,"values":[)"
            R"({"market":"M","code":"C","_stock_code":"C","time_tag":1,"granularity":2}]}]}})");
}

TEST(TcDataJson, OnlyPrivateAndEmptySets) {
  IndexSchemaCatalog cat;
  cat.metas[{3, 3}] = meta(3, "::", 0, {});
  RecordSets sets;
  // Indexing creates an empty row list, which still renders an entry with empty values. With no
  // namespace-0 key, global is left out. The name "::" has nothing after its separator, so it
  // renders as "".
  sets[{3, 3}];
  const std::string out = render(Prefix{}, sets, cat);
  EXPECT_EQ(out.substr(out.find("\"data\"")),
            R"("data":{"private":[{"id":3,"name":"","revision":0,"values":[]}]}})");
}

TEST(TcDataJson, MissingSchemaNamesTheKey) {
  IndexSchemaCatalog cat;
  cat.metas[{0, 1}] = meta(1, "a", 0, {});
  RecordSets sets;
  sets[{0, 1}];
  // This key has no schema, so NoSchemaError reports both ids. 0x80000000 checks that the meta id
  // keeps its high bit.
  sets[{9, 0x80000000u}];
  std::string out;
  try {
    write_tc_data_json(out, Prefix{}, sets, cat);
    FAIL() << "no error";
  } catch (const NoSchemaError& e) {
    EXPECT_EQ(e.namespace_id, 9);
    EXPECT_EQ(e.meta_id, 0x80000000u);
  }
}

}  // namespace
}  // namespace vdr
