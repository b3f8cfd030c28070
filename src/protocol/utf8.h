// UTF-8 validation with the standard description of the first error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdr {

// Where and how a byte string stops being UTF-8. `error_len` is the length of
// the invalid sequence (1 to 3), or 0 when the input ends inside a sequence.
struct Utf8Error {
  size_t valid_up_to;
  uint8_t error_len;
  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string text() const;
};

// The first UTF-8 error of `s`, or nothing when `s` is valid UTF-8.
std::optional<Utf8Error> utf8_check(std::string_view s);

inline bool utf8_valid(std::string_view s) {
  // Fast path: pure ASCII, eight bytes at a time.
  size_t i = 0;
  const size_t n = s.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return !utf8_check(s.substr(i)).has_value();
  return true;
}

}  // namespace vdr
