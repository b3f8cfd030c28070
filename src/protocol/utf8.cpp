/*
 * Finds the first place a byte string stops being UTF-8 and describes it. utf8_check reads one
 * sequence per step: a byte below 0x80 stands alone, otherwise the first byte fixes a width of 2,
 * 3 or 4 and each following byte is checked in turn. The reported length counts only the bytes
 * that still formed a valid prefix, and input that ends inside a sequence is reported with length
 * 0.
 */
#include "protocol/utf8.h"

namespace vdr {

std::string Utf8Error::text() const {
  if (error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
         std::to_string(valid_up_to);
}

namespace {
bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

std::optional<Utf8Error> utf8_check(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const size_t start = i;
    const unsigned char first = p[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    auto fail = [&](uint8_t len) { return Utf8Error{start, len}; };
    // The width of the sequence the first byte announces (0 for a byte that
    // cannot start one).
    int width = 0;
    if (first >= 0xC2 && first <= 0xDF)
      width = 2;
    else if (first >= 0xE0 && first <= 0xEF)
      width = 3;
    else if (first >= 0xF0 && first <= 0xF4)
      width = 4;
    if (width == 0) return fail(1);
    if (i + 1 >= n) return fail(0);
    const unsigned char second = p[i + 1];
    if (width == 2) {
      if (!is_cont(second)) return fail(1);
      i += 2;
      continue;
    }
    bool second_ok;
    if (width == 3) {
      // The narrowed second-byte ranges after E0, ED, F0 and F4 reject overlong forms, surrogates
      // and values above U+10FFFF; a bad second byte is a 1-byte error.
      second_ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) ||
                  (first >= 0xE1 && first <= 0xEC && is_cont(second)) ||
                  (first == 0xED && second >= 0x80 && second <= 0x9F) ||
                  (first >= 0xEE && is_cont(second));
    } else {
      second_ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) ||
                  (first >= 0xF1 && first <= 0xF3 && is_cont(second)) ||
                  (first == 0xF4 && second >= 0x80 && second <= 0x8F);
    }
    if (!second_ok) return fail(1);
    if (i + 2 >= n) return fail(0);
    // Example: E2 82 41 passes the first two checks, then 41 is no continuation, giving error_len
    // 2 at start; E2 82 at the very end gives error_len 0.
    if (!is_cont(p[i + 2])) return fail(2);
    if (width == 3) {
      i += 3;
      continue;
    }
    if (i + 3 >= n) return fail(0);
    if (!is_cont(p[i + 3])) return fail(3);
    i += 4;
  }
  return std::nullopt;
}

}  // namespace vdr
