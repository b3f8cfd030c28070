// Decimal scaling of Double and VDouble cells in the batch format: a value
// travels as the signed 64-bit integer nearest to value x 10^precision.
// Precisions of 10 or more carry the value unscaled (but still rounded).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vdr {

namespace decimal_scale_detail {
inline constexpr double kFactor[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// The doubles nearest to 10^-p. Reading multiplies by these rather than
// dividing by kFactor, so 3 at precision 1 reads back as 0.30000000000000004.
inline constexpr double kInverse[10] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
inline constexpr double kTwo63 = 9223372036854775808.0;
}  // namespace decimal_scale_detail

// value x 10^precision, rounded half away from zero, saturated to int64;
// NaN gives 0.
inline int64_t scale_to_wire(double value, uint32_t precision) {
  using namespace decimal_scale_detail;
  const double x = std::round(precision < 10 ? value * kFactor[precision] : value);
  if (std::isnan(x)) return 0;
  if (x >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (x <= -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

inline double scale_from_wire(int64_t wire, uint32_t precision) {
  using namespace decimal_scale_detail;
  return static_cast<double>(wire) * (precision < 10 ? kInverse[precision] : 1.0);
}

}  // namespace vdr
