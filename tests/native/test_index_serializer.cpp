/*
 * Tests IndexSerializer, which turns StructValue rows into a columnar binary form guided by an
 * IndexSchemaCatalog. serialize splits rows into one group per (namespace, meta id) key in
 * ascending key order, then writes a group count followed by each group with a 4-byte length.
 * compress wraps that stream in snappy, and decompress and deserialize_groups reverse it. A group
 * holds a header, per-row header columns, extra tags under a mask, presence words with one bit per
 * cell, then each column's present values. Doubles travel as integers scaled by decimal_scale, and
 * reader tests use AllocationProbe to show forged counts fail before large allocations.
 */
#include "protocol/index_serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "protocol/decimal_scale.h"
#include "protocol/snappy.h"
#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

// One schema column: its type and the decimal precision that Double and VDouble cells are scaled
// by, 0 meaning whole units.
struct Column {
  DataType type;
  uint32_t precision = 0;
};

// Field i gets id i and name c<i>; the last two members are left 0.
IndexMeta schema(std::vector<Column> columns) {
  IndexMeta m;
  for (size_t i = 0; i < columns.size(); ++i)
    m.fields.push_back(IndexMetaField{static_cast<uint32_t>(i), "c" + std::to_string(i), columns[i].type,
                                      columns[i].precision, 0, 0});
  return m;
}

// Only the key and fields are set. The other header fields keep their defaults, which the layouts
// below expect to be written as zeros, empty texts and a zero mask.
StructValue row(uint16_t ns, uint32_t meta_id, std::vector<FieldValue> fields) {
  StructValue v;
  v.header.namespace_id = ns;
  v.header.meta_id = meta_id;
  v.fields = std::move(fields);
  return v;
}

// The schemas the tests use:
//   (1, 9)  Int, VInt, Double at precision 1
//   (7, 1)  String, VDouble at precision 2, VString, Int64, VInt64, Other(9)
//   (1, 5), (2, 1)  one Int column
//   (3, 30) three Int columns
class BatchTest : public ::testing::Test {
 protected:
  BatchTest() {
    catalog_.metas[{1, 9}] = schema({{DataType::Int}, {DataType::VInt}, {DataType::Double, 1}});
    catalog_.metas[{7, 1}] = schema({{DataType::String},
                                     {DataType::VDouble, 2},
                                     {DataType::VString},
                                     {DataType::Int64},
                                     {DataType::VInt64},
                                     {DataType::Other(9)}});
    catalog_.metas[{1, 5}] = schema({{DataType::Int}});
    catalog_.metas[{2, 1}] = schema({{DataType::Int}});
    catalog_.metas[{3, 30}] = schema({{DataType::Int}, {DataType::Int}, {DataType::Int}});
  }

  // Expects `f` to throw IndexSerializerError with these forms.
  template <class F>
  void expect_error(F&& f, const std::string& text, const std::string& debug) {
    // Only IndexSerializerError is caught; any other exception escapes and fails the test.
    try {
      f();
      ADD_FAILURE() << "no error; expected " << text;
    } catch (const IndexSerializerError& e) {
      EXPECT_EQ(e.text(), text);
      EXPECT_EQ(e.debug(), debug);
    }
  }

  IndexSchemaCatalog catalog_;
};

// ---- the group layout ------------------------------------------------------

// Two rows of (1, 9): row 0 carries extra tag 0, row 1 extra tag 5, and
// row 1's VInt cell is Empty.
std::vector<StructValue> two_rows() {
  // Row 0 fills every header field. Row 1 leaves market empty and uses granularity 0xFFFFFFFF, so
  // a signed or truncated write would show.
  StructValue a = row(1, 9, {int32_t{5}, std::vector<int32_t>{1, 2}, 1.25});
  a.header.time_tag = 0x0102030405060708;
  a.header.granularity = 60;
  a.header.market = "SH";
  a.header.stock_code = "600000";
  a.header.extra_tags[0] = 7;
  StructValue b = row(1, 9, {int32_t{-1}, FieldValue{}, -0.05});
  b.header.time_tag = 2;
  b.header.granularity = 0xFFFFFFFF;
  b.header.stock_code = "A";
  b.header.extra_tags[5] = 0x0A0B0C0D;
  return {a, b};
}

