/*
 * Tests rows_to_json, which renders StructValue rows as JSON by looking up the schema for the
 * first row's key in a catalogue. The fixture registers schema (0,7), which has one column of
 * every named DataType plus Other(9), and schema (0,8), which repeats the column "x" and has a
 * column named "market". The tests cover the empty {"data":{}} output, how each value kind and a
 * missing or NaN value renders, and how later rows are rendered through the first row's schema
 * whatever their own key.
 */
#include "protocol/fetch_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vdr {
namespace {

// Only the name and type matter to the rendering here. Position and the three numeric attributes
// are left at zero.
IndexMetaField field(const char* name, DataType type) { return IndexMetaField{0, name, type, 0, 0, 0}; }

// Fixed header values so that every rendered row starts with kRowHead, apart from the fields a
// test changes.
StructValue row(uint16_t ns, uint32_t meta_id, std::vector<FieldValue> fields) {
  StructValue v;
  v.header.namespace_id = ns;
  v.header.meta_id = meta_id;
  v.header.market = "SH";
  v.header.stock_code = "600000";
  v.header.time_tag = 5;
  v.header.granularity = 60;
  v.fields = std::move(fields);
  return v;
}

class FetchJson : public ::testing::Test {
 protected:
  FetchJson() {
    IndexMeta m;
    m.id = 7;
    m.name = "global::bars";
    m.revision = 3;
    m.fields = {field("i", DataType::Int),      field("d", DataType::Double),  field("s", DataType::String),
                field("vi", DataType::VInt),    field("vd", DataType::VDouble), field("vs", DataType::VString),
                field("l", DataType::Int64),    field("vl", DataType::VInt64), field("o", DataType::Other(9))};
    // The key (0,7) is what row(0, 7, ...) looks up. The meta's own id 7 is what appears as "id".
    catalog_.metas[{0, 7}] = m;
    IndexMeta dup;
    dup.id = 8;
    dup.name = "global::dup";
    // The rendering of schema 8 shows one "x" key carrying the later column's value, and the
    // "market" column's value takes the place of the header's market.
    dup.fields = {field("x", DataType::Int), field("market", DataType::String), field("x", DataType::Double)};
    catalog_.metas[{0, 8}] = dup;
  }
  IndexSchemaCatalog catalog_;
};

constexpr const char* kHead = R"({"data":{"":[{"id":7,"name":"global::bars","revision":3,"values":[)";
// The header renders ahead of the columns, with the stock code appearing under both "code" and
// "_stock_code".
constexpr const char* kRowHead = R"({"market":"SH","code":"600000","_stock_code":"600000","time_tag":5,"granularity":60,)";

TEST_F(FetchJson, NothingToRender) {
  // Produces the same empty output when there are no rows, when there is no catalogue, and when
  // the first row's key is unknown (meta id 99).
  EXPECT_EQ(rows_to_json({}, &catalog_), R"({"data":{}})");
  std::vector<StructValue> rows = {row(0, 7, {})};
  EXPECT_EQ(rows_to_json(rows, nullptr), R"({"data":{}})");
  rows[0].header.meta_id = 99;
  EXPECT_EQ(rows_to_json(rows, &catalog_), R"({"data":{}})");
}

TEST_F(FetchJson, EveryKindAndEveryDefault) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // The first row fills all nine slots. The second holds nine default FieldValues, which render as
  // each type's empty value. The third holds only a NaN in the Int slot, which renders as null
  // while the other eight columns fall back to their defaults.
  std::vector<StructValue> rows = {
      row(0, 7,
          {int32_t{-3}, 2.0, std::string("q\"\n"), std::vector<int32_t>{1, -2}, std::vector<double>{0.5, nan, -inf},
           std::vector<std::string>{"a", ""}, int64_t{-9007199254740993}, std::vector<int64_t>{INT64_MIN},
           int32_t{1}}),
      row(0, 7, std::vector<FieldValue>(9)),
      row(0, 7, {nan}),
  };
  // The maximum header values must print in full, with no wrap or sign.
  rows[2].header.granularity = 0xFFFFFFFF;
  rows[2].header.time_tag = UINT64_MAX;
  // NaN and -inf render as null, 2.0 keeps its ".0", and -9007199254740993 (beyond 2^53) prints
  // exactly.
  EXPECT_EQ(rows_to_json(rows, &catalog_),
            std::string(kHead) + kRowHead +
                R"("i":-3,"d":2.0,"s":"q\"\n","vi":[1,-2],"vd":[0.5,null,null],"vs":["a",""],)"
                R"("l":-9007199254740993,"vl":[-9223372036854775808],"o":1},)" +
                kRowHead + R"("i":0,"d":0.0,"s":"","vi":[],"vd":[],"vs":[],"l":0,"vl":[],"o":[]},)" +
                R"({"market":"SH","code":"600000","_stock_code":"600000","time_tag":18446744073709551615,)"
                R"("granularity":4294967295,"i":null,"d":0.0,"s":"","vi":[],"vd":[],"vs":[],"l":0,"vl":[],"o":[]}]}]}})");
}

TEST_F(FetchJson, AllRowsTakeTheFirstRowsSchema) {
  // The second row's key is (0,7), yet it renders through schema 8. Its slots 1 and 2 hold
  // defaults, so "market" becomes "" and the later Double "x" becomes 0.0.
  std::vector<StructValue> rows = {row(0, 8, {int32_t{1}, std::string("m"), 1.5}), row(0, 7, {int32_t{4}})};
  rows[1].fields.resize(12);
  rows[1].fields[11] = int32_t{9};  // slots past the schema are not rendered
  EXPECT_EQ(rows_to_json(rows, &catalog_),
            R"({"data":{"":[{"id":8,"name":"global::dup","revision":0,"values":[)"
            R"({"market":"m","code":"600000","_stock_code":"600000","time_tag":5,"granularity":60,"x":1.5},)"
            R"({"market":"","code":"600000","_stock_code":"600000","time_tag":5,"granularity":60,"x":0.0}]}]}})");
}

}  // namespace
}  // namespace vdr
