// The keep-alive body: the sender's Unix time in seconds as a 32-bit
// little-endian integer (unlike the big-endian ring frame around it).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vdr {

constexpr size_t kKeepaliveSize = 4;

inline std::string encode_keepalive(int32_t utc_now) {
  std::string out(kKeepaliveSize, '\0');
  std::memcpy(out.data(), &utc_now, kKeepaliveSize);  // little-endian hosts only (see codec.h)
  return out;
}

// The time from the first 4 bytes, or nothing when fewer are present.
inline std::optional<int32_t> decode_keepalive(std::string_view body) {
  if (body.size() < kKeepaliveSize) return std::nullopt;
  int32_t v;
  std::memcpy(&v, body.data(), kKeepaliveSize);
  return v;
}

}  // namespace vdr
