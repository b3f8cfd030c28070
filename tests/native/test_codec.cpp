/*
 * Tests the big-endian wire codec. Writers append fixed-width numbers, length-prefixed texts and
 * counted lists, and a Reader consumes the same forms in order and throws CodecError when a read
 * fails. Writer cases compare the appended bytes with a hex spelling. Reader cases walk one buffer
 * through several reads and check what is left with remaining(), rest() or empty(). Failure cases
 * check three things: the missing byte count that unexpected_eof reports, how much input a failed
 * read has already consumed, and, through AllocationProbe, that a forged length or count is not
 * turned into an allocation of its declared size.
 */
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

// ---- writers ---------------------------------------------------------------

struct WriterCase {
  const char* name;
  // Appends one value to a buffer that already holds a marker byte, so the case shows that writers
  // append.
  std::function<void(std::string&)> write;
  // The bytes the writer must add after the marker, in hex() spelling.
  const char* expected;
};

TEST(CodecWriters, ProduceTheDocumentedBytes) {
  // Fixed widths are big-endian, so 1.0 is its IEEE-754 pattern 3F F0 then zeros. The _le list
  // forms keep a big-endian count but store each item little-endian, so 0x01020304 becomes 04 03
  // 02 01.
  const WriterCase cases[] = {
      {"u8", [](std::string& o) { write_u8(o, 0xAB); }, "AB"},
      {"u16", [](std::string& o) { write_u16(o, 0x1234); }, "12 34"},
      {"u16 high bit", [](std::string& o) { write_u16(o, 0xFF80); }, "FF 80"},
      {"u32", [](std::string& o) { write_u32(o, 0x01020304); }, "01 02 03 04"},
      {"i32 -1", [](std::string& o) { write_i32(o, -1); }, "FF FF FF FF"},
      {"i32 min", [](std::string& o) { write_i32(o, std::numeric_limits<int32_t>::min()); }, "80 00 00 00"},
      {"u64", [](std::string& o) { write_u64(o, 0x0102030405060708ULL); }, "01 02 03 04 05 06 07 08"},
      {"i64 -2", [](std::string& o) { write_i64(o, -2); }, "FF FF FF FF FF FF FF FE"},
      {"f64 1.0", [](std::string& o) { write_f64(o, 1.0); }, "3F F0 00 00 00 00 00 00"},
      {"f64 -0.0", [](std::string& o) { write_f64(o, -0.0); }, "80 00 00 00 00 00 00 00"},
      {"empty string", [](std::string& o) { write_string(o, ""); }, "00 00 00 00"},
      // The prefix counts UTF-8 bytes, not characters.
      {"utf-8 string", [](std::string& o) { write_string(o, "h\xC3\xA9"); }, "00 00 00 03 68 C3 A9"},
      {"vec_u32 [1]", [](std::string& o) { write_vec_u32(o, {1}); }, "00 00 00 01 00 00 00 01"},
      {"vec_u32 []", [](std::string& o) { write_vec_u32(o, {}); }, "00 00 00 00"},
      {"vec_i32", [](std::string& o) { write_vec_i32(o, {-1, 2}); }, "00 00 00 02 FF FF FF FF 00 00 00 02"},
      {"vec_string",
       [](std::string& o) { write_vec_string(o, std::vector<std::string>{"a", "", "bc"}); },
       "00 00 00 03 00 00 00 01 61 00 00 00 00 00 00 00 02 62 63"},
      {"vec_u32_le [1]", [](std::string& o) { write_vec_u32_le(o, {1}); }, "00 00 00 01 01 00 00 00"},
      {"vec_u32_le two", [](std::string& o) { write_vec_u32_le(o, {0x01020304, 0xFF}); },
       "00 00 00 02 04 03 02 01 FF 00 00 00"},
      {"vec_u64_le", [](std::string& o) { write_vec_u64_le(o, {0x0102030405060708ULL}); },
       "00 00 00 01 08 07 06 05 04 03 02 01"},
      {"vec_u64_le []", [](std::string& o) { write_vec_u64_le(o, {}); }, "00 00 00 00"},
  };
  for (const auto& c : cases) {
    std::string out = "x";  // writers append, never overwrite
    c.write(out);
    // Comparing against "x" plus the expected bytes fails if a writer cleared or overwrote what
    // the buffer already held.
    EXPECT_EQ(out, "x" + hex(c.expected)) << c.name;
  }
}

