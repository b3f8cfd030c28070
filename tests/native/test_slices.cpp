// The history request body, the time-slice and symbol-slice decoders, the
// storage client's error messages and client identifiers.
#include <gtest/gtest.h>

#include <functional>

#include "protocol/history_request.h"
#include "protocol/slices.h"
#include "storage/connection.h"
#include "storage/fetch_error.h"
#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

// ---- the history request body -----------------------------------------------------------

TEST(HistoryRequestBody, WireForm) {
  // Each field gets distinct bytes, so a field written at the wrong width or place shows up in the
  // hex.
  HistoryRequestBody b;
  b.session_id = 0x0102030405060708;
  b.request_id = 9;
  b.type = 0xFF;
  b.meta_id = 0x0A0B0C0D;
  b.namespace_id = 0x0E0F;
  b.granularity = 60;
  // symbols is a keyed map: "A" is encoded before "B" though inserted after it, and "B"'s empty
  // list still writes its zero count.
  b.symbols["B"] = {};
  b.symbols["A"] = {"x", "yz"};
  b.begin_time = 1;
  b.end_time = 2;
  b.page_size = 3;
  b.offset = 4;
  // 0xFFFFFFFF checks that field ids are written unsigned, as four FF bytes.
  b.field_ids = {1, 0xFFFFFFFF};
  const std::string want = hex(
      "0102030405060708 00000009 FF 0A0B0C0D 0E0F 0000003C"
      "00000002 00000001 41 00000002 00000001 78 00000002 797A 00000001 42 00000000"
      "0000000000000001 0000000000000002 0000000000000003 0000000000000004"
      "00000002 00000001 FFFFFFFF");
  std::string out;
  b.encode(out);
  EXPECT_EQ(out, want);
  std::string base;
  b.encode_base(base);
  // The base form drops the trailing field-id list: its 4-byte count plus two 4-byte ids are the
  // 12 bytes cut off.
  EXPECT_EQ(base, want.substr(0, want.size() - 12));

  const std::string with_tail = want + "tail";
  Reader in(with_tail);
  // decode stops after the field ids and leaves the rest in the Reader.
  EXPECT_EQ(HistoryRequestBody::decode(in), b);
  EXPECT_EQ(in.rest(), "tail");
  // Losing only the last byte of the last id must throw rather than return a partial body.
  Reader short_in(std::string_view(want).substr(0, want.size() - 1));
  EXPECT_THROW(HistoryRequestBody::decode(short_in), CodecError);
}

TEST(HistoryRequestBody, DecodeFailures) {
  HistoryRequestBody b;
  std::string out;
  b.encode(out);
  // 23 bytes of fixed header (8+4+1+4+2+4), 4 for the empty symbol map, four 8-byte values and 4
  // for the empty id list make 63.
  EXPECT_EQ(out.size(), 63u);
  // Every shorter prefix, the empty one included, must throw, so no trailing field is optional.
  for (size_t cut = 0; cut < out.size(); ++cut) {
    Reader in(std::string_view(out).substr(0, cut));
    EXPECT_THROW(HistoryRequestBody::decode(in), CodecError) << cut;
  }
  // A repeated market replaces the earlier list; a market that is not UTF-8 is refused.
  std::string twice = hex("0000000000000000 00000000 00 00000000 0000 00000000 00000002"
                          "00000001 41 00000001 00000001 78   00000001 41 00000000") +
                      std::string(36, '\0');
  // The map count is 2 and "A" appears twice, first with the one code "x" and then with none; the
  // later, empty list wins. The 36 zero bytes are the four 8-byte values and an empty id list.
  Reader in(twice);
  EXPECT_EQ(HistoryRequestBody::decode(in).symbols.at("A").size(), 0u);
  std::string bad = hex("0000000000000000 00000000 00 00000000 0000 00000000 00000001 00000001 FF 00000000") +
                    std::string(36, '\0');
  // The market's single byte FF is not UTF-8; the error's kind is checked, not only its type.
  Reader bad_in(bad);
  try {
    HistoryRequestBody::decode(bad_in);
    FAIL();
  } catch (const CodecError& e) {
    EXPECT_EQ(e.kind(), CodecError::Kind::InvalidUtf8);
  }
}

// ---- slices --------------------------------------------------------------------------------

