/*
 * Checks the UTF-8 validator from protocol/utf8.h against a table of hex-encoded byte strings,
 * each paired with the exact text of its first error or nullptr when valid. utf8_check yields an
 * optional error that carries text(), valid_up_to and error_len, while utf8_valid returns only a
 * bool. One test compares the error texts, one checks that ASCII padding shifts the reported
 * position by the padding length, and one checks that both functions agree.
 */
#include "protocol/utf8.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::hex;

// Each case is decoded from hex by vdr_test::hex before use, so an empty string gives zero input
// bytes.
struct Utf8Case {
  const char* name;
  const char* bytes;  // hex
  // The description of the first error, or nullptr for valid UTF-8.
  const char* error;
};

// Valid inputs come first, then invalid sequences, then truncated ones; the tests run over every
// entry.
const Utf8Case kCases[] = {
    {"empty", "", nullptr},
    {"ascii", "61 62 63", nullptr},
    {"2-byte", "C3 A9", nullptr},
    {"3-byte", "E2 82 AC", nullptr},
    {"4-byte", "F0 9D 84 9E", nullptr},
    {"last before surrogates U+D7FF", "ED 9F BF", nullptr},
    {"first after surrogates U+E000", "EE 80 80", nullptr},
    {"highest code point U+10FFFF", "F4 8F BF BF", nullptr},
    {"smallest 3-byte U+0800", "E0 A0 80", nullptr},
    {"smallest 4-byte U+10000", "F0 90 80 80", nullptr},

    {"lone continuation", "80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"byte FF", "61 FF", "invalid utf-8 sequence of 1 bytes from index 1"},
    {"2-byte with bad continuation", "61 62 C3 28", "invalid utf-8 sequence of 1 bytes from index 2"},
    {"overlong 2-byte C0", "C0 80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"overlong 2-byte C1", "C1 BF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"overlong 3-byte", "E0 9F BF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"overlong 4-byte", "F0 8F BF BF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"surrogate U+D800", "ED A0 80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"surrogate U+DFFF", "ED BF BF", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"above U+10FFFF", "F4 90 80 80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"lead byte F5", "F5 80 80 80", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"3-byte, third byte bad", "C3 A9 E2 82 28", "invalid utf-8 sequence of 2 bytes from index 2"},
    {"4-byte, third byte bad", "F0 9D 28 9E", "invalid utf-8 sequence of 2 bytes from index 0"},
    {"4-byte, fourth byte bad", "F0 9D 84 28", "invalid utf-8 sequence of 3 bytes from index 0"},
    {"second error not reported", "80 FF", "invalid utf-8 sequence of 1 bytes from index 0"},

    {"truncated 2-byte", "C3", "incomplete utf-8 byte sequence from index 0"},
    {"truncated 3-byte", "61 E2 82", "incomplete utf-8 byte sequence from index 1"},
    {"truncated 4-byte after one", "F0", "incomplete utf-8 byte sequence from index 0"},
    {"truncated 4-byte after three", "C3 A9 F0 9D 84", "incomplete utf-8 byte sequence from index 2"},
    // A prefix that is already wrong is invalid, not incomplete.
    {"bad second byte at the end", "F0 28", "invalid utf-8 sequence of 1 bytes from index 0"},
    {"surrogate prefix at the end", "ED A0", "invalid utf-8 sequence of 1 bytes from index 0"},
};

// Collapses the check result to its text, or nullopt when valid, so it compares directly with a
// table entry.
std::optional<std::string> describe(std::string_view s) {
  if (auto e = utf8_check(s)) return e->text();
  return std::nullopt;
}

TEST(Utf8, FirstErrorDescription) {
  for (const auto& c : kCases) {
    const auto got = describe(hex(c.bytes));
    if (c.error)
      EXPECT_EQ(got, std::optional<std::string>(c.error)) << c.name;
    else
      EXPECT_EQ(got, std::nullopt) << c.name;
  }
}

// utf8_valid takes an ASCII fast path eight bytes at a time; ASCII padding
// of every alignment in front must neither hide an error nor invent one, and
// shifts the reported index by its length.
TEST(Utf8, AsciiPrefixOfAnyLengthShiftsTheIndex) {
  for (const auto& c : kCases) {
    const std::string bytes = hex(c.bytes);
    const auto plain = utf8_check(bytes);
    // The pads 7, 8 and 9 put the case just before, on and just after an eight-byte boundary; 16
    // and 23 push it past two chunks.
    for (size_t pad : {1, 7, 8, 9, 16, 23}) {
      const std::string padded = std::string(pad, 'a') + bytes + (plain ? "" : "tail ascii");
      const auto e = utf8_check(padded);
      EXPECT_EQ(utf8_valid(padded), !e.has_value()) << c.name << " pad " << pad;
      // ASSERT ends the test on a mismatch, before plain is dereferenced below while it could be
      // empty.
      ASSERT_EQ(e.has_value(), plain.has_value()) << c.name << " pad " << pad;
      if (e) {
        // For example, a plain valid_up_to of 1 with pad 9 must become 10.
        EXPECT_EQ(e->valid_up_to, plain->valid_up_to + pad) << c.name << " pad " << pad;
        // Trailing ASCII turns "incomplete" into an invalid sequence.
        if (plain->error_len != 0) {
          EXPECT_EQ(e->error_len, plain->error_len) << c.name;
        }
      }
    }
  }
}

TEST(Utf8, ValidAgreesWithCheck) {
  for (const auto& c : kCases) {
    const std::string bytes = hex(c.bytes);
    // A nullptr error in the table means the bytes must be accepted.
    EXPECT_EQ(utf8_valid(bytes), c.error == nullptr) << c.name;
  }
  // 1000 bytes is 125 full eight-byte chunks, so the trailing 0x80 comes right after the last full
  // chunk.
  EXPECT_TRUE(utf8_valid(std::string(1000, 'z')));
  EXPECT_FALSE(utf8_valid(std::string(1000, 'z') + "\x80"));
}

}  // namespace
}  // namespace vdr
