/*
 * Checks SipHash-2-4 and SipHash-1-3 against fixed expected values, and checks that the streaming
 * SipHasher13 gives the one-shot result however its input is split. It then tests StructValueKey,
 * which is hashed with SipHash-1-3: its defaults, the exact byte layout fed to the hash, its total
 * order, and its use as an unordered_set key. Messages are the bytes 0, 1, .., n-1 from
 * first_bytes. The keyed tests use the key whose bytes run from 00 to 0f.
 */
#include "protocol/siphash.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "protocol/struct_value_key.h"
#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::hex;

// Returns n bytes counting up from 0; n stays below 256 here, so no byte wraps.
std::string first_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// The key 00 01 .. 0f of the published vectors.
constexpr uint64_t kK0 = 0x0706050403020100ULL, kK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, PublishedSipHash24Vectors) {
  // The reference implementation's vectors for messages 00 01 .. (n-1).
  EXPECT_EQ(siphash24(kK0, kK1, first_bytes(0)), 0x726fdb47dd0e0e31ULL);
  // Lengths 7, 8, 15 and 63 cover less than one 8-byte block, exactly one block, one block plus a
  // 7-byte tail, and several blocks plus a tail.
  EXPECT_EQ(siphash24(kK0, kK1, first_bytes(7)), 0xab0200f58b01d137ULL);
  EXPECT_EQ(siphash24(kK0, kK1, first_bytes(8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(siphash24(kK0, kK1, first_bytes(15)), 0xa129ca6149be45e5ULL);  // the paper's example
  EXPECT_EQ(siphash24(kK0, kK1, first_bytes(63)), 0x958a324ceb064572ULL);
}

// SipHash-1-3 values from the pure-Python reference in tests/helpers/siphash.py,
// which the Python suite checks against CPython's own siphash13 string hash.
TEST(SipHash, SipHash13ZeroKey) {
  const uint64_t want[] = {0xd1fba762150c532cULL, 0x68a914128e01e473ULL, 0x010bac45c41e3669ULL,
                           0x4d4c9a4a8ef6e0adULL, 0x7cc43f98813e4dbdULL, 0x5abe2169dff36275ULL,
                           0xe3c25f87624f1cdbULL, 0x2f098ab0c751325aULL, 0xead411e67ebe2eeaULL,
                           0x75927f9d95124362ULL, 0xaf9f77a65ab51a1dULL, 0xfe64ce8b6617fcffULL,
                           0xa6baf4fb0f9fe1c2ULL, 0xa0cf3211850f8e0dULL, 0x7f86049379fbfe67ULL,
                           0xf30eb725bb91c9eaULL, 0x8972188433a5c5b7ULL};
  // Seventeen lengths, 0 to 16, cover the empty input and both the 8- and 16-byte block
  // boundaries.
  for (size_t n = 0; n < std::size(want); ++n) EXPECT_EQ(siphash13(0, 0, first_bytes(n)), want[n]) << n;
}

TEST(SipHash, SipHash13WithKey) {
  EXPECT_EQ(siphash13(kK0, kK1, first_bytes(0)), 0xabac0158050fc4dcULL);
  EXPECT_EQ(siphash13(kK0, kK1, first_bytes(7)), 0xd3927d989bb11140ULL);
  EXPECT_EQ(siphash13(kK0, kK1, first_bytes(8)), 0x369095118d299a8eULL);
  EXPECT_EQ(siphash13(kK0, kK1, first_bytes(15)), 0xd320d86d2a519956ULL);
  EXPECT_EQ(siphash13(kK0, kK1, first_bytes(63)), 0x9d199062b7bbb3a8ULL);
}

TEST(SipHash, StreamingEqualsOneShotWhateverTheCuts) {
  const std::string msg = first_bytes(40);
  const uint64_t whole = siphash13(0, 0, msg);
  // a runs over every cut point and b over every third point from a, so the three writes include
  // empty pieces and pieces that straddle 8-byte blocks.
  for (size_t a = 0; a <= msg.size(); ++a)
    for (size_t b = a; b <= msg.size(); b += 3) {
      SipHasher13 h(0, 0);
      h.write(msg.substr(0, a));
      h.write(msg.substr(a, b - a));
      h.write(msg.substr(b));
      ASSERT_EQ(h.finish(), whole) << a << " " << b;
    }
}

// The default namespace is 0xFFFF, not 0, so a default key differs from one with namespace 0.
TEST(StructValueKey, Defaults) {
  StructValueKey k;
  EXPECT_EQ(k.ns, 0xFFFF);
  EXPECT_EQ(k.meta_id, 0u);
  EXPECT_EQ(k.granularity, 0u);
  EXPECT_TRUE(k.market.empty());
  EXPECT_TRUE(k.code.empty());
}

TEST(StructValueKey, HashOfTheStatedLayout) {
  StructValueKey k{1, 2, "SH", "600000", 60};
  // ns is 2 little-endian bytes and meta_id is 4. Market and code each take an 8-byte
  // little-endian length followed by their bytes, and granularity ends it with 4. For this key
  // that is 1, 2, length 2 with "SH", length 6 with "600000", and 60 as 3c.
  const std::string layout = hex(
      "0100 02000000 0200000000000000 5348 0600000000000000 363030303030 3c000000");
  EXPECT_EQ(struct_value_key_hash(k), siphash13(0, 0, layout));
  // Values from the pure-Python reference (signed there; unsigned here).
  EXPECT_EQ(static_cast<int64_t>(struct_value_key_hash(k)), 5143110270886937252LL);
  EXPECT_EQ(static_cast<int64_t>(struct_value_key_hash(StructValueKey{})), 8776590119444628871LL);
}

TEST(StructValueKey, FieldsMoveTheBoundaryOfTheHashedBytes) {
  // Lengths are hashed, so moving a byte from market to code changes the hash.
  StructValueKey a{0, 0, "AB", "C", 0}, b{0, 0, "A", "BC", 0};
  EXPECT_NE(a, b);
  EXPECT_NE(struct_value_key_hash(a), struct_value_key_hash(b));
}

TEST(StructValueKey, TotalOrder) {
  using K = StructValueKey;
  // Each key orders strictly before the next.
  const K chain[] = {
      {0, 9, "\xff", "\xff", 9},  // ns decides first
      {1, 0, "Z", "Z", 9},
      {1, 1, "", "", 0},
      {1, 1, "A", "Z", 9},   // market "A" before "AB" (a prefix first)
      {1, 1, "AB", "", 0},
      {1, 1, "AB", "", 1},
      {1, 1, "B", "", 0},
      {1, 1, "\x7f", "", 0},
      {1, 1, "\x80", "", 0},  // bytes compare unsigned
      {1, 1, "\xff", "", 0},
      {1, 0x80000000u, "", "", 0},  // meta_id unsigned
      {0xFFFF, 0, "", "", 0},
  };
  // Each neighbouring pair is checked in both directions, so neighbours that compared equal would
  // fail as well.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(chain[i], chain[i + 1]) << i;
    EXPECT_FALSE(chain[i + 1] < chain[i]) << i;
  }
  std::map<K, int> m;
  // Inserting in reverse and reading the map back in index order shows the chain order also holds
  // between non-neighbours.
  for (size_t i = std::size(chain); i-- > 0;) m.emplace(chain[i], static_cast<int>(i));
  int want = 0;
  for (const auto& [k, v] : m) EXPECT_EQ(v, want++);
  // Identical keys compare equal under the three-way operator, whose result type is
  // std::strong_ordering.
  EXPECT_EQ((K{1, 1, "AB", "", 1} <=> K{1, 1, "AB", "", 1}), std::strong_ordering::equal);
}

TEST(StructValueKey, UnorderedSetUsesTheHash) {
  std::unordered_set<StructValueKey, StructValueKeyHash> s;
  s.insert(StructValueKey{1, 2, "SH", "600000", 60});
  s.insert(StructValueKey{1, 2, "SH", "600000", 60});
  s.insert(StructValueKey{1, 2, "SH", "600001", 60});
  // The first two inserts are equal keys and collapse into one; the third differs only in its
  // code.
  EXPECT_EQ(s.size(), 2u);
}

}  // namespace
}  // namespace vdr