IndexSchemaCatalog catalog() {
  // One schema under namespace 0 and meta 8 with four fields. Slices address them by field ids 1
  // to 4, so ids 0 and 5 are out of range.
  IndexSchemaCatalog c;
  IndexMeta m;
  m.id = 8;
  m.fields = {IndexMetaField{0, "i", DataType::Int, 0, 0, 0}, IndexMetaField{1, "d", DataType::Double, 2, 0, 0},
              IndexMetaField{2, "o", DataType::Other(9), 0, 0, 0},
              IndexMetaField{3, "d12", DataType::Double, 12, 0, 0}};
  c.metas[{0, 8}] = m;
  return c;
}

// The 4-byte big-endian count form, written by the same write_u32 that writes the sequence number
// in requests.
std::string be32(uint32_t v) {
  std::string s;
  write_u32(s, v);
  return s;
}
// A column block: a 4-byte count, then each value's raw in-memory bytes.
std::string le32s(std::initializer_list<uint32_t> items) {
  std::string s = be32(static_cast<uint32_t>(items.size()));
  for (uint32_t v : items) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}
std::string le64s(std::initializer_list<uint64_t> items) {
  std::string s = be32(static_cast<uint32_t>(items.size()));
  for (uint64_t v : items) s.append(reinterpret_cast<const char*>(&v), 8);
  return s;
}
// A length-prefixed string: its 4-byte length, then its bytes.
std::string text(std::string_view t) { return be32(static_cast<uint32_t>(t.size())) + std::string(t); }

const std::string kTimeHeader = hex("0000 00000008 0000003C");  // ns 0, meta 8, granularity 60

// The 10-byte header plus the 4-byte count of time entries are the 14 bytes read before the schema
// is looked up.
std::string time_slice(uint32_t times, const std::string& rest) { return kTimeHeader + be32(times) + rest; }

// One time entry at tag 5 with the given market entries.
std::string entry(uint32_t markets, const std::string& rest) { return hex("0000000000000005") + be32(markets) + rest; }

// One entry at tag 5 with three markets. EMPTY has zero columns, so nothing follows its name. M
// has five blocks over symbols a and b: field 1 gets 7, 8 and a stray 9; field 3 carries no
// values; field 2 gets raw 12345 and all-ones (read as -1, giving -0.01); field 4 gets 12345 for a
// only; and field 1 again gets 70, which replaces a's 7 but leaves b's 8. N has one column with an
// empty list.
TEST(TimeSlice, ColumnsFillRowsInPlace) {
  const std::string symbols = be32(2) + text("a") + text("b");
  const std::string blob = time_slice(
      1, entry(3, text("EMPTY") + be32(0) +  // no columns: no symbols list follows
                      text("M") + be32(5) + symbols + be32(1) + le32s({7, 8, 9}) +  // a third value without a row
                      be32(3) +                                   // Other: only its field id
                      be32(2) + le64s({12345, 0xFFFFFFFFFFFFFFFF}) + be32(4) + le64s({12345}) + be32(1) +
                      le32s({70}) +  // a later block replaces the cells it covers
                      text("N") + be32(1) + symbols + be32(2) + le64s({})));
  // Bytes after the last entry are ignored.
  const auto groups = decode_time_slice(blob + "trailing", catalog());
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].market, "EMPTY");
  EXPECT_TRUE(groups[0].rows.empty() && groups[0].symbols.empty() && groups[0].field_ids.empty());
  const auto& g = groups[1];
  // field_ids keeps each block's id in arrival order, repeats included.
  EXPECT_EQ(g.field_ids, (std::vector<uint32_t>{1, 3, 2, 4, 1}));
  ASSERT_EQ(g.rows.size(), 2u);
  EXPECT_EQ(g.rows[0].header.time_tag, 5u);
  EXPECT_EQ(g.rows[0].header.granularity, 60u);
  EXPECT_EQ(g.rows[1].header.stock_code, "b");
  // Cells no block reached stay an empty FieldValue.
  EXPECT_EQ(g.rows[0].fields, (std::vector<FieldValue>{int32_t{70}, 123.45, {}, 12345.0}));
  EXPECT_EQ(g.rows[1].fields, (std::vector<FieldValue>{int32_t{8}, -0.01, {}, {}}));
  EXPECT_EQ(groups[2].rows[0].fields, std::vector<FieldValue>(4));  // an empty list fills nothing
}