TEST(CodecWriters, RefuseALengthThatDoesNotFitItsPrefix) {
  // UINT32_MAX is the largest length a 32-bit prefix can carry and comes back unchanged; 2^32 is
  // one past it and throws.
  EXPECT_EQ(checked_len32(UINT32_MAX), UINT32_MAX);
  EXPECT_THROW(checked_len32(uint64_t{1} << 32), LengthTooLarge);
  // The size is refused before a byte is read or written, so a view that only
  // claims to be that long is enough (its bytes are never touched).
  static const char dummy = 0;
  // The buffer starts empty, so a prefix written before the throw would show up in the check
  // below.
  std::string out;
  EXPECT_THROW(write_string(out, std::string_view(&dummy, size_t{1} << 32)), LengthTooLarge);
  EXPECT_TRUE(out.empty()) << "no prefix may be written for a refused string";
}

// ---- fixed-width readers ---------------------------------------------------

TEST(CodecReaders, FixedWidthReadBigEndianAndLeaveTheRest) {
  // The reads below take 1+2+4+8+4+8 = 27 bytes (u8, u16, u32, u64, i32 -1, f64 1.0), which leaves
  // only the trailing 99.
  const std::string bytes = hex("AB 12 34 89 AB CD EF 01 02 03 04 05 06 07 08 FF FF FF FF 3F F0 00 00 00 00 00 00 99");
  Reader r(bytes);
  EXPECT_EQ(r.read_u8(), 0xAB);
  EXPECT_EQ(r.read_u16(), 0x1234);
  EXPECT_EQ(r.read_u32(), 0x89ABCDEFu);
  EXPECT_EQ(r.read_u64(), 0x0102030405060708ULL);
  EXPECT_EQ(r.read_i32(), -1);
  EXPECT_EQ(r.read_f64(), 1.0);
  EXPECT_EQ(r.rest(), hex("99"));
}

// Values are written signed and read through the unsigned reader of the same width, then cast
// back. Two's complement keeps -123456 and INT64_MIN intact.
TEST(CodecReaders, SignedValuesReadBackThroughTheirUnsignedWidth) {
  std::string out;
  write_i32(out, -123456);
  write_i64(out, std::numeric_limits<int64_t>::min());
  write_f64(out, -2.5);
  Reader r(out);
  EXPECT_EQ(static_cast<int32_t>(r.read_u32()), -123456);
  EXPECT_EQ(static_cast<int64_t>(r.read_u64()), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r.read_f64(), -2.5);
  // 4 + 8 + 8 = 20 bytes were written, and all 20 were read back.
  EXPECT_TRUE(r.empty());
}

// A short fixed-width read reports the missing byte count and consumes nothing.
TEST(CodecReaders, ShortFixedWidthReadConsumesNothing) {
  struct Case {
    const char* name;
    size_t width;
    std::function<void(Reader&)> read;
  };
  const Case cases[] = {
      {"u8", 1, [](Reader& r) { r.read_u8(); }},
      {"u16", 2, [](Reader& r) { r.read_u16(); }},
      {"u32", 4, [](Reader& r) { r.read_u32(); }},
      {"u64", 8, [](Reader& r) { r.read_u64(); }},
  };
  // Only the first have bytes of this buffer are visible to each Reader, so the content never
  // matters, only the length.
  const std::string bytes = hex("00 00 01 02 03 04 05");
  for (const auto& c : cases) {
    // Every length from 0 up to width-1 is short. For example, u32 with 1 byte has to report 3
    // bytes needed.
    for (size_t have = 0; have < c.width; ++have) {
      Reader r(bytes.data(), have);
      try {
        c.read(r);
        ADD_FAILURE() << c.name << " with " << have << " bytes did not fail";
      } catch (const CodecError& e) {
        EXPECT_EQ(e, CodecError::unexpected_eof(c.width - have)) << c.name << " with " << have;
      }
      // remaining() still equals the bytes given, so the failed read did not advance the reader.
      EXPECT_EQ(r.remaining(), have) << c.name << " consumed bytes on failure";
    }
  }
}

