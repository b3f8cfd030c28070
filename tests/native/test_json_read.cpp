// The JSON entry point: the tree it builds is nlohmann::json::parse's, the whole
// text is read (a NUL included), and numbers beyond the double range read as
// infinities.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json_read.h"

namespace vdr {
namespace {

using nlohmann::json;

// Same kinds everywhere, same floats bit for bit, same keys in the same order.
::testing::AssertionResult same_tree(const json& a, const json& b) {
  // nlohmann's type() tells signed, unsigned and float numbers apart, so this check also demands
  // that 9223372036854775808 lands as unsigned in both trees and 18446744073709551616 as a float.
  if (a.type() != b.type())
    return ::testing::AssertionFailure() << a.type_name() << " vs " << b.type_name() << " at " << a.dump();
  // operator== holds 0.0 equal to -0.0, so floats are compared by their 64 bits; this is what
  // tells "-0.0" from "0.0" and "-1e-400" from "1e-400".
  if (a.is_number_float() && std::bit_cast<uint64_t>(a.get<double>()) != std::bit_cast<uint64_t>(b.get<double>()))
    return ::testing::AssertionFailure() << "float bits differ: " << a.dump() << " vs " << b.dump();
  if (a.is_structured()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ at " << a.dump();
    // Both iterators advance together, and equal sizes keep j in range; for objects the keys must
    // also match at each step, so the same key set in another order would fail.
    auto i = a.begin(), j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      if (a.is_object() && i.key() != j.key()) return ::testing::AssertionFailure() << i.key() << " vs " << j.key();
      if (auto r = same_tree(*i, *j); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  // Only scalars reach here, and a float has already matched bit for bit, so this settles strings,
  // booleans, null and integers.
  if (a != b) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  return ::testing::AssertionSuccess();
}

// EXPECT, not ASSERT: a reported error still lets the caller go on with whatever value the result
// holds.
json parsed(std::string_view text) {
  JsonParse p = parse_json(text);
  EXPECT_FALSE(p.error.has_value()) << text << ": " << p.error.value_or("");
  return p.value;
}

TEST(JsonRead, TreeIsTheLibrarysOwn) {
  // The list walks the integer edges (the int64 and uint64 limits and one past them), subnormals
  // and underflow to zero, every escape including a surrogate pair, raw UTF-8, a repeated key,
  // bare whitespace and a leading BOM.
  const std::vector<std::string> docs = {
      "null", "true", "false", "0", "-0", "1", "-1", "0.0", "-0.0", "1.5", "1e5", "1E-5", "0.1", "3.0",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
      "5e-324", "2.4703282292062328e-324", "1e-400", "-1e-400", "1.7976931348623157e308", "2.2250738585072011e-308",
      R"("")", R"("a\"b\\c\/\b\f\n\r\t\u0001\u00e9\ud83d\ude00 \u4e0a")", "\"\xE4\xB8\x8A\"",
      R"({"b": 1, "a": [2, -3, 4.5, {"z": null, "y": true}], "b": 7, "": {}})", " \t\n\r[ ] ", "[[[[]]],{}]",
      "\xEF\xBB\xBF{\"bom\": 1}",
  };
  for (const std::string& d : docs) EXPECT_TRUE(same_tree(parsed(d), json::parse(d))) << d;
}

TEST(JsonRead, FloatsKeepTheirExactDouble) {
  // A fixed seed makes the 20000 draws the same on every run.
  std::mt19937_64 rng(20261212);
  char buf[64];
  for (int n = 0; n < 20000; ++n) {
    // Any 64-bit pattern read as a double can land on any exponent, subnormals included; NaN and
    // the infinities have no JSON spelling and are skipped.
    const double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x)) continue;
    // Each value gets three spellings: the shortest text that round-trips, 17 significant digits,
    // and 26 digits.
    const auto shortest = std::to_chars(buf, buf + sizeof buf, x);
    std::string forms[] = {std::string(buf, shortest.ptr), "", ""};
    std::snprintf(buf, sizeof buf, "%.17g", x);
    forms[1] = buf;
    std::snprintf(buf, sizeof buf, "%.25e", x);  // more digits than the double holds: rounded once
    forms[2] = buf;
    for (const std::string& f : forms) {
      const json got = parsed(f), want = json::parse(f);
      // ASSERT stops at the first mismatch instead of reporting thousands.
      ASSERT_TRUE(same_tree(got, want)) << f;
    }
  }
}

TEST(JsonRead, NumbersBeyondTheDoubleRangeAreInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each text overflows in a different way: a huge exponent, a mantissa of 400 or 6000 digits, an
  // exponent of 50 digits, or a tiny mantissa such as -0.000001 that still overflows. The last
  // four cases keep a zero or underflow to it, and -0.0e99999 keeps its sign bit.
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"1e400", inf},
      {"-1e400", -inf},
      {"1E+309", inf},
      {"1.7976931348623159e308", inf},
      {"1" + std::string(400, '0'), inf},
      {"-" + std::string(400, '9'), -inf},
      {"1e99999", inf},
      {"-1e99999", -inf},
      {"-0.000001e99999", -inf},
      {std::string(6000, '7') + ".5e-10", inf},
      {"1e" + std::string(50, '9'), inf},
      {"1e-99999", 0.0},
      {"0e99999", 0.0},
      {"0.0000e99999", 0.0},
      {"-0.0e99999", -0.0},
  };
  for (const auto& c : cases) {
    // Each case is tried alone, as the first array element, and nested in an object after another
    // copy of itself.
    for (const std::string& doc : {c.text, "[" + c.text + "]", "{\"a\":[1," + c.text + ",{\"b\":" + c.text + "}]}"}) {
      const json v = parsed(doc);
      // For the object form v["a"] is [1, text, {"b": text}], so index 2 reaches the inner copy.
      const json& x = v.is_array() ? v[0] : v.is_object() ? v["a"][2]["b"] : v;
      ASSERT_TRUE(x.is_number_float()) << doc;
      // Bits are compared so that 0.0 and -0.0, and the two infinities, are told apart.
      EXPECT_EQ(std::bit_cast<uint64_t>(x.get<double>()), std::bit_cast<uint64_t>(c.value)) << doc;
    }
  }
  // The other values of the document stay as they were.
  json want = json::parse(R"({"k": [0.0, 18446744073709551615, -2, "1e99999", 0.5, 0.0]})");
  // The other entries come from json::parse, so the quoted "1e99999" must stay a string and
  // 18446744073709551615 an unsigned integer; only entries 0 and 5 become infinities.
  want["k"][0] = inf;
  want["k"][5] = -inf;
  EXPECT_TRUE(same_tree(parsed(R"({"k": [1e99999, 18446744073709551615, -2, "1e99999", 0.5, -1e400]})"), want));
}

