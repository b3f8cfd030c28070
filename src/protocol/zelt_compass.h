// The identity record a client presents on the platform's routing layer: a
// category (what kind of peer) and an identifier text.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/codec.h"

namespace vdr {

// Known categories; any 16-bit value is carried.
constexpr int16_t kCategorySampler = 0;
constexpr int16_t kCategorySoldier = 1;
constexpr int16_t kCategoryClient = 2;

struct ZeltCompassCategory {
  int16_t category = 0;
  std::string identify;  // UTF-8
};

// category (2 bytes), identify length (4 bytes), identify bytes.
inline std::string encode_identify(const ZeltCompassCategory& z) {
  std::string out;
  out.reserve(6 + z.identify.size());
  write_u16(out, static_cast<uint16_t>(z.category));
  write_string(out, z.identify);
  return out;
}

}  // namespace vdr