// ---- byte strings and texts ------------------------------------------------

TEST(CodecReaders, BytesAndStrings) {
  {
    // The buffer holds an empty text (length 0), a 2-byte text C3 A9, a 1-byte FF read as raw
    // bytes, and then a loose 7A ('z') that no read touches.
    const std::string bytes = hex("00 00 00 00 00 00 00 02 C3 A9 00 00 00 01 FF 7A");
    Reader r(bytes);
    EXPECT_EQ(r.read_string(), "");
    EXPECT_EQ(r.read_string(), "\xC3\xA9");
    EXPECT_EQ(r.read_bytes(), "\xFF") << "read_bytes does not check UTF-8";
    EXPECT_EQ(r.rest(), "z");
  }
  {
    // A lone FF is never valid UTF-8, so read_string has to reject it even though the length
    // prefix is satisfied.
    const std::string bytes = hex("00 00 00 01 FF");
    Reader r(bytes);
    try {
      r.read_string();
      ADD_FAILURE() << "FF accepted as UTF-8";
    } catch (const CodecError& e) {
      EXPECT_EQ(e.kind(), CodecError::Kind::InvalidUtf8);
      EXPECT_EQ(e.text(), "invalid utf-8 in string field");
    }
  }
}

TEST(CodecReaders, StringLongerThanInputFailsAfterItsPrefix) {
  struct Case {
    const char* bytes;
    uint64_t needed;
    size_t remaining_after;
  };
  const Case cases[] = {
      {"00 00 00 05 61 62", 3, 2},           // the prefix is consumed, the 2 bytes are not
      {"00 00", 2, 2},                       // the prefix itself is short: nothing consumed
      {"FF FF FF FF 61", 0xFFFFFFFFull - 1, 1},  // a forged length is not allocated
  };
  for (const auto& c : cases) {
    // read_bytes and read_string must agree on the error and on what they consume for the same
    // input.
    for (bool as_text : {false, true}) {
      std::string bytes = hex(c.bytes);
      Reader r(bytes);
      AllocationProbe probe;
      try {
        if (as_text)
          r.read_string();
        else
          r.read_bytes();
        ADD_FAILURE() << c.bytes << " did not fail";
      } catch (const CodecError& e) {
        EXPECT_EQ(e, CodecError::unexpected_eof(c.needed)) << c.bytes;
      }
      EXPECT_EQ(r.remaining(), c.remaining_after) << c.bytes;
      // 4096 is far below the roughly 4 GiB that the forged prefix claims, so reserving from the
      // prefix would break this bound.
      EXPECT_LT(probe.largest(), 4096u) << c.bytes;
    }
  }
}

// ---- lists -----------------------------------------------------------------

