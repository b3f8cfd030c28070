/*
 * One-shot SipHash helpers: each feeds the whole input to a fresh streaming hasher and finishes
 * it.
 */
#include "protocol/siphash.h"

namespace vdr {

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data) {
  SipHasher13 h(k0, k1);
  h.write(data);
  return h.finish();
}

uint64_t siphash24(uint64_t k0, uint64_t k1, std::string_view data) {
  SipHasher24 h(k0, k1);
  h.write(data);
  return h.finish();
}

}  // namespace vdr
