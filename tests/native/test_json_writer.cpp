/*
 * Checks the JSON writer helpers against fixed texts. append_double renders doubles the way
 * Python's repr does, and handles NaN and infinities by a NonFinite choice that a Writer sets once
 * and each call may override. append_string escapes only quotes, backslashes and bytes below 0x20.
 * Writer appends compact documents to a caller's string, placing commas and colons itself, and
 * accepts pre-rendered Key values. KeyLayout::of folds repeated names, keeping each name's first
 * position and its last source index.
 */
#include "protocol/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vdr::json {
namespace {

// Starts from an empty string so the result is exactly the rendered text.
std::string dbl(double v, NonFinite nf = NonFinite::Null) {
  std::string s;
  append_double(s, v, nf);
  return s;
}

std::string str(std::string_view v) {
  std::string s;
  append_string(s, v);
  return s;
}

// Expected texts are Python's repr(float) / json.dumps output.
struct DoubleCase {
  double v;
  const char* text;
};
// 1e15 against 1e16, and 0.0001 against 1e-05, mark where the fixed form gives way to the exponent
// form. 9007199254740993.0 is 2^53 + 1, which the literal already rounds to 2^53 before the writer
// sees it.
const DoubleCase kDoubles[] = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.0, "1.0"},
    {-1.5, "-1.5"},
    {0.1, "0.1"},
    {0.30000000000000004, "0.30000000000000004"},
    {100.0, "100.0"},
    {123.456, "123.456"},
    {1e15, "1000000000000000.0"},
    {1e16, "1e+16"},
    {1.5e16, "1.5e+16"},
    {9007199254740993.0, "9007199254740992.0"},
    {1234567890123456.7, "1234567890123456.8"},
    {12345678901234567.0, "1.2345678901234568e+16"},
    {0.0001, "0.0001"},
    {0.00012345, "0.00012345"},
    {1e-05, "1e-05"},
    {1.2345e-05, "1.2345e-05"},
    {1e22, "1e+22"},
    {1e100, "1e+100"},
    {1e-100, "1e-100"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
    {-1.7976931348623157e308, "-1.7976931348623157e+308"},
    {2.2250738585072014e-308, "2.2250738585072014e-308"},
    {5e-324, "5e-324"},
    {-5e-324, "-5e-324"},
    {1e-323, "1e-323"},
    {3.0, "3.0"},
    {0.0003, "0.0003"},
};

TEST(JsonWriter, DoublesInPythonsReprForm) {
  for (const auto& c : kDoubles) EXPECT_EQ(dbl(c.v), c.text) << c.text;
}

TEST(JsonWriter, NonFiniteDoublesAsTheRenderingSays) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The sign of a NaN makes no difference: both NaNs render like the infinities.
  for (double v : {inf, -inf, nan, -nan}) {
    EXPECT_EQ(dbl(v, NonFinite::Null), "null");
    EXPECT_EQ(dbl(v, NonFinite::Zero), "0.0");
  }
  std::string out;
  Writer w(out, NonFinite::Zero);
  w.begin_array();
  w.double_value(nan);
  w.double_value(nan, NonFinite::Null);  // a per-call choice overrides the writer's
  w.double_value(2.5);
  w.end_array();
  // The writer inserts the commas between the three elements itself.
  EXPECT_EQ(out, "[0.0,null,2.5]");
}