// All integers here are big-endian except list items, and a text is a 4-byte length followed by
// its bytes. Mask bit k stands for extra tag k, and each row writes one 4-byte value per set mask
// bit, even where its own tag is 0.
const char* const kTwoRowsGroup =
    "00 01 00 00 00 09"                                // namespace 1, meta id 9
    "00 21"                                            // mask: tags 0 and 5 (the OR of both rows)
    "00 00 00 00 00 00 00 02"                          // n = 2
    "01 02 03 04 05 06 07 08 00 00 00 00 00 00 00 02"  // time tags
    "00 00 00 3C FF FF FF FF"                          // granularities
    "00 00 00 02 53 48 00 00 00 00"                    // markets "SH", ""
    "00 00 00 06 36 30 30 30 30 30 00 00 00 01 41"     // stock codes "600000", "A"
    "00 00 00 07 00 00 00 00"                          // row 0: tag 0, tag 5
    "00 00 00 00 0A 0B 0C 0D"                          // row 1: tag 0, tag 5
    "00 00 00 01"                                      // W = ceil(3 * 2 / 64)
    "00 00 00 00 00 00 00 37"                          // cells 0, 1, 2, 4, 5 (cell 3 = VInt of row 1)
    "00 00 00 05 FF FF FF FF"                          // Int column
    "00 00 00 02 01 00 00 00 02 00 00 00"              // VInt column: [1, 2] as little-endian items
    "00 00 00 00 00 00 00 0D FF FF FF FF FF FF FF FF";  // Double p1: 12.5 -> 13, -0.5 -> -1

TEST_F(BatchTest, GroupLayout) {
  const std::vector<StructValue> rows = two_rows();
  const std::string group = hex(kTwoRowsGroup);
  EXPECT_EQ(IndexSerializer::serialize_group(catalog_, rows), group);
  const std::vector<const StructValue*> ptrs = {&rows[0], &rows[1]};
  // serialize_group accepts rows or row pointers and must produce the same bytes from either.
  EXPECT_EQ(IndexSerializer::serialize_group(catalog_, ptrs), group);
  // The stream: one group of 0x81 bytes.
  EXPECT_EQ(IndexSerializer::serialize(catalog_, rows), hex("00 00 00 01 00 00 00 81") + group);

  // Everything reads back, every row keeping every extra tag; the doubles
  // come back as the stored integer times 0.1.
  std::vector<StructValue> expected = rows;
  // 1.25 was stored as 13 at precision 1, so it returns as 13 * 0.1, the very product the reader
  // forms, which is why exact equality holds.
  expected[0].fields[2] = 13 * 0.1;
  expected[1].fields[2] = -1 * 0.1;
  EXPECT_EQ(IndexSerializer::deserialize_group(catalog_, group), expected);
  // This round trip runs through snappy, the group count and the group lengths, and still yields
  // the same rows.
  EXPECT_EQ(IndexSerializer::decompress(catalog_, IndexSerializer::compress(catalog_, rows)), expected);
}

TEST_F(BatchTest, EveryColumnTypeLayout) {
  const std::vector<StructValue> rows = {row(7, 1,
                                             {std::string("h\xC3\xA9"), std::vector<double>{1.234, -0.005},
                                              std::vector<std::string>{"a", ""}, int64_t{-2},
                                              std::vector<int64_t>{0x0102030405060708}, int32_t{5}})};
  // Lists keep a 4-byte big-endian count, but their numeric items are little-endian: 7B 00... is
  // 123, and 0x0102030405060708 appears reversed. 1.234 and -0.005 at precision 2 round to 123 and
  // -1. Mask 0x3F marks the Other cell present although it writes no bytes.
  const std::string group = hex(
      "00 07 00 00 00 01 00 00 00 00 00 00 00 00 00 01"  // (7, 1), mask 0, n = 1
      "00 00 00 00 00 00 00 00 00 00 00 00"              // time tag, granularity
      "00 00 00 00 00 00 00 00"                          // market, stock code
      "00 00 00 01 00 00 00 00 00 00 00 3F"              // W = 1, all six cells present
      "00 00 00 03 68 C3 A9"                             // String
      "00 00 00 02 7B 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF"  // VDouble p2: 123, -1
      "00 00 00 02 00 00 00 01 61 00 00 00 00"           // VString
      "FF FF FF FF FF FF FF FE"                          // Int64
      "00 00 00 01 08 07 06 05 04 03 02 01");            // VInt64; the Other(9) cell writes nothing
  EXPECT_EQ(IndexSerializer::serialize_group(catalog_, rows), group);

  std::vector<StructValue> expected = rows;
  expected[0].fields[1] = std::vector<double>{123 * 0.01, -1 * 0.01};
  expected[0].fields[5] = FieldValue{};  // an Other column reads back Empty
  EXPECT_EQ(IndexSerializer::deserialize_group(catalog_, group), expected);
}