// The same eight item bytes mean different numbers in the two list forms.
TEST(CodecLists, BigEndianAndLittleEndianItemForms) {
  // This is a count of 2 followed by the items 07 00 00 00 and 09 00 00 00. Read little-endian
  // they are 7 and 9. Read big-endian they are 0x07000000 = 117440512 and 0x09000000 = 150994944.
  const std::string bytes = hex("00 00 00 02 07 00 00 00 09 00 00 00");
  Reader le(bytes);
  EXPECT_EQ(le.read_vec_u32_le(), (std::vector<uint32_t>{7, 9}));
  EXPECT_TRUE(le.empty());
  Reader be(bytes);
  EXPECT_EQ(be.read_vec_u32(), (std::vector<uint32_t>{117440512, 150994944}));
  EXPECT_TRUE(be.empty());

  // Two little-endian u64 items, 08..01 giving 0x0102030405060708 and FE FF.. giving 0xFF..FE, and
  // then one loose byte 55 ('U').
  const std::string le64_bytes = hex("00 00 00 02 08 07 06 05 04 03 02 01 FE FF FF FF FF FF FF FF 55");
  Reader le64(le64_bytes);
  EXPECT_EQ(le64.read_vec_u64_le(), (std::vector<uint64_t>{0x0102030405060708ULL, 0xFFFFFFFFFFFFFFFEULL}));
  EXPECT_EQ(le64.rest(), "U");
}

// Covers values with the high bit set, the all-ones values and a 300-byte text whose length needs
// more than one prefix byte.
TEST(CodecLists, RoundTripThroughWriters) {
  const std::vector<uint32_t> nums = {0, 1, 0xFFFFFFFF, 0x80000000};
  const std::vector<uint64_t> wide = {0, 0xFFFFFFFFFFFFFFFFULL, 0x8000000000000001ULL};
  const std::vector<std::string> texts = {"", "a", "\xE2\x82\xAC", std::string(300, 'x')};
  std::string out;
  write_vec_u32(out, nums);
  write_vec_u32_le(out, nums);
  write_vec_u64_le(out, wide);
  write_vec_string(out, texts);
  // The wire carries no type tags, so the reads must come in the same order as the writes.
  Reader r(out);
  EXPECT_EQ(r.read_vec_u32(), nums);
  EXPECT_EQ(r.read_vec_u32_le(), nums);
  EXPECT_EQ(r.read_vec_u64_le(), wide);
  EXPECT_EQ(r.read_vec_string(), texts);
  EXPECT_TRUE(r.empty());
}

struct ListFailure {
  const char* name;
  std::function<void(Reader&)> read;
  const char* bytes;
  // The byte count unexpected_eof must report.
  uint64_t needed;
  size_t remaining_after;  // what a failed list read has consumed
};

// Big-endian lists fail on the first missing item, having consumed the items
// before it; raw little-endian lists check the whole length first and consume
// only their count.
TEST(CodecLists, FailuresReportMissingBytesAndConsumeAsDocumented) {
  // Big-endian example: count 2 and item 7 leave one byte 00 for the second item, which is 3
  // short, and that byte stays unread. Little-endian example: count 3 needs 12 item bytes but only
  // 8 follow, so 4 are missing and all 8 remain because only the count was taken. string_list_map
  // reads count 1 and key "k", then finds no 4-byte list count.
  const ListFailure cases[] = {
      {"vec_u32: count missing", [](Reader& r) { r.read_vec_u32(); }, "00 00 00", 1, 3},
      {"vec_u32: second item missing", [](Reader& r) { r.read_vec_u32(); }, "00 00 00 02 00 00 00 07", 4, 0},
      {"vec_u32: second item short", [](Reader& r) { r.read_vec_u32(); }, "00 00 00 02 00 00 00 07 00", 3, 1},
      {"vec_string: second text short", [](Reader& r) { r.read_vec_string(); },
       "00 00 00 02 00 00 00 01 61 00 00 00 03 62", 2, 1},
      {"string_set: count only", [](Reader& r) { r.read_string_set(); }, "00 00 00 01", 4, 0},
      {"string_list_map: list missing", [](Reader& r) { r.read_string_list_map(); },
       "00 00 00 01 00 00 00 01 6B", 4, 0},
      {"vec_u32_le: items short", [](Reader& r) { r.read_vec_u32_le(); },
       "00 00 00 03 01 00 00 00 02 00 00 00", 4, 8},
      {"vec_u64_le: items short", [](Reader& r) { r.read_vec_u64_le(); },
       "00 00 00 02 01 00 00 00 00 00 00 00 02", 7, 9},
      {"vec_u32_le: count missing", [](Reader& r) { r.read_vec_u32_le(); }, "00 00", 2, 2},
  };
  for (const auto& c : cases) {
    std::string bytes = hex(c.bytes);
    Reader r(bytes);
    try {
      c.read(r);
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const CodecError& e) {
      // debug() gives the variant and its fields, which shows which error came back when the
      // comparison fails.
      EXPECT_EQ(e, CodecError::unexpected_eof(c.needed)) << c.name << ": " << e.debug();
    }
    EXPECT_EQ(r.remaining(), c.remaining_after) << c.name;
  }
}

