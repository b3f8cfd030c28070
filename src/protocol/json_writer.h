// The module's one JSON writer: streaming (no document tree), compact (no
// whitespace), keys in the order the caller writes them.
//
// Number and string forms are those of Python's `json.dumps` (with
// ensure_ascii=False), so that a Python user can compare our text with theirs:
// - integers exact over the whole int64 and uint64 ranges;
// - a finite double in the shortest form that reads back to the same double,
//   always with a fraction or an exponent: 0.0, 1.5, 0.30000000000000004,
//   1e-05, 1e+16, -0.0, 5e-324 (Python's float repr);
// - NaN and the infinities as the rendering says: null or 0.0 (NonFinite);
// - strings escaped \" \\ \n \r \t \b \f, other bytes below 0x20 as \u00xx
//   (lower-case hex), every other byte copied as it stands (UTF-8 stays raw;
//   bytes that are not UTF-8 are not checked and pass through unchanged).
//
// Keys that repeat for every row (a schema's field names, the fixed keys of a
// record) are rendered once into a Key and then written with one append.
// A KeyLayout resolves a list of names that may repeat into the unique keys
// of an object, the first occurrence giving the place and the last the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vdr::json {

// What a NaN or an infinity becomes.
enum class NonFinite : uint8_t { Null, Zero };

// ---- free formatting helpers (append to a std::string) ----------------------

// Appends a JSON string literal: the quotes and the escaped bytes of s.
void append_string(std::string& out, std::string_view s);
// Appends the escaped bytes of s without the quotes.
void append_escaped(std::string& out, std::string_view s);
// Appends a finite or non-finite double as described above.
void append_double(std::string& out, double v, NonFinite nf);
void append_int(std::string& out, int64_t v);
void append_uint(std::string& out, uint64_t v);

// A key rendered once: `,"escaped":`. Writing it costs one append; the leading
// comma is skipped when the key opens its object.
class Key {
 public:
  Key() : Key(std::string_view()) {}  // the empty key ""
  explicit Key(std::string_view name);
  const std::string& text() const { return text_; }  // with the leading comma
  bool operator==(const Key& o) const { return text_ == o.text_; }

 private:
  std::string text_;
};

// The keys of an object whose names may repeat. Built once per schema from the
// names in writing order: key(j) is each distinct name once, at the place of
// its first occurrence; source(j) is the index of the LAST name equal to it,
// whose value the key carries. Names compare byte for byte. A row renderer:
//
//   names = {"market", "code", "_stock_code", "time_tag", "granularity", fields...};
//   KeyLayout layout = KeyLayout::of(names);             // once per schema
//   for each row: w.begin_object();
//     for j in 0..layout.size(): w.key(layout.key(j)); write value number layout.source(j);
//     w.end_object();
class KeyLayout {
 public:
  KeyLayout() = default;
  explicit KeyLayout(const std::vector<std::string_view>& names);
  template <class Strings>
  static KeyLayout of(const Strings& names) {
    std::vector<std::string_view> v;
    v.reserve(names.size());
    for (const auto& n : names) v.emplace_back(n);
    return KeyLayout(v);
  }

  size_t size() const { return keys_.size(); }
  const Key& key(size_t j) const { return keys_[j]; }
  size_t source(size_t j) const { return source_[j]; }

 private:
  std::vector<Key> keys_;
  std::vector<size_t> source_;
};

// The streaming writer. It appends to a caller-owned string and tracks only
// whether the next item needs a comma, so a mis-nested call sequence yields
// invalid JSON rather than an error: renderings are fixed code paths.
//
//   Writer w(out);
//   w.begin_object();
//   w.key("runtime");  w.uint_value(1);
//   w.key(kValuesKey); w.begin_array(); w.double_value(0.5); w.end_array();
//   w.end_object();
class Writer {
 public:
  explicit Writer(std::string& out, NonFinite nf = NonFinite::Null) : out_(out), nf_(nf) {}

  std::string& out() { return out_; }
  NonFinite non_finite() const { return nf_; }
  void set_non_finite(NonFinite nf) { nf_ = nf; }

  void begin_object() {
    sep();
    out_.push_back('{');
    comma_ = false;
  }
  void end_object() {
    out_.push_back('}');
    comma_ = true;
  }
  void begin_array() {
    sep();
    out_.push_back('[');
    comma_ = false;
  }
  void end_array() {
    out_.push_back(']');
    comma_ = true;
  }

  // A key escaped now (for keys written once per document).
  void key(std::string_view name) {
    sep();
    append_string(out_, name);
    out_.push_back(':');
    comma_ = false;
  }
  // A key rendered beforehand (for keys repeated per row).
  void key(const Key& k) {
    const std::string& t = k.text();
    out_.append(t.data() + (comma_ ? 0 : 1), t.size() - (comma_ ? 0 : 1));
    comma_ = false;
  }

  void null_value() { raw_value("null"); }
  void bool_value(bool v) { raw_value(v ? "true" : "false"); }
  void int_value(int64_t v) {
    sep();
    append_int(out_, v);
    comma_ = true;
  }
  void uint_value(uint64_t v) {
    sep();
    append_uint(out_, v);
    comma_ = true;
  }
  void double_value(double v) { double_value(v, nf_); }
  void double_value(double v, NonFinite nf) {
    sep();
    append_double(out_, v, nf);
    comma_ = true;
  }
  void string_value(std::string_view s) {
    sep();
    append_string(out_, s);
    comma_ = true;
  }
  // A value already rendered as JSON text (copied as it stands).
  void raw_value(std::string_view json) {
    sep();
    out_.append(json.data(), json.size());
    comma_ = true;
  }

  // Arrays of one kind of item, each as its single value form.
  template <class Ints>
  void int_array(const Ints& v) {
    begin_array();
    for (auto x : v) int_value(static_cast<int64_t>(x));
    end_array();
  }
  template <class UInts>
  void uint_array(const UInts& v) {
    begin_array();
    for (auto x : v) uint_value(static_cast<uint64_t>(x));
    end_array();
  }
  template <class Doubles>
  void double_array(const Doubles& v) {
    begin_array();
    for (double x : v) double_value(x);
    end_array();
  }
  template <class Strings>
  void string_array(const Strings& v) {
    begin_array();
    for (const auto& s : v) string_value(s);
    end_array();
  }

 private:
  void sep() {
    if (comma_) out_.push_back(',');
  }
  std::string& out_;
  NonFinite nf_;
  bool comma_ = false;
};

}  // namespace vdr::json
