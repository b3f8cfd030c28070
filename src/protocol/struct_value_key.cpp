/*
 * Hashes a key with SipHash-1-3 over its fields in declaration order; each text follows its 8-byte
 * length, so ("ab","c") and ("a","bc") differ.
 */
#include "protocol/struct_value_key.h"

#include "protocol/siphash.h"

namespace vdr {

uint64_t struct_value_key_hash(const StructValueKey& k) {
  SipHasher13 h(0, 0);
  h.write_le(k.ns, 2);
  h.write_le(k.meta_id, 4);
  h.write_le(k.market.size(), 8);
  h.write(k.market);
  h.write_le(k.code.size(), 8);
  h.write(k.code);
  h.write_le(k.granularity, 4);
  return h.finish();
}

}  // namespace vdr
