// The market-metadata reader's limits and the JSON forms of its nested values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "protocol/commission.h"
#include "protocol/json_read.h"
#include "protocol/market_meta.h"
#include "protocol/market_meta_records.h"

namespace vdr {
namespace {

// margin_json and commission_json write NaN and infinities as 0.0 rather than null. Fields left at
// their defaults come out as 0 or 0.0, in a fixed key order.
TEST(MarketMetaJson, NonFiniteRealsRenderAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  Margin m;
  m.long_rate = nan;
  m.short_rate = -inf;
  m.long_type = 2;
  EXPECT_EQ(margin_json(m), R"({"long_rate":0.0,"long_type":2,"short_rate":0.0,"short_type":0,"algorithm":0})");
  Commission c;
  c.open_rate_by_volume = inf;
  c.order_rate_by_money = 0.0003;
  c.close_rate_by_money = 3.0;
  EXPECT_EQ(commission_json(c),
            R"({"open_rate_by_volume":0.0,"open_rate_by_money":0.0,"close_rate_by_volume":0.0,)"
            R"("close_rate_by_money":3.0,"today_close_rate_by_volume":0.0,"today_close_rate_by_money":0.0,)"
            R"("order_rate_by_volume":0.0,"order_rate_by_money":0.0003})");
}

TEST(MarketMetaJson, PeriodsForms) {
  EXPECT_EQ(periods_json({}), "{}");
  EXPECT_EQ(periods_json({{"b", {}}, {"a\x01", {{-300, 230}}}}), R"({"a\u0001":[[-300,230]],"b":[]})");
}

TEST(JsonRead, NestingIsLimited) {
  // Exactly kMaxJsonDepth levels parse, and one level more fails with a message naming nesting.
  const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_FALSE(parse_json(ok).error.has_value());
  const std::string deep = "[" + ok + "]";
  ASSERT_TRUE(parse_json(deep).error.has_value());
  EXPECT_NE(parse_json(deep).error->find("nesting"), std::string::npos);
  // Brackets inside strings do not count; escaped quotes do not end them.
  const std::string in_string = "[\"" + std::string(10000, '[') + "\\\"\"]";
  EXPECT_FALSE(parse_json(in_string).error.has_value());
  // A million brackets: an error, not a stack overflow.
  EXPECT_TRUE(parse_json(std::string(1000000, '[')).error.has_value());
}

TEST(MarketMeta, DeepDocumentsAndEmbeddedTextsAreInvalid) {
  const std::string deep = std::string(100000, '{');
  try {
    load_market_meta(deep);
    FAIL();
  } catch (const MarketMetaError& e) {
    // rfind at position 0 tests that the message starts with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("load_market_meta_from_json_str: bad JSON: ", 0), 0u);
  }
  // An embedded text nested too deep reads as unparsable: the empty value.
  const std::string nested = std::string(2000, '[') + std::string(2000, ']');
  const std::string doc = R"({"markets":[{"holidays":{"rev":1,"market_code":"X","days":[]},)"
                          R"("market_info":{"rev":1,"market_code":"X","name":"n","time_zone":8,"currency":"c",)"
                          R"("begin_day":1,"start_day":1,"trading_period":")" +
                          nested + R"(","revs":"{}"}}]})";
  const std::vector<MarketMeta> metas = load_market_meta(doc);
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_TRUE(metas[0].market_info->trading_period.empty());
}

TEST(Commission, LoadKeepsRatesOnInvalidJson) {
  Commission c;
  c.open_rate_by_money = 1.0;
  // load returns an error for the unclosed object and leaves the rate at 1.0; the whole document
  // then sets it to 2.0.
  EXPECT_TRUE(c.load("{\"open_rate_by_money\": 2").has_value());
  EXPECT_EQ(c.open_rate_by_money, 1.0);
  EXPECT_FALSE(c.load("{\"open_rate_by_money\": 2}").has_value());
  EXPECT_EQ(c.open_rate_by_money, 2.0);
}

}  // namespace
}  // namespace vdr