// F = 3, n = 30: 90 cells in two words, the second holding cells 64 to 89.
TEST_F(BatchTest, PresenceWordsRunColumnByColumn) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> empty_cells;  // (column, row)
    const char* words;
  };
  // Cell c is bit c % 64 of word c / 64, counting from the low bit, and words are written
  // big-endian. Cells run column by column, so cell = column * 30 + row. With all cells present,
  // word 1 keeps its low 26 bits, 0x3FFFFFF. An empty column 1 clears bits 30 to 59 of word 0,
  // leaving 0xF00000003FFFFFFF.
  const Case cases[] = {
      {"all present", {}, "FF FF FF FF FF FF FF FF 00 00 00 00 03 FF FF FF"},
      {"cell 0 and cell 89 empty", {{0, 0}, {2, 29}}, "FF FF FF FF FF FF FF FE 00 00 00 00 01 FF FF FF"},
      {"cell 64 (column 2, row 4) empty", {{2, 4}}, "FF FF FF FF FF FF FF FF 00 00 00 00 03 FF FF FE"},
      {"column 1 empty: cells 30 to 59", {{1, 0}, {1, 1},  {1, 2},  {1, 3},  {1, 4},  {1, 5},  {1, 6},  {1, 7},
                                          {1, 8}, {1, 9},  {1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}, {1, 15},
                                          {1, 16}, {1, 17}, {1, 18}, {1, 19}, {1, 20}, {1, 21}, {1, 22}, {1, 23},
                                          {1, 24}, {1, 25}, {1, 26}, {1, 27}, {1, 28}, {1, 29}},
       "F0 00 00 00 3F FF FF FF 00 00 00 00 03 FF FF FF"},
  };
  for (const auto& c : cases) {
    std::vector<StructValue> rows;
    for (int r = 0; r < 30; ++r) rows.push_back(row(3, 30, {int32_t{r}, int32_t{r}, int32_t{r}}));
    // An Empty cell keeps its place in the cell numbering but clears its bit, and no value is
    // written for it.
    for (auto [col, r] : c.empty_cells) rows[r].fields[col] = FieldValue{};
    const std::string group = IndexSerializer::serialize_group(catalog_, rows);
    // Header 16 bytes, time tags 240, granularities 120, empty texts 2 x 120.
    ASSERT_GT(group.size(), 636u) << c.name;
    EXPECT_EQ(group.substr(616, 20), hex("00 00 00 02") + hex(c.words)) << c.name;
    EXPECT_EQ(IndexSerializer::deserialize_group(catalog_, group), rows) << c.name;
  }
}

TEST_F(BatchTest, InterleavedKeysBecomeGroupsInAscendingKeyOrder) {
  const std::vector<StructValue> rows = {row(2, 1, {int32_t{1}}), row(1, 5, {int32_t{2}}), row(2, 1, {int32_t{3}}),
                                         row(1, 5, {int32_t{4}})};
  const std::string stream = IndexSerializer::serialize(catalog_, rows);
  // Group count 2, then the (1, 5) group comes first with length 0x4C = 76. That is 16 header
  // bytes, 16 of time tags, 8 of granularities, 16 of empty texts, 12 for W and its word, and 8
  // for the two Int values.
  EXPECT_EQ(stream.substr(0, 14), hex("00 00 00 02 00 00 00 4C 00 01 00 00 00 05"));
  // Within a group, rows keep their input order.
  EXPECT_EQ(IndexSerializer::deserialize_groups(catalog_, stream),
            (std::vector<StructValue>{rows[1], rows[3], rows[0], rows[2]}));
}

TEST_F(BatchTest, GroupWriterTakesTheFirstRowsKeyForEveryRow) {
  const std::vector<StructValue> rows = {row(1, 5, {int32_t{1}}), row(2, 1, {int32_t{2}})};
  // The rows' keys are not checked against the first row's. Row 1 is written under (1, 5) and
  // reads back with that key but with its own Int value, since both schemas have one Int column.
  const std::string group = IndexSerializer::serialize_group(catalog_, rows);
  EXPECT_EQ(group.substr(0, 6), hex("00 01 00 00 00 05"));
  const std::vector<StructValue> back = IndexSerializer::deserialize_group(catalog_, group);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].header.namespace_id, 1);
  EXPECT_EQ(back[1].header.meta_id, 5u);
  EXPECT_EQ(back[1].fields, rows[1].fields);
}

