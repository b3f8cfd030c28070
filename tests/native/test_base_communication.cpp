/*
 * Checks the wire layout of the BaseCommunication prefix and of TCComplete, which appends a 4-byte
 * signed field to it. The prefix holds a byte, a 4-byte and an 8-byte integer, two 4-byte signed
 * integers, then a 4-byte length and the UTF-8 text, all big-endian. Both readers are run on the
 * same truncated or malformed input, and the tests show how much of a TCComplete a failed decode
 * has already replaced.
 */
#include "protocol/base_communication.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::hex;

const BaseCommunication kSample{1, 1, 2, 0, 0, "ok"};
const char* const kSampleHex = "01 00000001 0000000000000002 00000000 00000000 00000002 6F6B";

std::string prefix(const BaseCommunication& b) {
  std::string out;
  write_base_communication(out, b);
  return out;
}

TEST(BaseCommunication, Layout) {
  EXPECT_EQ(prefix(BaseCommunication{}), std::string(25, '\0'));
  EXPECT_EQ(prefix(kSample), hex(kSampleHex));
  // Negative values go out in two's complement, so -1 becomes eight FF bytes and INT32_MIN becomes
  // 80000000. The text length counts bytes, so the two-byte é gives 2.
  EXPECT_EQ(prefix(BaseCommunication{255, 0xFFFFFFFFu, -1, -2, INT32_MIN, "\xc3\xa9"}),
            hex("FF FFFFFFFF FFFFFFFFFFFFFFFF FFFFFFFE 80000000 00000002 C3A9"));
  std::string out = "head";
  write_base_communication(out, kSample);
  EXPECT_EQ(out, "head" + hex(kSampleHex));  // appends
}

// Both readers stop right after the text and leave any further bytes in their Reader.
TEST(BaseCommunication, BothReadersRoundTrip) {
  const BaseCommunication b{255, 0xFFFFFFFFu, INT64_MIN, INT32_MIN, INT32_MAX, "error \xe2\x82\xac"};
  const std::string bytes = prefix(b) + "tail";
  Reader r1(bytes), r2(bytes);
  EXPECT_EQ(read_base_communication(r1), b);
  EXPECT_EQ(decode_base_communication(r2), b);
  EXPECT_EQ(r1.rest(), "tail");
  EXPECT_EQ(r2.rest(), "tail");
}

// One malformed input with the exact text each reader must give. The field-wise reader names the
// kind of field that failed, the whole reader names the message, and both keep the same detail.
struct ReadFailure {
  const char* name;
  std::string bytes;
  const char* field_wise;  // read_base_communication
  const char* whole;       // decode_base_communication
};

// The first n bytes of the 27-byte sample, used to stop inside a chosen field. For example, cut(6)
// holds the byte, the 4-byte field and one byte of the 8-byte field, so 7 more are needed.
std::string cut(size_t n) { return prefix(kSample).substr(0, n); }

