// Binary codec primitives: big-endian integers, length-prefixed byte strings
// and texts, and counted lists in their two forms (big-endian items, raw
// little-endian items). Writers append to a std::string and never fail, except
// that a string or list too long for its 32-bit prefix is refused (it never
// writes a prefix that disagrees with the bytes after it). Readers take bytes
// from the front of a Reader and throw CodecError.
#pragma once

#include <cstdint>
#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/utf8.h"

namespace vdr {

// The error of every codec read. Thrown by value; callers that decode a
// message catch it and put their own context prefix before text().
class CodecError : public std::exception {
 public:
  enum class Kind { UnexpectedEof, LengthOverflow, InvalidUtf8, UnknownEnumValue, TypeMismatch };

  static CodecError unexpected_eof(uint64_t needed) { return CodecError(Kind::UnexpectedEof, needed, 0, {}); }
  static CodecError length_overflow(uint64_t len, uint64_t remaining) {
    return CodecError(Kind::LengthOverflow, len, remaining, {});
  }
  static CodecError invalid_utf8() { return CodecError(Kind::InvalidUtf8, 0, 0, {}); }
  static CodecError unknown_enum_value(uint64_t value) { return CodecError(Kind::UnknownEnumValue, value, 0, {}); }
  static CodecError type_mismatch(uint64_t index, std::string expected) {
    return CodecError(Kind::TypeMismatch, index, 0, std::move(expected));
  }

  Kind kind() const { return kind_; }
  uint64_t needed() const { return a_; }     // UnexpectedEof
  uint64_t len() const { return a_; }        // LengthOverflow
  uint64_t remaining() const { return b_; }  // LengthOverflow
  uint64_t value() const { return a_; }      // UnknownEnumValue
  uint64_t index() const { return a_; }      // TypeMismatch
  const std::string& expected() const { return expected_; }

  // The display form, e.g. "unexpected end of input: needed 3 more bytes".
  std::string text() const;
  // The structured form, e.g. "UnexpectedEof { needed: 3 }".
  std::string debug() const;
  const char* what() const noexcept override { return "codec error"; }

  bool operator==(const CodecError& o) const {
    return kind_ == o.kind_ && a_ == o.a_ && b_ == o.b_ && expected_ == o.expected_;
  }

 private:
  CodecError(Kind k, uint64_t a, uint64_t b, std::string e) : kind_(k), a_(a), b_(b), expected_(std::move(e)) {}
  Kind kind_;
  uint64_t a_, b_;
  std::string expected_;
};

// Thrown by writers for a string, blob or list whose length does not fit its
// 32-bit prefix. The Python layer turns it into OverflowError.
class LengthTooLarge : public std::overflow_error {
 public:
  explicit LengthTooLarge(uint64_t n);
};

// Returns n as a 32-bit length prefix, or throws LengthTooLarge.
inline uint32_t checked_len32(uint64_t n) {
  if (n > UINT32_MAX) throw LengthTooLarge(n);
  return static_cast<uint32_t>(n);
}

// ---- raw big-endian / little-endian loads and stores -----------------------

inline uint16_t load_be16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((u[0] << 8) | u[1]);
}
inline uint32_t load_be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint64_t load_be64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline uint32_t load_le32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t load_le64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store_be32(char* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void store_be64(char* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// ---- writers ---------------------------------------------------------------

inline void write_u8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
inline void write_u16(std::string& out, uint16_t v) {
  char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 2);
}
inline void write_u32(std::string& out, uint32_t v) {
  char b[4];
  store_be32(b, v);
  out.append(b, 4);
}
inline void write_i32(std::string& out, int32_t v) { write_u32(out, static_cast<uint32_t>(v)); }
inline void write_u64(std::string& out, uint64_t v) {
  char b[8];
  store_be64(b, v);
  out.append(b, 8);
}
inline void write_i64(std::string& out, int64_t v) { write_u64(out, static_cast<uint64_t>(v)); }
inline void write_f64(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  write_u64(out, bits);
}
inline void write_string(std::string& out, std::string_view s) {
  write_u32(out, checked_len32(s.size()));
  out.append(s.data(), s.size());
}
inline void write_vec_u32(std::string& out, const std::vector<uint32_t>& v) {
  write_u32(out, checked_len32(v.size()));
  for (uint32_t x : v) write_u32(out, x);
}
inline void write_vec_i32(std::string& out, const std::vector<int32_t>& v) {
  write_u32(out, checked_len32(v.size()));
  for (int32_t x : v) write_i32(out, x);
}
template <class Strings>
inline void write_vec_string(std::string& out, const Strings& v) {
  write_u32(out, checked_len32(v.size()));
  for (const auto& s : v) write_string(out, s);
}
// Raw little-endian items of 4 or 8 bytes (any trivially copyable item type of
// that size: uint32_t, int32_t, uint64_t, int64_t, double).
template <class T>
inline void write_vec_le(std::string& out, const std::vector<T>& v) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  write_u32(out, checked_len32(v.size()));
  if constexpr (std::endian::native == std::endian::little) {
    out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  } else {
    static_assert(std::endian::native == std::endian::little, "big-endian hosts are not supported");
  }
}
inline void write_vec_u32_le(std::string& out, const std::vector<uint32_t>& v) { write_vec_le(out, v); }
inline void write_vec_u64_le(std::string& out, const std::vector<uint64_t>& v) { write_vec_le(out, v); }