TEST(JsonRead, ErrorsAfterAHugeNumberKeepTheirPlace) {
  // Past a number beyond every float the parser reads, a fault is reported where it
  // stands, as for any other number of that length.
  for (const std::string_view number : {"1e99999", "1234567"}) {
    // In "[1e99999, x]" the x sits in column 11: the bracket is 1, the seven number characters are
    // 2 to 8, the comma 9 and the space 10. "1234567" has the same length and so gives the same
    // column.
    const std::string doc = "[" + std::string(number) + ", x]";
    const JsonParse p = parse_json(doc);
    ASSERT_TRUE(p.error.has_value()) << doc;
    EXPECT_NE(p.error->find("column 11"), std::string::npos) << *p.error;
    // With no overflow text, the fault reported is the x, not the number before it.
    EXPECT_EQ(p.error->find("overflow"), std::string::npos) << *p.error;
  }
  // The number grammar decides where a number ends, as it does for the parser.
  EXPECT_TRUE(parse_json("[1e99999-1]").error.has_value());
  // A leading zero followed by another digit is outside the number grammar, whatever the exponent.
  EXPECT_TRUE(parse_json("[01e99999]").error.has_value());
  // The quoted text is a string, so the unquoted number after it, with no comma, is an error.
  EXPECT_TRUE(parse_json("[\"1e99999\" 1e99999]").error.has_value());
}

TEST(JsonRead, ANulIsNeverJson) {
  const std::pair<std::string_view, std::string_view> around[] = {
      {"", ""}, {" \n", ""}, {"", "garbage"}, {" ", " {\"b\":2}"}, {"", std::string_view("\0", 1)}};
  for (const std::string_view doc : {"{\"a\":1}", "[]", "1", "\"s\"", "null"}) {
    for (const auto& [before, after] : around) {
      // The NUL follows a whole document and the padding, and the offset counts from zero: {"a":1}
      // is 7 bytes, and a space and newline after it put the NUL at byte 9.
      const std::string text = std::string(doc) + std::string(before) + '\0' + std::string(after);
      const JsonParse p = parse_json(text);
      ASSERT_TRUE(p.error.has_value()) << text;
      EXPECT_EQ(*p.error, "NUL byte at byte " + std::to_string(doc.size() + before.size()));
      // On a NUL no partial tree is handed back.
      EXPECT_TRUE(p.value.is_null());
    }
  }
  // Inside the document the parser's own description stands.
  const std::string in_string = std::string("[\"a") + '\0' + "\"]";
  ASSERT_TRUE(parse_json(in_string).error.has_value());
  // A NUL inside a string carries the library's own control-character message, recognised here by
  // U+0000.
  EXPECT_NE(parse_json(in_string).error->find("U+0000"), std::string::npos);
  EXPECT_TRUE(parse_json(std::string("[1,") + '\0' + "2]").error.has_value());
  EXPECT_TRUE(parse_json(std::string(1, '\0')).error.has_value());
  // parse_json_or_nothing gives no value for the same trailing NUL.
  EXPECT_FALSE(parse_json_or_nothing(std::string("{}") + '\0').has_value());
}

TEST(JsonRead, NestingLimitComesFirst) {
  // With the limit at 512, as the expected text says, the 513th bracket sits at zero-based byte
  // 512. The depth error is the one reported, ahead of both the oversized number and the NUL.
  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + "1e99999" + std::string(1, '\0');
  EXPECT_EQ(parse_json(deep).error, "nesting deeper than 512 levels at byte 512");
}

}  // namespace
}  // namespace vdr
