// The task key of the parallel scheduler: the five fields that name one
// stream of records. Plain value type for the routing maps: equality, the
// total order (ns, meta_id, market bytes, code bytes, granularity; unsigned
// throughout, a prefix first) and the process-independent hash.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vdr {

struct StructValueKey {
  // Declaration order is the order of comparison, hashing and display.
  uint16_t ns = 0xFFFF;
  uint32_t meta_id = 0;
  std::string market;  // raw bytes in a Python key; UTF-8 text in a routing key
  std::string code;
  uint32_t granularity = 0;

  friend bool operator==(const StructValueKey&, const StructValueKey&) = default;
  // std::string compares through char_traits<char>, i.e. by unsigned byte.
  friend std::strong_ordering operator<=>(const StructValueKey&, const StructValueKey&) = default;
};

// SipHash-1-3 under the all-zero key of the byte string: ns (2 bytes LE),
// meta_id (4 LE), len(market) (8 LE), market, len(code) (8 LE), code,
// granularity (4 LE). The same in every process.
uint64_t struct_value_key_hash(const StructValueKey& k);

// For unordered containers.
struct StructValueKeyHash {
  size_t operator()(const StructValueKey& k) const { return static_cast<size_t>(struct_value_key_hash(k)); }
};

}  // namespace vdr
