// A string usable as a template argument: names of methods and fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vdr {

template <size_t N>
struct FixedString {
  char s[N];
  constexpr FixedString(const char (&v)[N]) { std::copy_n(v, N, s); }
  constexpr const char* c_str() const { return s; }
  constexpr std::string_view view() const { return {s, N - 1}; }
};

template <size_t A, size_t B>
constexpr FixedString<A + B - 1> operator+(const FixedString<A>& a, const FixedString<B>& b) {
  char out[A + B - 1] = {};
  std::copy_n(a.s, A - 1, out);
  std::copy_n(b.s, B, out + A - 1);
  return FixedString<A + B - 1>(out);
}

}  // namespace vdr