TEST(CodecLists, FailingItemErrorIsTheListError) {
  // Count 2, the text "a", then a 1-byte text C0. C0 is never a valid UTF-8 lead byte, so the
  // second item fails.
  const std::string bytes = hex("00 00 00 02 00 00 00 01 61 00 00 00 01 C0");
  Reader r(bytes);
  try {
    r.read_vec_string();
    ADD_FAILURE() << "invalid second text accepted";
  } catch (const CodecError& e) {
    // The item's error reaches the caller unchanged and is not wrapped in a list-level error.
    EXPECT_EQ(e, CodecError::invalid_utf8());
  }
}

// A count of 2^32 - 1 in front of a few bytes must fail with UnexpectedEof and
// must not reserve room for the declared count.
TEST(CodecLists, ForgedCountDoesNotReserveTheDeclaredSize) {
  struct Case {
    const char* name;
    std::function<void(Reader&)> read;
    uint64_t needed;
  };
  // After the forged count, 8 bytes remain. They hold two u32 items, or two empty texts, so the
  // third item is 4 bytes short. The little-endian lists check the whole length up front, so they
  // report 4 × 0xFFFFFFFF - 8 or 8 × 0xFFFFFFFF - 8 bytes missing.
  const Case cases[] = {
      {"vec_u32", [](Reader& r) { r.read_vec_u32(); }, 4},
      {"vec_i32", [](Reader& r) { r.read_vec_i32(); }, 4},
      {"vec_string", [](Reader& r) { r.read_vec_string(); }, 4},
      {"string_set", [](Reader& r) { r.read_string_set(); }, 4},
      {"vec_u32_le", [](Reader& r) { r.read_vec_u32_le(); }, 4 * 0xFFFFFFFFull - 8},
      {"vec_u64_le", [](Reader& r) { r.read_vec_u64_le(); }, 8 * 0xFFFFFFFFull - 8},
  };
  // For the text lists the 8 bytes are two empty texts.
  const std::string bytes = hex("FF FF FF FF 00 00 00 00 00 00 00 00");
  for (const auto& c : cases) {
    Reader r(bytes);
    AllocationProbe probe;
    try {
      c.read(r);
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const CodecError& e) {
      EXPECT_EQ(e, CodecError::unexpected_eof(c.needed)) << c.name << ": " << e.debug();
    }
    // Reserving room for 0xFFFFFFFF items would far exceed this bound.
    EXPECT_LT(probe.largest(), 4096u) << c.name << " reserved from the declared count";
  }
}

// A forged count in front of a large input reserves no more memory than the
// input's size, whatever the size of an item in memory (a text takes 4 bytes
// on the wire at least, but a std::string many more in memory).
TEST(CodecLists, ForgedCountReservesNoMoreThanTheInputsSize) {
  // 64 KiB of zeros. A vec_u32 reads it as 16384 zero items before the input ends.
  const std::string filler(size_t{1} << 16, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(Reader&)> read;
  };
  // string_list_map reads count 1 and an empty key, then meets a list count of 0xFFFFFFFF whose
  // first text length is also forged.
  const Case cases[] = {
      // the filler reads as items, then the input ends
      {"vec_u32", hex("FFFFFFFF") + filler, [](Reader& r) { r.read_vec_u32(); }},
      {"vec_i32", hex("FFFFFFFF") + filler, [](Reader& r) { r.read_vec_i32(); }},
      // the first text's length is forged too: not one text is read
      {"vec_string", hex("FFFFFFFF FFFFFFFF") + filler, [](Reader& r) { r.read_vec_string(); }},
      {"string_list_map", hex("00000001 00000000 FFFFFFFF FFFFFFFF") + filler,
       [](Reader& r) { r.read_string_list_map(); }},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    AllocationProbe probe;
    EXPECT_THROW(c.read(r), CodecError) << c.name;
    // Whatever size a std::string or an integer takes in memory, the largest allocation may not
    // exceed the input's byte count.
    EXPECT_LE(probe.largest(), c.bytes.size()) << c.name;
  }
}