TEST_F(BatchTest, EmptyBatch) {
  const std::vector<StructValue> none;
  // An empty batch is just the 4-byte group count 0.
  EXPECT_EQ(IndexSerializer::serialize(catalog_, none), hex("00 00 00 00"));
  // These are the snappy block bytes for those 4 bytes: length varint 4, then literal tag 0x0C for
  // a 4-byte literal, then the data.
  EXPECT_EQ(IndexSerializer::compress(catalog_, none), hex("04 0C 00 00 00 00"));
  EXPECT_TRUE(IndexSerializer::decompress(catalog_, hex("04 0C 00 00 00 00")).empty());
  // An empty blob decodes to no rows, not to an error.
  EXPECT_TRUE(IndexSerializer::decompress(catalog_, "").empty());
  // serialize_group needs at least one row, since it takes the header key from the first row.
  expect_error([&] { IndexSerializer::serialize_group(catalog_, none); }, "empty input batch", "EmptyBatch");
}

// ---- double scaling --------------------------------------------------------

TEST(DecimalScale, WritesRoundHalfAwayFromZeroAndSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    uint32_t precision;
    int64_t wire;
  } cases[] = {
      {12.345, 2, 1235},  // 12.345 * 100 is 1234.5 exactly in doubles
      {-2.5, 0, -3},
      {2.5, 0, 3},
      {0.49999999999999994, 0, 0},
      {-0.4, 0, 0},
      {1.5, 9, 1500000000},
      {12.345, 12, 12},  // precision 10 and up: unscaled, still rounded
      {12.5, 10, 13},
      {std::nan(""), 2, 0},
      {kInf, 0, kMax},
      {-kInf, 3, kMin},
      {9223372036854775808.0, 0, kMax},  // 2^63
      {-9223372036854775808.0, 0, kMin},
      {9.3e15, 3, kMax},  // overflows only once scaled
      {-1e300, 2, kMin},
      {9223372036854774784.0, 0, 9223372036854774784},  // the largest double below 2^63
  };
  // Below precision 10 the value is multiplied by 10^precision, then rounded half away from zero;
  // NaN becomes 0, and anything beyond the int64 range saturates. 0.49999999999999994 is the
  // largest double below 0.5, so floor(x + 0.5) would fail it, because that sum rounds to 1.0 in
  // doubles. 9.3e15 * 1000 = 9.3e18 exceeds 2^63, about 9.22e18.
  for (const auto& c : cases)
    EXPECT_EQ(scale_to_wire(c.value, c.precision), c.wire) << c.value << " at precision " << c.precision;
}

TEST(DecimalScale, ReadsMultiplyByTheNearestPowerOfTenth) {
  // The reader multiplies by a stored 0.1 instead of dividing by 10, and from precision 10 up it
  // uses a factor of 1, matching the writer.
  EXPECT_EQ(scale_from_wire(3, 1), 0.30000000000000004);  // not 3 / 10
  EXPECT_EQ(scale_from_wire(7, 0), 7.0);
  EXPECT_EQ(scale_from_wire(-7, 12), -7.0);
  EXPECT_EQ(scale_from_wire(1, 9), 1e-9);
  EXPECT_EQ(scale_from_wire(0, 4), 0.0);
}

// ---- writer failures -------------------------------------------------------

TEST_F(BatchTest, WriterFailures) {
  // Both rows of (1, 9) are checked for their field count before any cell's
  // kind: row 0's bad cell does not hide row 1's missing field.
  const std::vector<StructValue> short_second = {row(1, 9, {2.0, FieldValue{}, 1.0}),
                                                 row(1, 9, {int32_t{1}, FieldValue{}})};
  expect_error([&] { IndexSerializer::serialize(catalog_, short_second); },
               "StructValue field count 2 does not match schema field count 3 for (ns=1, meta_id=9)",
               "FieldCountMismatch { expected: 3, got: 2, namespace_id: 1, meta_id: 9 }");

  // (7, 1) field 3 is Int64, and compress passes the writer's error on unchanged.
  const std::vector<StructValue> double_in_int64 = {
      row(7, 1, {FieldValue{}, FieldValue{}, FieldValue{}, 1.0, FieldValue{}, FieldValue{}})};
  expect_error([&] { IndexSerializer::compress(catalog_, double_in_int64); },
               "StructValue field 3 is Double but schema declares Int64",
               "FieldTypeMismatch { field_index: 3, expected: Int64, got: \"Double\" }");

  // (1, 5) is a known key, so the error comes from the (4, 4) row's key.
  const std::vector<StructValue> unknown = {row(1, 5, {int32_t{1}}), row(4, 4, {})};
  expect_error([&] { IndexSerializer::serialize(catalog_, unknown); }, "unknown schema: namespace=4 meta_id=4",
               "UnknownSchema { namespace_id: 4, meta_id: 4 }");
}