// Signed and unsigned extremes must come out digit for digit; 9223372036854775807 has no exact
// double.
TEST(JsonWriter, IntegersExactOverBothRanges) {
  std::string out;
  Writer w(out);
  w.begin_array();
  w.int_value(std::numeric_limits<int64_t>::min());
  w.int_value(std::numeric_limits<int64_t>::max());
  w.int_value(-1);
  w.int_value(0);
  w.uint_value(std::numeric_limits<uint64_t>::max());
  w.uint_value(4294967295u);
  w.end_array();
  EXPECT_EQ(out,
            "[-9223372036854775808,9223372036854775807,-1,0,18446744073709551615,4294967295]");
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(str(""), "\"\"");
  EXPECT_EQ(str("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(str("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
  // Control bytes without a short escape, NUL and 0x0b among them, become a backslash-u escape
  // with four lowercase hex digits.
  EXPECT_EQ(str(std::string_view("\0\x01\x1f\x0b", 4)), "\"\\u0000\\u0001\\u001f\\u000b\"");
  EXPECT_EQ(str("\x7f/"), "\"\x7f/\"");  // DEL and the slash are not escaped
  // Multi-byte UTF-8 is copied as raw bytes, not turned into escapes.
  EXPECT_EQ(str("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"), "\"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80\"");
  EXPECT_EQ(str("\xe2\x80\xa8"), "\"\xe2\x80\xa8\"");  // U+2028 stays raw
  // Bytes that are not UTF-8 are copied unchanged.
  EXPECT_EQ(str("\xff\xfe"), "\"\xff\xfe\"");
}

TEST(JsonWriter, EveryControlCharacter) {
  for (int c = 0; c < 0x20; ++c) {
    std::string s = str(std::string(1, static_cast<char>(c)));
    switch (c) {
      case '\b': EXPECT_EQ(s, "\"\\b\""); break;
      case '\t': EXPECT_EQ(s, "\"\\t\""); break;
      case '\n': EXPECT_EQ(s, "\"\\n\""); break;
      case '\f': EXPECT_EQ(s, "\"\\f\""); break;
      case '\r': EXPECT_EQ(s, "\"\\r\""); break;
      default: {
        char want[16];
        std::snprintf(want, sizeof want, "\"\\u%04x\"", c);
        EXPECT_EQ(s, want) << c;
      }
    }
  }
}

// A nested document is built call by call. The expected text has commas only between siblings, the
// quote in a key escaped, raw_value copied verbatim, and an empty string_array written as [].
TEST(JsonWriter, NestedCompactDocument) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("a");
  w.begin_object();
  w.end_object();
  w.key("b");
  w.begin_array();
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.key("x\"y");
  w.null_value();
  w.end_object();
  w.bool_value(true);
  w.bool_value(false);
  w.end_array();
  w.key("c");
  w.string_value("s");
  w.key("d");
  w.raw_value("{\"pre\":1}");
  w.key("e");
  w.int_array(std::vector<int32_t>{-1, 2});
  w.key("f");
  w.uint_array(std::vector<uint32_t>{4294967295u});
  w.key("g");
  w.double_array(std::vector<double>{0.5, 1.0});
  w.key("h");
  w.string_array(std::vector<std::string>{"p", "q"});
  w.key("i");
  w.string_array(std::vector<std::string>{});
  w.end_object();
  EXPECT_EQ(out,
            "{\"a\":{},\"b\":[[],{\"x\\\"y\":null},true,false],\"c\":\"s\",\"d\":{\"pre\":1},"
            "\"e\":[-1,2],\"f\":[4294967295],\"g\":[0.5,1.0],\"h\":[\"p\",\"q\"],\"i\":[]}");
}

TEST(JsonWriter, AppendsToWhatIsThere) {
  // The writer adds after the existing content and does not clear the target.
  std::string out = "prefix";
  Writer w(out);
  w.begin_array();
  w.end_array();
  EXPECT_EQ(out, "prefix[]");
}

TEST(JsonWriter, PreRenderedKeys) {
  // A Key escapes its name once, at construction, so the newline in q appears as \n in every row.
  const Key a("a"), q("q\n");
  std::string out;
  Writer w(out);
  w.begin_array();
  for (int row = 0; row < 2; ++row) {
    w.begin_object();
    w.key(a);
    w.int_value(row);
    w.key(q);
    w.string_value("v");
    w.end_object();
  }
  w.end_array();
  EXPECT_EQ(out, "[{\"a\":0,\"q\\n\":\"v\"},{\"a\":1,\"q\\n\":\"v\"}]");
  // A Key's text carries a leading comma, yet the first key of each object is written without one.
  EXPECT_EQ(Key("k").text(), ",\"k\":");
  // A default key is the empty key, as the fetched-row document's one entry uses.
  out.clear();
  Writer e(out);
  e.begin_object();
  // Key() renders as the empty name.
  e.key(Key());
  e.begin_array();
  e.end_array();
  e.end_object();
  EXPECT_EQ(out, "{\"\":[]}");
}

TEST(JsonWriter, KeyLayoutFirstPlaceLastValue) {
  // The fixed keys of a row followed by schema fields, two of which repeat.
  std::vector<std::string> names = {"market", "code", "_stock_code", "time_tag", "granularity",
                                    "open", "code", "open", "close"};
  // Nine names, with code at 1 and 6 and open at 5 and 7, fold to seven keys. Each key keeps its
  // first place but takes its source from the last occurrence, so code reads from 6 and open from
  // 7.
  KeyLayout layout = KeyLayout::of(names);
  ASSERT_EQ(layout.size(), 7u);
  const char* keys[] = {"market", "code", "_stock_code", "time_tag", "granularity", "open", "close"};
  const size_t sources[] = {0, 6, 2, 3, 4, 7, 8};
  for (size_t j = 0; j < layout.size(); ++j) {
    EXPECT_EQ(layout.key(j), Key(keys[j])) << j;
    EXPECT_EQ(layout.source(j), sources[j]) << j;
  }
  // A default layout has no keys.
  EXPECT_EQ(KeyLayout().size(), 0u);
}

TEST(JsonWriter, KeyLayoutComparesBytes) {
  std::vector<std::string> names = {"a", std::string("a\0", 2), "A", "a"};
  // Names are matched on their bytes: "a" with a trailing NUL and "A" are both distinct from "a".
  // Only the two plain "a" entries fold, and that key takes source 3.
  KeyLayout layout = KeyLayout::of(names);
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout.source(0), 3u);
  EXPECT_EQ(layout.source(1), 1u);
  EXPECT_EQ(layout.source(2), 2u);
}

}  // namespace
}  // namespace vdr::json
