#include "protocol/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace vdr::json {

namespace {

// For each byte, its output form: up to 6 bytes and their count, 8 bytes in all
// so that the encoder copies one word per input byte without branching.
struct Escape {
  char text[7];
  uint8_t len;
};
static_assert(sizeof(Escape) == 8);

constexpr std::array<Escape, 256> make_escape_table() {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<Escape, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c].text[0] = static_cast<char>(c);
    t[c].len = 1;
  }
  for (int c = 0; c < 0x20; ++c) t[c] = Escape{{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0}, 6};
  t['\b'] = Escape{{'\\', 'b'}, 2};
  t['\f'] = Escape{{'\\', 'f'}, 2};
  t['\n'] = Escape{{'\\', 'n'}, 2};
  t['\r'] = Escape{{'\\', 'r'}, 2};
  t['\t'] = Escape{{'\\', 't'}, 2};
  t['"'] = Escape{{'\\', '"'}, 2};
  t['\\'] = Escape{{'\\', '\\'}, 2};
  return t;
}
constexpr std::array<Escape, 256> kEscape = make_escape_table();

}  // namespace

// The input goes through a stack buffer in chunks: each byte costs one 8-byte
// copy from the table, and each chunk one append. `quote` ('"' or 0) is put
// before the first byte and after the last.
static inline void write_escaped(std::string& out, std::string_view s, char quote) {
  constexpr size_t kChunk = 256;
  char buf[kChunk * 6 + 16];
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  char* o = buf;
  if (quote) *o++ = quote;
  for (;;) {
    const unsigned char* stop = p + std::min<size_t>(kChunk, static_cast<size_t>(end - p));
    for (; p != stop; ++p) {
      const Escape& e = kEscape[*p];
      std::memcpy(o, &e, 8);
      o += e.len;
    }
    if (p == end) break;
    out.append(buf, static_cast<size_t>(o - buf));
    o = buf;
  }
  if (quote) *o++ = quote;
  out.append(buf, static_cast<size_t>(o - buf));
}

void append_escaped(std::string& out, std::string_view s) { write_escaped(out, s, 0); }

void append_string(std::string& out, std::string_view s) { write_escaped(out, s, '"'); }

void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void append_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Python's float repr: the shortest round-trip digits d1..dn with the decimal
// point after `point` digits (value = 0.d1..dn * 10^point). Fixed notation
// when -4 < point <= 16, else d1[.d2..dn]e±XX with at least two exponent
// digits. Fixed notation always shows a fraction (1.0, 1000.0).
void append_double(std::string& out, double v, NonFinite nf) {
  if (!std::isfinite(v)) {
    if (nf == NonFinite::Null)
      out.append("null", 4);
    else
      out.append("0.0", 3);
    return;
  }
  // std::to_chars in scientific form with no precision gives the shortest
  // round-trip digits: "-1.2345e+02", "5e-324", "0e+00".
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;

  char buf[48];
  char* o = buf;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[20];
  int n = 0;
  for (; p != end && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  // p is at 'e'; the exponent follows with its sign.
  int exp10 = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp10);
  int point = exp10 + 1;

  if (point > -4 && point <= 16) {
    if (point <= 0) {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -point; ++i) *o++ = '0';
      std::memcpy(o, digits, static_cast<size_t>(n));
      o += n;
    } else if (point < n) {
      std::memcpy(o, digits, static_cast<size_t>(point));
      o += point;
      *o++ = '.';
      std::memcpy(o, digits + point, static_cast<size_t>(n - point));
      o += n - point;
    } else {
      std::memcpy(o, digits, static_cast<size_t>(n));
      o += n;
      for (int i = n; i < point; ++i) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    int e = point - 1;
    if (e < 0) {
      *o++ = '-';
      e = -e;
    } else {
      *o++ = '+';
    }
    if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
    *o++ = static_cast<char>('0' + e / 10 % 10);
    *o++ = static_cast<char>('0' + e % 10);
  }
  out.append(buf, static_cast<size_t>(o - buf));
}

Key::Key(std::string_view name) {
  text_.reserve(name.size() + 4);
  text_.push_back(',');
  append_string(text_, name);
  text_.push_back(':');
}

KeyLayout::KeyLayout(const std::vector<std::string_view>& names) {
  std::unordered_map<std::string_view, size_t> place;
  place.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto [it, fresh] = place.try_emplace(names[i], keys_.size());
    if (fresh) {
      keys_.emplace_back(names[i]);
      source_.push_back(i);
    } else {
      source_[it->second] = i;
    }
  }
}

}  // namespace vdr::json