// compress_scratch reports the fault compress reports, which is the first one
// a column-by-column writer meets, not the first one in row order.
TEST_F(BatchTest, ScratchCompressorFailsAsCompress) {
  const std::vector<std::vector<StructValue>> cases = {
      // row 0's bad cell is met after row 1's missing field
      {row(1, 9, {2.0, FieldValue{}, 1.0}), row(1, 9, {int32_t{1}, FieldValue{}})},
      // row 0's bad cell is in column 1, row 1's in column 0
      {row(1, 9, {int32_t{1}, 1.0, 1.0}), row(1, 9, {1.0, FieldValue{}, 1.0})},
      {row(7, 1, {FieldValue{}, FieldValue{}, FieldValue{}, 1.0, FieldValue{}, FieldValue{}})},
      // the unknown key sorts after the good one
      {row(4, 4, {}), row(1, 5, {int32_t{1}})},
      // a fault in the second group only
      {row(2, 1, {1.0}), row(1, 5, {int32_t{1}})},
  };
  // compress_scratch takes row pointers. The first try records compress's error text, and only
  // that text is compared.
  for (const std::vector<StructValue>& rows : cases) {
    std::vector<const StructValue*> ptrs;
    for (const StructValue& r : rows) ptrs.push_back(&r);
    std::string text;
    try {
      IndexSerializer::compress(catalog_, rows);
      ADD_FAILURE() << "compress accepted a faulty batch";
    } catch (const IndexSerializerError& e) {
      text = e.text();
    }
    try {
      IndexSerializer::compress_scratch(catalog_, ptrs);
      ADD_FAILURE() << "compress_scratch accepted: " << text;
    } catch (const IndexSerializerError& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
}

// ---- reading ---------------------------------------------------------------

// A group of (1, 5) with one row whose Int cell holds 0x2A.
const char* const kOneIntRow =
    "00 01 00 00 00 05 00 00 00 00 00 00 00 00 00 01"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 2A";

TEST_F(BatchTest, StreamReading) {
  // The stream's first group has length 0. The second's length 0x35 = 53 is one more than the
  // 52-byte group, so the EE byte sits inside it unread.
  const std::string group = hex(kOneIntRow);
  const std::vector<StructValue> one = {row(1, 5, {int32_t{0x2A}})};
  // An empty group counts as a group and yields nothing; bytes after the
  // last group, and after a group's last value, are ignored.
  EXPECT_EQ(IndexSerializer::deserialize_groups(
                catalog_, hex("00 00 00 02 00 00 00 00 00 00 00 35") + group + hex("EE") + hex("DE AD")),
            one);
  EXPECT_EQ(IndexSerializer::deserialize_group(catalog_, group + hex("DE AD")), one);
  // Mask bits 12 to 15 carry no tags.
  std::string high_mask = group;
  // Byte 6 is the mask's high byte, so 0xF0 sets bits 12 to 15 and no tag values are expected.
  high_mask[6] = '\xF0';
  EXPECT_EQ(IndexSerializer::deserialize_group(catalog_, high_mask), one);
}

struct ReadFailure {
  const char* name;
  std::string bytes;
  const char* text;
  const char* debug;
};

TEST_F(BatchTest, StreamFailures) {
  // Each case runs out at a different point. These are the group count, a group length of 16 with
  // 2 bytes left, a second group's length, the mask of a group whose length covers only the key,
  // and a complete header naming a key absent from the catalog.
  const ReadFailure cases[] = {
      {"no group count", "", "codec: unexpected end of input: needed 4 more bytes",
       "Codec(UnexpectedEof { needed: 4 })"},
      {"group length beyond the bytes", hex("00 00 00 01 00 00 00 10 00 00"),
       "codec: unexpected end of input: needed 14 more bytes", "Codec(UnexpectedEof { needed: 14 })"},
      {"second group missing", hex("00 00 00 02 00 00 00 00"), "codec: unexpected end of input: needed 4 more bytes",
       "Codec(UnexpectedEof { needed: 4 })"},
      {"group header cut short", hex("00 00 00 01 00 00 00 06 00 01 00 00 00 09"),
       "codec: unexpected end of input: needed 2 more bytes", "Codec(UnexpectedEof { needed: 2 })"},
      {"group of an unknown key",
       hex("00 00 00 01 00 00 00 10 00 09 00 00 00 09 00 00 00 00 00 00 00 00 00 00"),
       "unknown schema: namespace=9 meta_id=9", "UnknownSchema { namespace_id: 9, meta_id: 9 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error([&] { IndexSerializer::deserialize_groups(catalog_, c.bytes); }, c.text, c.debug);
  }
  try {
    // Five FF bytes are not a valid snappy block; the error keeps the snappy error and prefixes
    // its text and debug forms.
    IndexSerializer::decompress(catalog_, hex("FF FF FF FF FF"));
    ADD_FAILURE() << "decompressed garbage";
  } catch (const IndexSerializerError& e) {
    ASSERT_EQ(e.kind(), IndexSerializerError::Kind::Snap);
    EXPECT_EQ(e.text(), "snappy: " + e.snappy_error()->text());
    EXPECT_EQ(e.debug(), "Snap(" + e.snappy_error()->debug() + ")");
  }
}

// Each case is a group of (1, 5) (one Int column) or (7, 1); forged counts
// must fail before anything of their size is allocated.
TEST_F(BatchTest, GroupFailures) {
  // Twenty zero bytes: one row's time tag, granularity and two empty text lengths, the least a row
  // can take.
  const std::string empty_header_row = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  const std::string head_1_5 = "00 01 00 00 00 05 00 00";
  const std::string head_7_1 = "00 07 00 00 00 01 00 00 00 00 00 00 00 00 00 01" + empty_header_row;
  // n rows need at least 20 bytes each, and the need is reported before any buffer is sized by n.
  // 20 x 2^59 = 11529215046068469760, less the 20 present, gives the reported need. 20 x 2^60
  // overflows and is held at 2^64 - 1, giving 2^64 - 21. The word count must equal ceil(cells /
  // 64), and a mismatch is reported with that count in the remaining slot.
  const ReadFailure cases[] = {
      {"row count 2^60", hex(head_1_5 + "10 00 00 00 00 00 00 00" + empty_header_row),
       "codec: unexpected end of input: needed 18446744073709551595 more bytes",  // 20 x 2^60 saturates
       "Codec(UnexpectedEof { needed: 18446744073709551595 })"},
      {"row count 2^59", hex(head_1_5 + "08 00 00 00 00 00 00 00" + empty_header_row),
       "codec: unexpected end of input: needed 11529215046068469740 more bytes",
       "Codec(UnexpectedEof { needed: 11529215046068469740 })"},
      {"row count 2^64 - 1", hex(head_1_5 + "FF FF FF FF FF FF FF FF"),
       "codec: unexpected end of input: needed 18446744073709551615 more bytes",
       "Codec(UnexpectedEof { needed: 18446744073709551615 })"},
      {"row count 2 with one row's bytes", hex(head_1_5 + "00 00 00 00 00 00 00 02" + empty_header_row),
       "codec: unexpected end of input: needed 20 more bytes", "Codec(UnexpectedEof { needed: 20 })"},
      {"market not utf-8", hex(head_1_5 + "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00"
                                          "00 00 00 01 FF 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01"),
       "codec: invalid utf-8 in string field", "Codec(InvalidUtf8)"},
      {"extra tags missing", hex("00 01 00 00 00 05 00 03 00 00 00 00 00 00 00 01" + empty_header_row + "00 00 00 01"),
       "codec: unexpected end of input: needed 4 more bytes", "Codec(UnexpectedEof { needed: 4 })"},
      // Read one 4-byte value at a time: the shortfall is the one value's.
      {"extra tags of two rows missing",
       hex("00 01 00 00 00 05 00 01 00 00 00 00 00 00 00 02" + empty_header_row + empty_header_row),
       "codec: unexpected end of input: needed 4 more bytes", "Codec(UnexpectedEof { needed: 4 })"},
      {"extra tags of two rows cut in the second",
       hex("00 01 00 00 00 05 00 01 00 00 00 00 00 00 00 02" + empty_header_row + empty_header_row + "00 00 00 07 00"),
       "codec: unexpected end of input: needed 3 more bytes", "Codec(UnexpectedEof { needed: 3 })"},
      {"word count 2 for 1 cell", hex(head_1_5 + "00 00 00 00 00 00 00 01" + empty_header_row + "00 00 00 02"),
       "codec: length prefix 2 exceeds remaining buffer (1 bytes)",
       "Codec(LengthOverflow { len: 2, remaining: 1 })"},
      {"word count 2^32 - 1", hex(head_1_5 + "00 00 00 00 00 00 00 01" + empty_header_row + "FF FF FF FF"),
       "codec: length prefix 4294967295 exceeds remaining buffer (1 bytes)",
       "Codec(LengthOverflow { len: 4294967295, remaining: 1 })"},
      {"word cut short", hex(head_1_5 + "00 00 00 00 00 00 00 01" + empty_header_row + "00 00 00 01 00 00 00"),
       "codec: unexpected end of input: needed 5 more bytes", "Codec(UnexpectedEof { needed: 5 })"},
      {"value missing", hex(head_1_5 + "00 00 00 00 00 00 00 01" + empty_header_row + "00 00 00 01 00 00 00 00 00 00 00 01 00 00"),
       "codec: unexpected end of input: needed 2 more bytes", "Codec(UnexpectedEof { needed: 2 })"},
      // (7, 1): presence of the VDouble, VString, VInt64 cells only.
      {"VDouble count 2^31", hex(head_7_1 + "00 00 00 01 00 00 00 00 00 00 00 16 80 00 00 00 01 02"),
       "codec: unexpected end of input: needed 17179869182 more bytes",
       "Codec(UnexpectedEof { needed: 17179869182 })"},
      {"VString count 2^32 - 1", hex(head_7_1 + "00 00 00 01 00 00 00 00 00 00 00 04 FF FF FF FF 00 00 00 00"),
       "codec: unexpected end of input: needed 4 more bytes", "Codec(UnexpectedEof { needed: 4 })"},
      {"VInt64 count 2^29", hex(head_7_1 + "00 00 00 01 00 00 00 00 00 00 00 10 20 00 00 00 01"),
       "codec: unexpected end of input: needed 4294967295 more bytes",
       "Codec(UnexpectedEof { needed: 4294967295 })"},
  };
  // For list cells the need is count times item size less what is left: 2^31 x 8 - 2 for VDouble,
  // 2^29 x 8 - 1 for VInt64. VString items are read one by one, so the first item takes the four
  // zero bytes as an empty string, and the 4 missing bytes are the second item's length. Word 0x16
  // marks cells 1, 2 and 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AllocationProbe probe;
    expect_error([&] { IndexSerializer::deserialize_group(catalog_, c.bytes); }, c.text, c.debug);
    // Every allocation stays under 4096 bytes, so no buffer is sized from a forged count.
    EXPECT_LT(probe.largest(), 4096u);
  }
}

// 1000 plausible rows of a 100000-column schema, but no presence words: the
// field cells (4 MB a row) must not be built before the words are checked.
TEST_F(BatchTest, WideSchemaCellsWaitForThePresenceWords) {
  catalog_.metas[{6, 6}] = schema(std::vector<Column>(100000, Column{DataType::Int}));
  // 0x3E8 = 1000 rows, and 20000 zero bytes give exactly 1000 empty row headers, followed by W =
  // 0. 1000 x 100000 cells need 1562500 words, the figure the error reports.
  const std::string group =
      hex("00 06 00 00 00 06 00 00 00 00 00 00 00 00 03 E8") + std::string(20000, '\0') + hex("00 00 00 00");
  AllocationProbe probe;
  expect_error([&] { IndexSerializer::deserialize_group(catalog_, group); },
               "codec: length prefix 0 exceeds remaining buffer (1562500 bytes)",
               "Codec(LengthOverflow { len: 0, remaining: 1562500 })");
  // The 1 MiB limit is far below even one row's cells.
  EXPECT_LT(probe.largest(), size_t{1} << 20);
}

// A forged VInt count in a valid-looking stream, through decompress.
TEST_F(BatchTest, ForgedListCountInACompressedBatch) {
  catalog_.metas[{5, 5}] = schema({{DataType::VInt}});
  const std::string group = hex(
      "00 05 00 00 00 05 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 01 00 00 00 00 00 00 00 01 7F FF FF FF 01 00 00 00");
  // 0x38 = 56 is the group's length. A count of 0x7FFFFFFF 4-byte items with 4 bytes present needs
  // 8589934588 - 4 = 8589934584.
  const std::string blob = snappy_compress(hex("00 00 00 01 00 00 00 38") + group);
  AllocationProbe probe;
  expect_error([&] { IndexSerializer::decompress(catalog_, blob); },
               "codec: unexpected end of input: needed 8589934584 more bytes",
               "Codec(UnexpectedEof { needed: 8589934584 })");
  EXPECT_LT(probe.largest(), 4096u);
}

// ---- round trips -------------------------------------------------------------

// Random schemas and rows with a fixed seed: everything but the doubles comes
// back exactly (Other cells as Empty); doubles come back within half a unit
// of their precision's last place.
TEST(BatchRoundTrip, RandomSchemasAndRows) {
  // The fixed seed makes every round reproducible.
  std::mt19937_64 rng(20240611);
  // pick(n) gives a value in [0, n).
  auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
  auto text = [&] {
    std::string s(pick(4), 'a');
    for (char& ch : s) ch = static_cast<char>('a' + pick(26));
    return s;
  };
  // Integers from -1000000 to 1000000 divided by 997.
  auto number = [&] { return static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 997.0; };

  for (int round = 0; round < 200; ++round) {
    IndexSchemaCatalog catalog;
    std::vector<StructValue> rows;
    // Each round has one to three keys (key, 3 * key). Each key gets up to six columns with a
    // random type byte from 0 to 9 and precision from 0 to 11, plus up to 69 rows.
    const uint32_t keys = static_cast<uint32_t>(1 + pick(3));
    for (uint32_t key = 0; key < keys; ++key) {
      std::vector<Column> columns(pick(7));
      for (Column& col : columns) col = {DataType{static_cast<uint8_t>(pick(10))}, static_cast<uint32_t>(pick(12))};
      const IndexMeta meta = schema(columns);
      catalog.metas[{static_cast<uint16_t>(key), key * 3}] = meta;
      for (uint64_t r = pick(70); r > 0; --r) {
        StructValue v = row(static_cast<uint16_t>(key), key * 3, {});
        v.header.time_tag = rng();
        v.header.granularity = static_cast<uint32_t>(rng());
        v.header.market = text();
        v.header.stock_code = text();
        // Each extra tag is set one time in four and otherwise 0.
        for (uint32_t& tag : v.header.extra_tags) tag = pick(4) == 0 ? static_cast<uint32_t>(rng()) : 0;
        for (const IndexMetaField& f : meta.fields) {
          FieldValue cell;
          // A cell is left Empty one time in five.
          if (pick(5) != 0) {
            // Other columns get an Int value, which reads back Empty.
            switch (f.type.is_other() ? FieldKind::Int : f.type.kind()) {
              case FieldKind::Int: cell = static_cast<int32_t>(rng()); break;
              case FieldKind::Double: cell = number(); break;
              case FieldKind::String: cell = text(); break;
              case FieldKind::VInt: cell = std::vector<int32_t>(pick(4), static_cast<int32_t>(rng())); break;
              case FieldKind::VDouble: cell = std::vector<double>(pick(4), number()); break;
              case FieldKind::VString: cell = std::vector<std::string>(pick(4), text()); break;
              case FieldKind::Int64: cell = static_cast<int64_t>(rng()); break;
              case FieldKind::VInt64: cell = std::vector<int64_t>(pick(4), static_cast<int64_t>(rng())); break;
              case FieldKind::Empty: break;
            }
          }
          v.fields.push_back(std::move(cell));
        }
        // Rows of all keys interleave.
        rows.insert(rows.begin() + static_cast<ptrdiff_t>(pick(rows.size() + 1)), std::move(v));
      }
    }

    const std::string compressed = IndexSerializer::compress(catalog, rows);
    std::vector<const StructValue*> ptrs;
    for (const StructValue& r : rows) ptrs.push_back(&r);
    // The scratch compressor must produce the same bytes as compress.
    ASSERT_EQ(std::string(IndexSerializer::compress_scratch(catalog, ptrs)), compressed) << "round " << round;
    const std::vector<StructValue> back = IndexSerializer::decompress(catalog, compressed);
    std::vector<const StructValue*> expected;
    // The expected order is keys as the catalog iterates them, then input order within each key.
    for (const auto& [key, meta] : catalog.metas)
      for (const StructValue& r : rows)
        if (r.header.namespace_id == key.namespace_id && r.header.meta_id == key.meta_id) expected.push_back(&r);
    ASSERT_EQ(back.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < back.size(); ++i) {
      const StructValue& want = *expected[i];
      const IndexMeta& meta = *catalog_get(catalog, want.header.namespace_id, want.header.meta_id);
      ASSERT_EQ(back[i].header, want.header) << "round " << round << " row " << i;
      ASSERT_EQ(back[i].fields.size(), want.fields.size());
      for (size_t c = 0; c < want.fields.size(); ++c) {
        const FieldValue& got = back[i].fields[c];
        const FieldValue& exp = want.fields[c];
        const uint32_t p = meta.fields[c].precision;
        // The tolerance is half a unit in the last kept place, 0.005 at precision 2. From
        // precision 10 up values are kept as whole numbers, so it is 0.5, and the 1e-9 covers the
        // reader's multiply.
        const double tolerance = 0.5 / std::pow(10.0, p < 10 ? p : 0) + 1e-9;
        if (meta.fields[c].type.is_other()) {
          // Index 0 is the alternative a default FieldValue holds, the Empty form that Other cells
          // read back as.
          EXPECT_EQ(got.index(), 0u);
        } else if (const double* d = std::get_if<double>(&exp)) {
          ASSERT_TRUE(std::holds_alternative<double>(got));
          EXPECT_NEAR(std::get<double>(got), *d, tolerance);
        } else if (const auto* list = std::get_if<std::vector<double>>(&exp)) {
          const auto& got_list = std::get<std::vector<double>>(got);
          ASSERT_EQ(got_list.size(), list->size());
          for (size_t k = 0; k < list->size(); ++k) EXPECT_NEAR(got_list[k], (*list)[k], tolerance);
        } else {
          EXPECT_EQ(got, exp) << "round " << round << " row " << i << " column " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vdr
