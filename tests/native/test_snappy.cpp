#include "protocol/snappy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Snappy, RoundTrip) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i % 37) + " of the ring;";
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one byte", "a"},
      {"all byte values", all_bytes},
      {"repetitive text", text},
      {"incompressible", random_bytes(100000, 7)},
      // The best ratio the format allows; a guard against forged lengths
      // must still accept it.
      {"1 MiB of zeros", std::string(1 << 20, '\0')},
  };
  for (const auto& [name, input] : cases) {
    const std::string packed = snappy_compress(input);
    EXPECT_EQ(snappy_decompress(packed), input) << name;
  }
  EXPECT_LT(snappy_compress(text).size(), text.size() / 4);
}

// Blocks built by hand: a varint length, then literal and copy elements.
TEST(Snappy, DecompressesHandBuiltRawBlocks) {
  const std::pair<const char*, std::string> ok[] = {
      {"00", ""},                                   // the empty block
      {"05 10 68 65 6C 6C 6F", "hello"},            // literal of 5
      {"0C 0C 61 62 63 64 11 04", "abcdabcdabcd"},  // literal of 4, copy of 8 from offset 4
      {"06 00 61 05 01", "aaaaaa"},                 // overlapping copy of 5 from offset 1
      {"08 04 61 62 16 02 00", "abababab"},         // copy of 6 with a 2-byte offset
  };
  for (const auto& [block, expected] : ok) EXPECT_EQ(snappy_decompress(hex(block)), expected) << block;
  EXPECT_EQ(snappy_compress(""), hex("00"));
}

TEST(Snappy, RefusesBadInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"no bytes at all", ""},
      {"unterminated length varint", "FF FF FF FF FF FF"},
      {"declared longer than the data", "0A 10 68 65 6C 6C 6F"},
      {"declared shorter than the data", "03 10 68 65 6C 6C 6F"},
      {"literal past the end of input", "05 10 68 65"},
      {"copy before any output", "04 01 05"},
      {"copy offset beyond output", "0A 04 61 62 11 05"},
      {"copy offset zero", "0A 04 61 62 11 00"},
  };
  for (const auto& [name, block] : cases) EXPECT_THROW(snappy_decompress(hex(block)), SnappyError) << name;
}

// A length header of 2^32 - 1 in front of a few bytes cannot be real; it must
// be refused without allocating the declared size.
TEST(Snappy, ForgedHugeLengthRefusedBeforeAllocation) {
  const std::string block = hex("FF FF FF FF 0F 10 68 65 6C 6C 6F");
  AllocationProbe probe;
  try {
    snappy_decompress(block);
    ADD_FAILURE() << "forged length accepted";
  } catch (const SnappyError& e) {
    EXPECT_FALSE(e.text().empty());
  }
  EXPECT_LT(probe.largest(), size_t{1} << 20);
}

TEST(Snappy, RefusesInputTooLargeForTheBlockFormat) {
  // The size is refused before a byte is read; the view's bytes are never touched.
  static const char dummy = 0;
  EXPECT_THROW(snappy_compress(std::string_view(&dummy, size_t{1} << 32)), SnappyError);
}

TEST(Snappy, ErrorDebugFormQuotesTheText) {
  EXPECT_EQ(SnappyError("corrupt input").debug(), "SnappyError(\"corrupt input\")");
  EXPECT_EQ(SnappyError("a\"b\\c").debug(), "SnappyError(\"a\\\"b\\\\c\")");
}

}  // namespace
}  // namespace vdr