// Runs f and expects a TimeSliceError with exactly this text; any other exception escapes and
// fails the test.
void expect_error(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    FAIL() << "no error; expected " << text;
  } catch (const TimeSliceError& e) {
    EXPECT_EQ(e.text(), text);
  }
}

TEST(TimeSlice, Errors) {
  const IndexSchemaCatalog c = catalog();
  // Namespace 1 is not in the catalog, so the lookup right after the count fails.
  const std::string missing = hex("0001 00000008 0000003C 00000000");
  // The schema is looked up right after the 14-byte header.
  expect_error([&] { decode_time_slice(missing, c); }, "time-slice meta (ns=1, meta_id=8) not in catalog");
  // At 13 bytes the entry count is one byte short, and that is reported before any lookup.
  expect_error([&] { decode_time_slice(missing.substr(0, 13), c); }, "unexpected end of input: needed 1 more bytes");
  // Ids 0 and 5 lie just outside 1 to 4, so both are refused with the schema's field count in the
  // text.
  for (uint32_t field : {0u, 5u})
    expect_error([&] { decode_time_slice(time_slice(1, entry(1, text("M") + be32(1) + be32(1) + text("a") + be32(field))), c); },
                 "time-slice field_id " + std::to_string(field) + " out of range for meta 8 (4 fields)");
  const std::string good = time_slice(1, entry(1, text("M") + be32(1) + be32(1) + text("a") + be32(1) + le32s({1})));
  // Every truncation of a valid blob, including cuts inside the header, surfaces as a
  // TimeSliceError rather than a bare CodecError.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_THROW(decode_time_slice(good.substr(0, cut), c), TimeSliceError) << cut;
  // A market name that ends inside a multi-byte UTF-8 sequence is refused.
  expect_error([&] { decode_time_slice(time_slice(1, entry(1, text("\xE4\xB8") + be32(0))), c); },
               "invalid utf-8 in string field");
}

// The blobs claim 0xFFFFFFFF time entries, markets, columns and symbols, or 2^30 values, with no
// bytes behind them. Decoding must fail with every single allocation under 64 KiB.
TEST(TimeSlice, ForgedCountsAllocateNothingLarge) {
  const IndexSchemaCatalog c = catalog();
  AllocationProbe probe;
  for (const std::string& blob :
       {time_slice(0xFFFFFFFF, ""), time_slice(1, entry(0xFFFFFFFF, "")),
        time_slice(1, entry(1, text("M") + be32(0xFFFFFFFF) + be32(0xFFFFFFFF))),
        time_slice(1, entry(1, text("M") + be32(1) + be32(1) + text("a") + be32(1) + be32(0x40000000)))})
    EXPECT_THROW(decode_time_slice(blob, c), TimeSliceError);
  EXPECT_LT(probe.largest(), size_t{1} << 16);
}

// A text-list cell behind a forged count reserves no more memory than the
// input's size (its first text has a forged length: no text is read).
TEST(TimeSlice, ForgedTextListCountReservesNoMoreThanTheInputsSize) {
  // A schema with one VString field, so each cell holds a list of texts.
  IndexSchemaCatalog c;
  IndexMeta m;
  m.id = 8;
  m.fields = {IndexMetaField{0, "v", DataType::VString, 0, 0, 0}};
  c.metas[{0, 8}] = m;
  const std::string blob =
      time_slice(1, entry(1, text("M") + be32(1) + be32(1) + text("a") + be32(1) + be32(1) + be32(0xFFFFFFFF) +
                                 be32(0xFFFFFFFF) + std::string(size_t{1} << 16, '\0')));
  AllocationProbe probe;
  EXPECT_THROW(decode_time_slice(blob, c), TimeSliceError);
  EXPECT_LE(probe.largest(), blob.size());
}

