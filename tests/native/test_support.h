// Small helpers shared by the native tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vdr_test {

// Bytes from hex digits; spaces are ignored: hex("75 F4 c4 65").
std::string hex(std::string_view digits);

// Records the largest single operator-new request made while it is alive, so
// a test can show that a forged count or length read off the wire did not turn
// into a huge allocation.
class AllocationProbe {
 public:
  AllocationProbe();
  size_t largest() const;
  // The number of operator-new calls since the probe was made.
  size_t count() const;

 private:
  size_t start_count_;
};

}  // namespace vdr_test
