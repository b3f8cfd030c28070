// The JSON entry point: the whole text is read, a NUL included.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "protocol/json_read.h"

namespace vdr {
namespace {

TEST(JsonRead, ANulIsNeverJson) {
  const std::pair<std::string_view, std::string_view> around[] = {
      {"", ""}, {" \n", ""}, {"", "garbage"}, {" ", " {\"b\":2}"}, {"", std::string_view("\0", 1)}};
  for (const std::string_view doc : {"{\"a\":1}", "[]", "1", "\"s\"", "null"}) {
    for (const auto& [before, after] : around) {
      const std::string text = std::string(doc) + std::string(before) + '\0' + std::string(after);
      const JsonParse p = parse_json(text);
      ASSERT_TRUE(p.error.has_value()) << text;
      EXPECT_EQ(*p.error, "NUL byte at byte " + std::to_string(doc.size() + before.size()));
      EXPECT_TRUE(p.value.is_null());
    }
  }
  // Inside the document the parser's own description stands.
  const std::string in_string = std::string("[\"a") + '\0' + "\"]";
  ASSERT_TRUE(parse_json(in_string).error.has_value());
  EXPECT_NE(parse_json(in_string).error->find("U+0000"), std::string::npos);
  EXPECT_TRUE(parse_json(std::string("[1,") + '\0' + "2]").error.has_value());
  EXPECT_TRUE(parse_json(std::string(1, '\0')).error.has_value());
  EXPECT_FALSE(parse_json_or_nothing(std::string("{}") + '\0').has_value());
}

TEST(JsonRead, NestingLimitComesFirst) {
  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(1, '\0');
  EXPECT_EQ(parse_json(deep).error, "nesting deeper than 512 levels at byte 512");
}

}  // namespace
}  // namespace vdr
