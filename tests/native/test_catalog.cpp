#include "protocol/catalog.h"

#include <gtest/gtest.h>

#include "protocol/snappy.h"
#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

// One entry whose key (1, 9) differs from its own id 10 and namespace 2,
// with a column name that is not UTF-8 and an Other(9) column.
const char* const kOneEntry =
    "00 00 00 01"                          // entry count
    "00 01 00 00 00 09"                    // key: namespace 1, meta id 9
    "00 00 00 0A 00 02"                    // id 10, namespace 2
    "00 00 00 04 67 3A 3A 61"              // name "g::a"
    "00 00 00 00"                          // display name ""
    "00 00 00 02 00 00 00 01 00 00 00 05"  // granularities {1: 5,
    "00 00 00 3C 00 00 00 64"              //   60: 100}
    "01"                                   // flagged
    "00 00 00 02 00 00 00 01 61 00 00 00 02 C3 A9"  // string set {"a", "é"}
    "00 00 00 01 69"                       // index type "i"
    "80 00 00 03"                          // revision
    "00 00 00 02 75 75"                    // author uuid "uu"
    "00 00 00 02"                          // column count
    "00 00 00 00 00 00 00 01 FF 02 00 00 00 02 FF FF FF FF 07"  // pos 0, name FF, Double, p2, -1, 7
    "00 00 00 05 00 00 00 01 62 09 00 00 00 00 00 00 00 01 00";  // pos 5, "b", Other(9), p0, 1, 0

IndexMeta one_entry_meta() {
  IndexMeta m;
  m.id = 10;
  m.namespace_id = 2;
  m.name = "g::a";
  m.granularities = {{1, 5}, {60, 100}};
  m.flagged = true;
  m.string_set = {"a", "\xC3\xA9"};
  m.index_type = "i";
  m.revision = 0x80000003;
  m.author_uuid = "uu";
  m.fields = {{0, "\xFF", DataType::Double, 2, -1, 7}, {5, "b", DataType::Other(9), 0, 1, 0}};
  return m;
}

TEST(Catalog, LoadsAHandBuiltBlobAndSavesItBackByteForByte) {
  const std::string plain = hex(kOneEntry);
  const IndexSchemaCatalog cat = IndexSchemaCatalog::load(snappy_compress(plain));

  ASSERT_EQ(cat.metas.size(), 1u);
  EXPECT_EQ(cat.metas.begin()->first, (SchemaKey{1, 9}));
  EXPECT_EQ(cat.metas.begin()->second, one_entry_meta());
  // Lookups use the key, never the meta's own id and namespace.
  EXPECT_NE(catalog_get(cat, 1, 9), nullptr);
  EXPECT_EQ(catalog_get(cat, 2, 10), nullptr);

  EXPECT_EQ(snappy_decompress(IndexSchemaCatalog::save(cat)), plain);
}

TEST(Catalog, EmptyCatalogue) {
  EXPECT_TRUE(IndexSchemaCatalog::load("").metas.empty());
  EXPECT_EQ(IndexSchemaCatalog::save(IndexSchemaCatalog{}), hex("04 0C 00 00 00 00"));
  EXPECT_TRUE(IndexSchemaCatalog::load(hex("04 0C 00 00 00 00")).metas.empty());
  EXPECT_TRUE(empty_catalog()->metas.empty());
}

TEST(Catalog, SavesInKeyOrderNamespaceFirstAndLoadsItBack) {
  IndexSchemaCatalog cat;
  cat.metas[{0x8000, 1}] = IndexMeta{};
  cat.metas[{1, 0xFFFFFFFF}] = one_entry_meta();
  cat.metas[{1, 2}] = IndexMeta{};
  const std::string saved = IndexSchemaCatalog::save(cat);
  const std::string plain = snappy_decompress(saved);
  // Count 3, then the first entry's key (1, 2).
  EXPECT_EQ(plain.substr(0, 10), hex("00 00 00 03 00 01 00 00 00 02"));
  EXPECT_EQ(IndexSchemaCatalog::load(saved), cat);
}

// A flagged byte other than 1 and type bytes outside 1..8, in one entry.
TEST(Catalog, OddBytesLoadAsDefinedAndSaveBackNormalised) {
  const std::string entry_head =
      "00 00 00 01 00 00 00 00 00 01 00 00 00 01 00 00"
      "00 00 00 00 00 00 00 00 00 00 00 00";  // key (0,1), id 1, ns 0, two empty texts, no granularities
  const std::string entry_tail =
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // string set, index type, revision, author
      "00 00 00 02"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"   // type byte 0
      "00 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00 00 00";  // type byte 255
  const IndexSchemaCatalog cat = IndexSchemaCatalog::load(snappy_compress(hex(entry_head + "02" + entry_tail)));
  const IndexMeta* m = catalog_get(cat, 0, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->flagged);
  ASSERT_EQ(m->fields.size(), 2u);
  EXPECT_EQ(m->fields[0].type, DataType::Other(0));
  EXPECT_EQ(m->fields[1].type, DataType::Other(255));
  EXPECT_EQ(snappy_decompress(IndexSchemaCatalog::save(cat)), hex(entry_head + "00" + entry_tail));
}

