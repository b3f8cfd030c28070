/*
 * Tests the frame envelope: an 8-byte prefix holding the magic 0x75F4C465 and a big-endian
 * total_len, then an 8-byte header and the body, with total_len counting header plus body.
 * encode_frame and decode_frame handle whole frames, encode_frame_header and decode_frame_header
 * handle the 8 header bytes alone, and peek_frame_len reads only the prefix. That lets a stream
 * reader learn a frame's size before the rest of it arrives. Failures surface as FrameError, and
 * the tests pin its kind, payload, text and debug forms.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include "protocol/codec.h"
#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::hex;

TEST(FrameEncode, EmptyBodyIsSixteenBytes) {
  // The header packs as one byte, a big-endian 4-byte field, one byte and a big-endian 2-byte
  // field, so {4, 1, 0, 0x6001} becomes 04 00000001 00 6001, and total_len is 8, the header alone.
  const FrameHeader h{4, 1, 0, 0x6001};
  EXPECT_EQ(encode_frame(h, ""), hex("75 F4 C4 65 00 00 00 08 04 00 00 00 01 00 60 01"));
}

// Every header field at values with the high bit set, so a swapped, signed or
// truncated field shows.
TEST(FrameEncode, HeaderFieldsAndBodyInOrder) {
  const FrameHeader h{0xFF, 0xDEADBEEF, 0x80, 0xFFFE};
  // total_len 0x0B is the 8 header bytes plus the 3 body bytes.
  const std::string wire = hex("75 F4 C4 65 00 00 00 0B FF DE AD BE EF 80 FF FE 78 79 7A");
  EXPECT_EQ(encode_frame(h, "xyz"), wire);

  const Frame f = decode_frame(wire);
  EXPECT_EQ(f.header, h);
  EXPECT_EQ(f.body, "xyz");

  // encode_frame_header appends to out instead of replacing it, and writes neither magic nor
  // total_len.
  std::string out = "!";
  encode_frame_header(out, h);
  EXPECT_EQ(out, "!" + hex("FF DE AD BE EF 80 FF FE"));
}

TEST(FrameEncode, RefusesABodyWhoseLengthDoesNotFitTotalLen) {
  // total_len = body + 8 must fit in 32 bits. The size is refused before the
  // body is read, so a view that only claims that length is enough.
  static const char dummy = 0;
  // 0xFFFFFFF8 + 8 is 2^32, one past the largest total_len, so 0xFFFFFFF7 is the biggest body that
  // still fits.
  EXPECT_THROW(encode_frame(FrameHeader{}, std::string_view(&dummy, 0xFFFFFFF8)), LengthTooLarge);
}

TEST(FrameDecode, EmptyBodyAndTrailingBytes) {
  const Frame empty = decode_frame(hex("75 F4 C4 65 00 00 00 08 04 00 00 00 01 00 60 01"));
  EXPECT_EQ(empty.header, (FrameHeader{4, 1, 0, 0x6001}));
  EXPECT_EQ(empty.body, "");

  // Bytes after the frame's end are not part of its body.
  const Frame f = decode_frame(hex("75 F4 C4 65 00 00 00 0A 04 00 00 00 02 00 00 07 41 42 43 44"));
  EXPECT_EQ(f.header, (FrameHeader{4, 2, 0, 7}));
  EXPECT_EQ(f.body, "AB");
}

// One expected decode failure: bytes is hex text for vdr_test::hex, and text and debug are the two
// renderings the error must give.
struct DecodeFailure {
  const char* name;
  const char* bytes;
  FrameError error;
  const char* text;
  const char* debug;
};

// The checks run in a fixed order: length of the prefix, magic, total_len,
// body. Cases that also break a later check pin that order.
TEST(FrameDecode, FailuresInTheirOrder) {
  // With 7 bytes the magic is never looked at, and total_len 7 wins over the missing body. For a
  // short body, got counts the bytes after the prefix, so total_len 8 with nothing after it is
  // ShortBody, not a header error. The 0xFFFFFFFF case shows that want does not wrap. The magic
  // prints as 8 lowercase hex digits in text and as decimal in debug.
  const DecodeFailure cases[] = {
      {"no bytes", "", FrameError::short_envelope(), "envelope too short (need 8 bytes)", "ShortEnvelope"},
      {"7 bytes with a bad magic", "12 34 56 78 00 00 00", FrameError::short_envelope(),
       "envelope too short (need 8 bytes)", "ShortEnvelope"},
      {"bad magic", "12 34 56 78 00 00 00 00", FrameError::bad_magic(0x12345678),
       "bad magic 0x12345678 (expected 0x75f4c465)", "BadMagic(305419896)"},
      {"bad magic, zero padded", "00 00 0A BC 00 00 00 08 00 00 00 00 00 00 00 00", FrameError::bad_magic(0xABC),
       "bad magic 0x00000abc (expected 0x75f4c465)", "BadMagic(2748)"},
      {"total_len 7", "75 F4 C4 65 00 00 00 07 04 00 00 00 01 00 60", FrameError::total_len_too_small(7),
       "total_len 7 is smaller than header length (8)", "TotalLenTooSmall(7)"},
      {"total_len 0", "75 F4 C4 65 00 00 00 00", FrameError::total_len_too_small(0),
       "total_len 0 is smaller than header length (8)", "TotalLenTooSmall(0)"},
      {"total_len 7 and no bytes after it", "75 F4 C4 65 00 00 00 07", FrameError::total_len_too_small(7),
       "total_len 7 is smaller than header length (8)", "TotalLenTooSmall(7)"},
      {"total_len 100 with 20 bytes after it",
       "75 F4 C4 65 00 00 00 64 04 00 00 00 01 00 60 01 00 00 00 00 00 00 00 00 00 00 00 00",
       FrameError::short_body(100, 20), "incomplete body: need 100 bytes, got 20",
       "ShortBody { want: 100, got: 20 }"},
      {"header missing", "75 F4 C4 65 00 00 00 08", FrameError::short_body(8, 0), "incomplete body: need 8 bytes, got 0",
       "ShortBody { want: 8, got: 0 }"},
      {"largest total_len", "75 F4 C4 65 FF FF FF FF 04 00 00 00 01 00 60 01",
       FrameError::short_body(4294967295, 8), "incomplete body: need 4294967295 bytes, got 8",
       "ShortBody { want: 4294967295, got: 8 }"},
  };
  // A case that decodes counts as a failure; any exception other than FrameError escapes and fails
  // the test.
  for (const auto& c : cases) {
    try {
      decode_frame(hex(c.bytes));
      ADD_FAILURE() << c.name << " decoded";
    } catch (const FrameError& e) {
      EXPECT_EQ(e, c.error) << c.name << ": " << e.debug();
      EXPECT_EQ(e.text(), c.text) << c.name;
      EXPECT_EQ(e.debug(), c.debug) << c.name;
    }
  }
}

TEST(FrameDecode, ErrorAccessors) {
  EXPECT_EQ(FrameError::bad_magic(0x12345678).magic(), 0x12345678u);
  EXPECT_EQ(FrameError::total_len_too_small(7).total_len(), 7u);
  // Each factory's argument comes back from its accessor, and short_body keeps want and got apart.
  const FrameError body = FrameError::short_body(100, 20);
  EXPECT_EQ(body.kind(), FrameError::Kind::ShortBody);
  EXPECT_EQ(body.want(), 100u);
  EXPECT_EQ(body.got(), 20u);
}

TEST(FrameHeaderDecode, NeedsEightBytes) {
  // Only the first 8 bytes are read, so the trailing FF is ignored; 00 00 01 00 is 256.
  EXPECT_EQ(decode_frame_header(hex("04 00 00 01 00 02 60 01 FF")), (FrameHeader{4, 256, 2, 0x6001}));
  try {
    decode_frame_header(hex("04 00 00 01 00 02 60"));
    ADD_FAILURE() << "7 header bytes decoded";
  } catch (const FrameError& e) {
    // Seven bytes give ShortHeader here, a kind separate from the envelope's ShortEnvelope.
    EXPECT_EQ(e.kind(), FrameError::Kind::ShortHeader);
    EXPECT_EQ(e.text(), "header too short (need 8 bytes)");
    EXPECT_EQ(e.debug(), "ShortHeader");
  }
}

TEST(FramePeek, NeedsEightBytesEvenWithABadMagic) {
  const std::string bad = hex("12 34 56 78 00 00 00 08");
  // Below 8 bytes peek returns nullopt, meaning more data is needed, before it checks the magic,
  // so a partial bad prefix is not yet an error.
  for (size_t n = 0; n < 8; ++n) EXPECT_EQ(peek_frame_len(std::string_view(bad).substr(0, n)), std::nullopt) << n;
  try {
    // With all 8 bytes present, the bad magic throws instead of returning.
    peek_frame_len(bad);
    ADD_FAILURE() << "bad magic peeked";
  } catch (const FrameError& e) {
    EXPECT_EQ(e.debug(), "BadMagic(305419896)");
  }
}

TEST(FramePeek, ReportsTotalLenAndFrameSizeWithoutOverflow) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"75 F4 C4 65 00 00 00 08", 8},
      {"75 F4 C4 65 00 00 00 00", 0},  // not compared with 8 here
      {"75 F4 C4 65 FF FF FF FF", 4294967295},
      {"75 F4 C4 65 00 01 00 00 EE", 65536},
  };
  // frame_size is total_len + 8 with no wrap: 0xFFFFFFFF gives 4294967303, where 32-bit arithmetic
  // would give 7. total_len 0 still yields frame_size 8 because peek does not check the minimum,
  // and the EE byte after the prefix is not read.
  for (const auto& [bytes, total_len] : cases) {
    const auto len = peek_frame_len(hex(bytes));
    ASSERT_TRUE(len.has_value()) << bytes;
    EXPECT_EQ(len->total_len, total_len) << bytes;
    EXPECT_EQ(len->frame_size, total_len + 8) << bytes;
  }
}

// A stream of two frames: the peeked size of the first locates the second.
TEST(FramePeek, CutsFramesOutOfAStream) {
  const std::string first = hex("75 F4 C4 65 00 00 00 0B 04 00 00 00 01 00 00 05 61 62 63");
  const std::string second = hex("75 F4 C4 65 00 00 00 08 04 00 00 00 02 00 00 06");
  const std::string stream = first + second;

  const auto len = peek_frame_len(stream);
  ASSERT_TRUE(len.has_value());
  // 11 + 8 = 19, exactly the first frame's bytes.
  ASSERT_EQ(len->frame_size, first.size());
  // decode_frame takes only the first frame, though the stream holds two.
  const Frame a = decode_frame(stream);
  EXPECT_EQ(a.header, (FrameHeader{4, 1, 0, 5}));
  EXPECT_EQ(a.body, "abc");

  // Skipping frame_size bytes lands on the second frame's magic.
  const std::string_view rest = std::string_view(stream).substr(len->frame_size);
  const auto len2 = peek_frame_len(rest);
  ASSERT_TRUE(len2.has_value());
  EXPECT_EQ(len2->frame_size, rest.size());
  const Frame b = decode_frame(rest);
  EXPECT_EQ(b.header, (FrameHeader{4, 2, 0, 6}));
  EXPECT_EQ(b.body, "");
}

}  // namespace
}  // namespace vdr