// ---- reader ----------------------------------------------------------------

// A cursor over unread input. Fixed-width reads that fail consume nothing; a
// length-prefixed read that fails has consumed its prefix.
class Reader {
 public:
  Reader(const char* p, size_t n) : p_(p), n_(n) {}
  explicit Reader(std::string_view s) : p_(s.data()), n_(s.size()) {}

  size_t remaining() const { return n_; }
  bool empty() const { return n_ == 0; }
  const char* data() const { return p_; }
  std::string_view rest() const { return {p_, n_}; }

  // Throws UnexpectedEof unless n bytes remain.
  void need(uint64_t n) const {
    if (n > n_) throw CodecError::unexpected_eof(n - n_);
  }
  // Takes n bytes (UnexpectedEof when short) as a view into the input.
  std::string_view take(uint64_t n) {
    need(n);
    std::string_view v(p_, static_cast<size_t>(n));
    p_ += n;
    n_ -= static_cast<size_t>(n);
    return v;
  }
  void skip(uint64_t n) { take(n); }

  // Reserves room in `v` for a list whose count n was read off the wire,
  // before its items are read, each item taking at least min_wire bytes of
  // the input: no more items than the bytes left can hold, and no more memory
  // than the bytes left, so a forged count never costs more than the input's
  // size. A true list that needs more room grows as its items are read.
  template <class T>
  void reserve_list(std::vector<T>& v, uint64_t n, size_t min_wire) const {
    const size_t per_item = std::max(min_wire, sizeof(T));
    v.reserve(static_cast<size_t>(std::min<uint64_t>(n, n_ / per_item)));
  }

  uint8_t read_u8() {
    need(1);
    uint8_t v = static_cast<uint8_t>(*p_);
    advance(1);
    return v;
  }
  uint16_t read_u16() {
    need(2);
    uint16_t v = load_be16(p_);
    advance(2);
    return v;
  }
  uint32_t read_u32() {
    need(4);
    uint32_t v = load_be32(p_);
    advance(4);
    return v;
  }
  uint64_t read_u64() {
    need(8);
    uint64_t v = load_be64(p_);
    advance(8);
    return v;
  }
  int16_t read_i16() { return static_cast<int16_t>(read_u16()); }
  int32_t read_i32() { return static_cast<int32_t>(read_u32()); }
  int64_t read_i64() { return static_cast<int64_t>(read_u64()); }
  double read_f64() {
    uint64_t bits = read_u64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }

  // Length-prefixed bytes as a view (no copy), no UTF-8 check.
  std::string_view read_bytes_view() {
    uint32_t n = read_u32();
    return take(n);
  }
  // Length-prefixed bytes, copied.
  std::string read_bytes() { return std::string(read_bytes_view()); }
  // Length-prefixed UTF-8 text, copied; InvalidUtf8 when not UTF-8.
  std::string read_string() {
    std::string_view v = read_bytes_view();
    if (!utf8_valid(v)) throw CodecError::invalid_utf8();
    return std::string(v);
  }

  std::vector<uint32_t> read_vec_u32() {
    uint32_t n = read_u32();
    std::vector<uint32_t> v;
    reserve_list(v, n, 4);
    for (uint32_t i = 0; i < n; ++i) v.push_back(read_u32());
    return v;
  }
  std::vector<int32_t> read_vec_i32() {
    uint32_t n = read_u32();
    std::vector<int32_t> v;
    reserve_list(v, n, 4);
    for (uint32_t i = 0; i < n; ++i) v.push_back(read_i32());
    return v;
  }
  std::vector<std::string> read_vec_string() {
    uint32_t n = read_u32();
    std::vector<std::string> v;
    reserve_list(v, n, 4);
    for (uint32_t i = 0; i < n; ++i) v.push_back(read_string());
    return v;
  }
  std::set<std::string> read_string_set() {
    uint32_t n = read_u32();
    std::set<std::string> s;
    for (uint32_t i = 0; i < n; ++i) s.insert(read_string());
    return s;
  }
  std::map<std::string, std::vector<std::string>> read_string_list_map() {
    uint32_t n = read_u32();
    std::map<std::string, std::vector<std::string>> m;
    for (uint32_t i = 0; i < n; ++i) {
      std::string k = read_string();
      m.insert_or_assign(std::move(k), read_vec_string());
    }
    return m;
  }
  // Raw little-endian items: the whole list must be present before anything
  // is allocated.
  template <class T>
  std::vector<T> read_vec_le() {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    uint32_t n = read_u32();
    need(static_cast<uint64_t>(n) * sizeof(T));
    std::vector<T> v(n);
    if (n) std::memcpy(v.data(), p_, static_cast<size_t>(n) * sizeof(T));
    advance(static_cast<size_t>(n) * sizeof(T));
    return v;
  }
  std::vector<uint32_t> read_vec_u32_le() { return read_vec_le<uint32_t>(); }
  std::vector<uint64_t> read_vec_u64_le() { return read_vec_le<uint64_t>(); }

 private:
  void advance(size_t k) {
    p_ += k;
    n_ -= k;
  }
  const char* p_;
  size_t n_;
};

}  // namespace vdr