TEST(BaseCommunication, ReadFailures) {
  // The byte counts follow the offsets: the 4-byte fields start at 1, 13 and 17, and the text
  // length at 21. A text length of 10 with 3 bytes behind it needs 7 more.
  const ReadFailure cases[] = {
      {"empty", "", "scalar decode: unexpected end of input: needed 1 more bytes",
       "BaseCommunication decode: unexpected end of input: needed 1 more bytes"},
      {"inside category", cut(3), "scalar decode: unexpected end of input: needed 2 more bytes",
       "BaseCommunication decode: unexpected end of input: needed 2 more bytes"},
      {"inside session_id", cut(6), "scalar decode: unexpected end of input: needed 7 more bytes",
       "BaseCommunication decode: unexpected end of input: needed 7 more bytes"},
      {"inside error_code", cut(20), "scalar decode: unexpected end of input: needed 1 more bytes",
       "BaseCommunication decode: unexpected end of input: needed 1 more bytes"},
      {"inside the text length", cut(23), "string decode: unexpected end of input: needed 2 more bytes",
       "BaseCommunication decode: unexpected end of input: needed 2 more bytes"},
      {"text shorter than its length", hex("01 00000001 0000000000000002 00000000 00000000 0000000A 616263"),
       "string decode: unexpected end of input: needed 7 more bytes",
       "BaseCommunication decode: unexpected end of input: needed 7 more bytes"},
      {"text not UTF-8", hex("01 00000001 0000000000000002 00000000 00000000 00000001 FF"),
       "string decode: invalid utf-8 in string field", "BaseCommunication decode: invalid utf-8 in string field"},
  };
  for (const auto& c : cases) {
    Reader r1(c.bytes), r2(c.bytes);
    try {
      read_base_communication(r1);
      ADD_FAILURE() << c.name;
    } catch (const MessageError& e) {
      EXPECT_EQ(e.text(), c.field_wise) << c.name;
    }
    try {
      decode_base_communication(r2);
      ADD_FAILURE() << c.name;
    } catch (const MessageError& e) {
      EXPECT_EQ(e.text(), c.whole) << c.name;
    }
  }
}

TEST(BaseCommunication, FieldReaders) {
  const std::string bytes = hex("FF FFFFFFFF 8000000000000000 00000002 C3A9");
  Reader r(bytes);
  EXPECT_EQ(decode_u8_field(r), 255);
  EXPECT_EQ(decode_u32_field(r), 0xFFFFFFFFu);
  EXPECT_EQ(decode_i64_field(r), INT64_MIN);
  EXPECT_EQ(decode_string_field(r), "\xc3\xa9");
  EXPECT_TRUE(r.empty());
  Reader three(hex("FFFFFF"));
  EXPECT_THROW(decode_i32_field(three), MessageError);
  EXPECT_EQ(three.remaining(), 3u);  // a failed fixed-width read consumes nothing
  EXPECT_EQ(decode_u8_field(three), 255);
}

TEST(TCComplete, Layout) {
  // With nothing set, the 25-byte prefix and the 4-byte field encode to 29 zero bytes.
  EXPECT_EQ(encode_tc_complete(TCComplete{}), std::string(29, '\0'));
  EXPECT_EQ(encode_tc_complete(TCComplete{kSample, 3}), hex(std::string(kSampleHex) + "00000003"));
}

TEST(TCComplete, DecodeReplacesAndIgnoresTrailingBytes) {
  TCComplete m{{9, 9, 9, 9, 9, "old"}, 7};
  // FFFFFFFD decodes to -3; the two bytes after it are never read and raise no error.
  decode_tc_complete(m, hex(std::string(kSampleHex) + "FFFFFFFD 0102"));
  EXPECT_EQ(m, (TCComplete{kSample, -3}));
}

TEST(TCComplete, FailureBeforeThePrefixEndsChangesNothing) {
  const TCComplete old{{9, 9, 9, 9, 9, "old"}, 7};
  TCComplete m = old;
  // 24 bytes end inside the text length, so the throw comes while the prefix is read and every old
  // field survives.
  EXPECT_THROW(decode_tc_complete(m, cut(24)), MessageError);
  EXPECT_EQ(m, old);
}

TEST(TCComplete, FailureAfterThePrefixKeepsTheNewPrefix) {
  TCComplete m{{9, 9, 9, 9, 9, "old"}, 7};
  try {
    decode_tc_complete(m, prefix(kSample) + "\x01");
    ADD_FAILURE();
  } catch (const MessageError& e) {
    // The failure in the trailing field carries the scalar reader's text, not a BaseCommunication
    // one. The prefix already decoded stays in m.
    EXPECT_EQ(e.text(), "scalar decode: unexpected end of input: needed 3 more bytes");
  }
  EXPECT_EQ(m.base, kSample);
  EXPECT_EQ(m.next_action, 7);
}

}  // namespace
}  // namespace vdr
