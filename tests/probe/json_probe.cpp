// A test-only shared library (not part of the module) that exposes the JSON
// writer through a C interface, so that pytest and bench/ can drive it with
// ctypes and compare its text with Python's json.dumps. Each call renders a
// compact JSON array of the given items into a malloc'd buffer that the
// caller releases with vdr_probe_free.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "protocol/json_writer.h"

namespace {

char* hand_out(const std::string& s, size_t* len) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = 0;
  *len = s.size();
  return p;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void vdr_probe_free(char* p) { std::free(p); }

// nonfinite_zero: 0 renders NaN and the infinities as null, 1 as 0.0.
__attribute__((visibility("default"))) char* vdr_probe_doubles(const double* v, size_t n,
                                                               int nonfinite_zero, size_t* len) try {
  std::string out;
  out.reserve(n * 24 + 2);
  vdr::json::Writer w(out, nonfinite_zero ? vdr::json::NonFinite::Zero : vdr::json::NonFinite::Null);
  w.begin_array();
  for (size_t i = 0; i < n; ++i) w.double_value(v[i]);
  w.end_array();
  return hand_out(out, len);
} catch (const std::bad_alloc&) {
  return nullptr;
}

// The strings are the concatenation `data` cut at offsets[0..n] (n+1 offsets).
__attribute__((visibility("default"))) char* vdr_probe_strings(const char* data, const uint64_t* offsets,
                                                               size_t n, size_t* len) try {
  std::string out;
  out.reserve(offsets[n] + 3 * n + 2);
  vdr::json::Writer w(out);
  w.begin_array();
  for (size_t i = 0; i < n; ++i)
    w.string_value(std::string_view(data + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])));
  w.end_array();
  return hand_out(out, len);
} catch (const std::bad_alloc&) {
  return nullptr;
}

__attribute__((visibility("default"))) char* vdr_probe_ints(const int64_t* v, size_t n, size_t* len) try {
  std::string out;
  vdr::json::Writer w(out);
  w.begin_array();
  for (size_t i = 0; i < n; ++i) w.int_value(v[i]);
  w.end_array();
  return hand_out(out, len);
} catch (const std::bad_alloc&) {
  return nullptr;
}

__attribute__((visibility("default"))) char* vdr_probe_uints(const uint64_t* v, size_t n, size_t* len) try {
  std::string out;
  vdr::json::Writer w(out);
  w.begin_array();
  for (size_t i = 0; i < n; ++i) w.uint_value(v[i]);
  w.end_array();
  return hand_out(out, len);
} catch (const std::bad_alloc&) {
  return nullptr;
}

}  // extern "C"
