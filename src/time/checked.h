// Checked 64-bit arithmetic and the error type of the market-time code: every
// sum, difference and product of instants, offsets and day counts goes
// through these, so that an extreme argument fails with a message instead of
// wrapping around.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vdr::cal {

// A failure of a market-time computation (the binding turns it into an
// Exception carrying the message).
class CalendarError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void arithmetic_overflow() { throw CalendarError("market time arithmetic overflows 64 bits"); }

inline int64_t add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) arithmetic_overflow();
  return r;
}
inline int64_t sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) arithmetic_overflow();
  return r;
}
inline int64_t mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) arithmetic_overflow();
  return r;
}

// Floor division and its non-negative remainder (b > 0).
inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b) < 0) --q;
  return q;
}
inline int64_t floor_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace vdr::cal