// The set orders texts by raw bytes: 'B' is 0x42, before 'a' at 0x61 and 'b', and C3 A9 sorts
// last. The second "b" collapses, so 5 texts read become 4.
TEST(CodecLists, StringSetIsOrderedByBytesAndCollapsesRepeats) {
  // "b", "a", "b", "\xC3\xA9" (é sorts after every ASCII text), "B"
  const std::string bytes = hex(
      "00 00 00 05 00 00 00 01 62 00 00 00 01 61 00 00 00 01 62 00 00 00 02 C3 A9 00 00 00 01 42");
  Reader r(bytes);
  const std::set<std::string> s = r.read_string_set();
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.end()),
            (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
  EXPECT_TRUE(r.empty());
}

// The later "k" list ["z"] replaces ["x", "y"] whole rather than merging with it. The empty list
// under "a" is kept as an entry.
TEST(CodecLists, StringListMapRepeatedKeyReplacesEarlierList) {
  // {"k": ["x", "y"], "a": [], "k": ["z"]}
  const std::string bytes = hex("00 00 00 03"
               " 00 00 00 01 6B 00 00 00 02 00 00 00 01 78 00 00 00 01 79"
               " 00 00 00 01 61 00 00 00 00"
               " 00 00 00 01 6B 00 00 00 01 00 00 00 01 7A");
  Reader r(bytes);
  const auto m = r.read_string_list_map();
  const std::map<std::string, std::vector<std::string>> expected = {{"a", {}}, {"k", {"z"}}};
  EXPECT_EQ(m, expected);
  EXPECT_TRUE(r.empty());
}

// ---- CodecError ------------------------------------------------------------

TEST(CodecErrorForms, TextAndDebugOfEveryVariant) {
  struct Case {
    CodecError error;
    const char* text;
    const char* debug;
  };
  // unknown_enum_value prints hex in text() but decimal in debug(): 0x1000000000 is 2^36 =
  // 68719476736. unexpected_eof(UINT64_MAX) prints the full 64-bit number.
  const Case cases[] = {
      {CodecError::unexpected_eof(3), "unexpected end of input: needed 3 more bytes", "UnexpectedEof { needed: 3 }"},
      {CodecError::length_overflow(5, 2), "length prefix 5 exceeds remaining buffer (2 bytes)",
       "LengthOverflow { len: 5, remaining: 2 }"},
      {CodecError::invalid_utf8(), "invalid utf-8 in string field", "InvalidUtf8"},
      {CodecError::unknown_enum_value(255), "unknown enum value 0xff", "UnknownEnumValue(255)"},
      {CodecError::unknown_enum_value(0x1000000000ULL), "unknown enum value 0x1000000000",
       "UnknownEnumValue(68719476736)"},
      {CodecError::unknown_enum_value(0), "unknown enum value 0x0", "UnknownEnumValue(0)"},
      {CodecError::type_mismatch(1, "Int"), "StructValue field type mismatch for field index 1: schema = Int",
       "TypeMismatch { index: 1, expected: Int }"},
      {CodecError::unexpected_eof(UINT64_MAX), "unexpected end of input: needed 18446744073709551615 more bytes",
       "UnexpectedEof { needed: 18446744073709551615 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace vdr
