#include "protocol/json_read.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <vector>

namespace vdr {

namespace {

// Follows a scan of a JSON text in and out of its strings, one byte at a time.
class StringTracker {
 public:
  // Takes byte c; true while c belongs to a string (its quotes included).
  bool in_string(char c) {
    if (!inside_) return inside_ = c == '"';
    if (escaped_)
      escaped_ = false;
    else if (c == '\\')
      escaped_ = true;
    else if (c == '"')
      inside_ = false;
    return true;
  }

 private:
  bool inside_ = false, escaped_ = false;
};

// The byte offset at which the nesting first exceeds the limit, if it does.
// Brackets inside strings do not count.
std::optional<size_t> too_deep(std::string_view text) {
  size_t depth = 0;
  StringTracker strings;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (strings.in_string(c)) continue;
    switch (c) {
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// ---- numbers beyond the double range ----------------------------------------------
//
// The parser refuses a number whose value does not fit its float type. A document
// holding one is read again with `long double` floats, whose range (beyond 1e4900)
// holds every number a document plausibly carries, while the tree built is the
// ordinary one: each float is then converted from its own text with strtod, so a
// finite number keeps the exact, correctly rounded double it always had, and one
// beyond the double range becomes the infinity of its sign, as Python's json reads it.

using WideJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                      long double>;
static_assert(std::numeric_limits<long double>::max_exponent10 > 400,
              "a long double must hold 1e400, the stand-in for numbers beyond its own range");

// Takes the parser's events and builds the ordinary tree with nlohmann-json's own
// tree builder, so that objects, integers and strings come out exactly as
// nlohmann::json::parse makes them.
template <class Float>
class TreeBuilder {
 public:
  explicit TreeBuilder(nlohmann::json& root) : tree_(root, false) {}

  bool null() { return tree_.null(); }
  bool boolean(bool v) { return tree_.boolean(v); }
  bool number_integer(std::int64_t v) { return tree_.number_integer(v); }
  bool number_unsigned(std::uint64_t v) { return tree_.number_unsigned(v); }
  bool number_float(Float v, const std::string& token) {
    if constexpr (std::is_same_v<Float, double>) {
      return tree_.number_float(v, token);
    } else {
      // The token as the parser read it (with the decimal point of the C locale in
      // use, which strtod reads back).
      return tree_.number_float(std::strtod(token.c_str(), nullptr), token);
    }
  }
  bool string(std::string& v) { return tree_.string(v); }
  bool binary(nlohmann::json::binary_t& v) { return tree_.binary(v); }
  bool start_object(std::size_t n) { return tree_.start_object(n); }
  bool key(std::string& k) { return tree_.key(k); }
  bool end_object() { return tree_.end_object(); }
  bool start_array(std::size_t n) { return tree_.start_array(n); }
  bool end_array() { return tree_.end_array(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error = e.what();
    error_id = e.id;
    return false;
  }

  std::optional<std::string> error;
  int error_id = 0;

 private:
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> tree_;
};

// The error id of a float beyond the parser's range ("number overflow parsing").
constexpr int kNumberOverflow = 406;

// Counts grow no further than this: far beyond any threshold used here, far from overflow.
constexpr int64_t kCountCap = int64_t{1} << 40;

// A copy of `text` in which every number token of at least 1e309 in magnitude
// (beyond the doubles, so its double is an infinity) is rewritten as 1e400 of
// the same sign, padded with spaces to the token's length. Every byte offset and
// every other byte stay, and the tokens are found as the parser finds them
// (outside strings, the longest run that follows the number grammar), so the
// document reads as before with each such number an infinity.
std::string with_huge_numbers_tamed(std::string_view text) {
  std::string out(text);
  const size_t n = out.size();
  auto digit = [&](size_t i) { return i < n && out[i] >= '0' && out[i] <= '9'; };
  StringTracker strings;
  size_t i = 0;
  while (i < n) {
    const char c = out[i];
    if (strings.in_string(c)) {
      ++i;
      continue;
    }
    if (c != '-' && !digit(i)) {
      ++i;
      continue;
    }
    // A number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    const size_t start = i;
    if (out[i] == '-') ++i;
    if (!digit(i)) continue;
    // The decimal exponent of the first non-zero digit, when there is one.
    std::optional<int64_t> lead;
    if (out[i] == '0') {
      ++i;
    } else {
      const size_t first = i;
      while (digit(i)) ++i;
      lead = std::min<int64_t>(static_cast<int64_t>(i - first - 1), kCountCap);
    }
    if (i + 1 < n && out[i] == '.' && digit(i + 1)) {
      ++i;
      const size_t first = i;
      while (digit(i)) {
        if (!lead && out[i] != '0') lead = -std::min<int64_t>(static_cast<int64_t>(i - first + 1), kCountCap);
        ++i;
      }
    }
    int64_t exponent = 0;
    if (i < n && (out[i] == 'e' || out[i] == 'E')) {
      size_t j = i + 1;
      bool negative = false;
      if (j < n && (out[j] == '+' || out[j] == '-')) negative = out[j++] == '-';
      if (digit(j)) {
        for (; digit(j); ++j)
          if (exponent < kCountCap) exponent = exponent * 10 + (out[j] - '0');
        if (negative) exponent = -exponent;
        i = j;
      }
    }
    constexpr int64_t kBeyondDoubles = 309;  // 1e309 > the largest double
    if (lead && *lead + exponent >= kBeyondDoubles) {
      const std::string_view stand_in = out[start] == '-' ? "-1e400" : "1e400";
      if (i - start >= stand_in.size()) {
        std::memcpy(&out[start], stand_in.data(), stand_in.size());
        std::memset(&out[start + stand_in.size()], ' ', i - start - stand_in.size());
      }
    }
  }
  return out;
}

// Parses the text into the ordinary tree with the parser of `Json`'s float type;
// `overflow` tells that it failed on a number beyond that type's range.
template <class Json>
JsonParse parse_with(std::string_view text, bool& overflow) {
  JsonParse out;
  TreeBuilder<typename Json::number_float_t> builder(out.value);
  Json::sax_parse(text.begin(), text.end(), &builder);
  out.error = std::move(builder.error);
  overflow = out.error && builder.error_id == kNumberOverflow;
  if (out.error) out.value = nullptr;
  return out;
}

}  // namespace

JsonParse parse_json(std::string_view text) {
  JsonParse out;
  if (auto at = too_deep(text)) {
    out.error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels at byte " + std::to_string(*at);
    return out;
  }
  bool overflow = false;
  out = parse_with<nlohmann::json>(text, overflow);
  // A number beyond the double range: read again with the wide floats, and should
  // one lie beyond their range too, with every such number standing in as 1e400.
  if (overflow) out = parse_with<WideJson>(text, overflow);
  if (overflow) out = parse_with<WideJson>(with_huge_numbers_tamed(text), overflow);
  if (out.error) return out;
  // The parser takes a NUL for the end of the text: the document parsed is then
  // only what stands before it, and a NUL is never JSON.
  if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size())) {
    out.error = "NUL byte at byte " + std::to_string(static_cast<const char*>(nul) - text.data());
    out.value = nullptr;
  }
  return out;
}

std::optional<nlohmann::json> parse_json_or_nothing(std::string_view text) {
  JsonParse p = parse_json(text);
  if (p.error) return std::nullopt;
  return std::move(p.value);
}

}  // namespace vdr