TEST(Catalog, RepeatedKeyKeepsTheLaterEntryAndTrailingBytesAreIgnored) {
  // Two entries under key (0, 1): ids 1 then 2; granularity 5 given twice.
  const std::string entry =
      "00 00 00 00 00 01 00 00 00 0{} 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 02 00 00 00 05 00 00 00 01 00 00 00 05 00 00 00 02"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  auto with_id = [&](char id) {
    std::string e = entry;
    e.replace(e.find("{}"), 2, std::string(1, id));
    return e;
  };
  const std::string plain = hex("00 00 00 02" + with_id('1') + with_id('2') + "DE AD");
  const IndexSchemaCatalog cat = IndexSchemaCatalog::load(snappy_compress(plain));
  ASSERT_EQ(cat.metas.size(), 1u);
  EXPECT_EQ(cat.metas.begin()->second.id, 2u);
  EXPECT_EQ(cat.metas.begin()->second.granularities, (std::map<uint32_t, uint32_t>{{5, 2}}));
}

struct LoadFailure {
  const char* name;
  std::string plain;
  CodecError error;
  const char* text;
};

TEST(Catalog, ShortOrInvalidPlainFormFailsWithTheCodecError) {
  const std::string entry = hex(kOneEntry);
  const std::string bad_text = hex(
      "00 00 00 01 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 01 00 00 00 01 FF");  // string set holding the byte FF
  const LoadFailure cases[] = {
      {"no count", "", CodecError::unexpected_eof(4), "codec: unexpected end of input: needed 4 more bytes"},
      {"count only", hex("00 00 00 01"), CodecError::unexpected_eof(2),
       "codec: unexpected end of input: needed 2 more bytes"},
      {"inside the key", hex("00 00 00 01 00 01 00 00"), CodecError::unexpected_eof(2),
       "codec: unexpected end of input: needed 2 more bytes"},
      {"name longer than the rest", hex("00 00 00 01 00 01 00 00 00 09 00 00 00 0A 00 02 00 00 00 05 67 3A"),
       CodecError::unexpected_eof(3), "codec: unexpected end of input: needed 3 more bytes"},
      {"last column cut short", entry.substr(0, entry.size() - 1), CodecError::unexpected_eof(1),
       "codec: unexpected end of input: needed 1 more bytes"},
      {"second entry missing", hex("00 00 00 02") + entry.substr(4), CodecError::unexpected_eof(2),
       "codec: unexpected end of input: needed 2 more bytes"},
      {"string set not utf-8", bad_text, CodecError::invalid_utf8(), "codec: invalid utf-8 in string field"},
  };
  for (const auto& c : cases) {
    try {
      IndexSchemaCatalog::load(snappy_compress(c.plain));
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const SchemaError& e) {
      ASSERT_TRUE(e.is_codec()) << c.name;
      EXPECT_EQ(*e.codec(), c.error) << c.name;
      EXPECT_EQ(e.text(), c.text) << c.name;
    }
  }
}

TEST(Catalog, BlobThatIsNotSnappyFailsWithTheSnappyVariant) {
  try {
    IndexSchemaCatalog::load(hex("FF FF FF FF FF"));
    FAIL() << "loaded";
  } catch (const SchemaError& e) {
    ASSERT_NE(e.snappy(), nullptr);
    EXPECT_EQ(e.text(), "snappy: " + e.snappy()->text());
  }
}

TEST(Catalog, ForgedColumnCountFailsWithoutAHugeReservation) {
  const std::string plain = hex(
      "00 00 00 01 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "FF FF FF FF"                     // column count
      "00 00 00 00 00 00 00 00 03");  // a column cut short after its type
  const std::string blob = snappy_compress(plain);
  AllocationProbe probe;
  try {
    IndexSchemaCatalog::load(blob);
    FAIL() << "loaded";
  } catch (const SchemaError& e) {
    EXPECT_EQ(*e.codec(), CodecError::unexpected_eof(4));
  }
  EXPECT_LT(probe.largest(), 4096u);
}

// With a large input behind the forged column count, the room reserved costs
// no more memory than the decompressed input (the first column's name has a
// forged length: no column is read).
TEST(Catalog, ForgedColumnCountReservesNoMoreThanTheInputsSize) {
  const std::string plain = hex(
      "00 00 00 01 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "FF FF FF FF"                 // column count
      "00 00 00 00 FF FF FF FF") +  // pos, then a forged name length
      std::string(size_t{1} << 16, '\0');
  const std::string blob = snappy_compress(plain);
  AllocationProbe probe;
  EXPECT_THROW(IndexSchemaCatalog::load(blob), SchemaError);
  // the decompressed input itself (with its terminator) is the largest
  EXPECT_LE(probe.largest(), plain.size() + 1);
}

TEST(DataType, TextForms) {
  const std::pair<DataType, const char*> cases[] = {
      {DataType::Int, "Int"},         {DataType::Double, "Double"}, {DataType::String, "String"},
      {DataType::VInt, "VInt"},       {DataType::VDouble, "VDouble"}, {DataType::VString, "VString"},
      {DataType::Int64, "Int64"},     {DataType::VInt64, "VInt64"}, {DataType{0}, "Other(0)"},
      {DataType{9}, "Other(9)"},      {DataType{255}, "Other(255)"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(type.text(), text);
  // Named types require the cell kind of the same code.
  EXPECT_EQ(DataType::VInt64.kind(), FieldKind::VInt64);
  EXPECT_EQ(DataType::Int.kind(), FieldKind::Int);
  EXPECT_TRUE(DataType{9}.is_other());
}

}  // namespace
}  // namespace vdr