// A symbol slice is the same 10-byte header, one market and one code, a count of 8-byte time tags,
// then column blocks for that one symbol.
TEST(SymbolSlice, Series) {
  const IndexSchemaCatalog c = catalog();
  // The bare header: no records, whether or not the schema is known.
  EXPECT_TRUE(decode_symbol_slice(hex("0000 00000008 0000003C"), c).empty());
  EXPECT_TRUE(decode_symbol_slice(hex("0009 00000009 00000000"), c).empty());
  const std::string series = hex("0000 00000008 0000003C") + text("M") + text("C") + be32(2) +
                             hex("0000000000000002 0000000000000001") + be32(1) + be32(2) + le64s({1, 2, 3});
  // Rows keep the tags' order as sent, 2 then 1. Field 2's second raw value, 2, becomes 0.02 in
  // row 1, and the third value has no row.
  const auto rows = decode_symbol_slice(series, c);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].header.time_tag, 2u);
  EXPECT_EQ(rows[1].header.time_tag, 1u);
  EXPECT_EQ(rows[1].header.market, "M");
  EXPECT_EQ(rows[1].fields, (std::vector<FieldValue>{{}, 0.02, {}, {}}));
  // A missing schema is noticed only after the time tags.
  std::string missing = series;
  // Setting the namespace's low byte to 1 makes the schema unknown.
  missing[1] = 1;
  expect_error([&] { decode_symbol_slice(missing, c); }, "time-slice meta (ns=1, meta_id=8) not in catalog");
  // Of 30 bytes, 24 go to the header, "M", "C" and the tag count, leaving 6 of the 16 the two tags
  // need. The end-of-input error wins because the schema is looked up only after the tags.
  expect_error([&] { decode_symbol_slice(missing.substr(0, 30), c); }, "unexpected end of input: needed 10 more bytes");
  AllocationProbe probe;
  // The count claims 2^28 tags, 2 GiB of them, with nothing behind it; decoding must fail with no
  // allocation near that size.
  EXPECT_THROW(decode_symbol_slice(hex("0000 00000008 0000003C") + text("M") + text("C") + be32(0x10000000), c),
               TimeSliceError);
  EXPECT_LT(probe.largest(), size_t{1} << 16);
}

TEST(TimeSliceError, Texts) {
  EXPECT_EQ(TimeSliceError::snappy("corrupt input").text(), "time-slice snappy decompress failed: corrupt input");
  // A codec error inside a time slice keeps the codec's own text with no prefix, unlike a snappy
  // failure.
  EXPECT_EQ(TimeSliceError::codec(CodecError::unexpected_eof(3)).text(), "unexpected end of input: needed 3 more bytes");
}

// ---- the storage client's messages and identifiers ---------------------------------------

TEST(FetchError, Messages) {
  using storage::FetchError;
  // os() formats the system's text for the error number, followed by the number itself.
  EXPECT_EQ(FetchError::os(111).message(), "io error: Connection refused (os error 111)");
  EXPECT_EQ(FetchError::io("connection timed out").message(), "io error: connection timed out");
  EXPECT_EQ(FetchError::frame("BadMagic(1)").message(), "frame error: BadMagic(1)");
  EXPECT_EQ(FetchError::decode("x").message(), "decode error: x");
  EXPECT_EQ(FetchError::connection_closed().message(), "connection closed by master (EOF)");
  // The index prints as an unsigned 32-bit value, so -1 shows as 4294967295.
  EXPECT_EQ(FetchError::slave_index_out_of_range(-1).message(),
            "slave_index 4294967295 out of range (call start() first)");
  EXPECT_EQ(FetchError::no_slaves().message(), "no slaves connected \xE2\x80\x94 call initialize()+start() first");
}

// Three numbers become 32 hex digits grouped 8-4-4-4-12. Zeros in give zeros out, while a 1 in
// either of the first two inputs changes the digits throughout.
TEST(ClientId, KnownValuesAndCounter) {
  EXPECT_EQ(storage::client_id_text(0, 0, 0), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(storage::client_id_text(1, 0, 0), "41412925-6501-710d-ff2e-e489e6a3e47b");
  EXPECT_EQ(storage::client_id_text(0, 1, 0), "ad763674-ec79-cfea-8b8e-1503fd9e1fff");
  EXPECT_EQ(storage::client_id_text(1700000000123456789ULL, 5, 4242), "3e848728-d0cd-6edc-e10e-46d8999ac14a");
  // Two handshakes of one process differ even within one nanosecond.
  EXPECT_NE(storage::next_client_id(), storage::next_client_id());
}

}  // namespace
}  // namespace vdr
