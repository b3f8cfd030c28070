/*
 * Checks that the market-status broadcast encodes exactly as the calculator message codec does and
 * decodes back to the same body, both for a default message and for one with extreme field values.
 * Also checks that a push base entity is written as three 32-bit fields without its sequence
 * number.
 */
#include "protocol/push.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::hex;

// The broadcast's table and the calculator message's codec are one byte form.
TEST(MarketStatusBroadcast, HasTheByteFormOfTheCalculatorMessage) {
  MarketStatusBroadcast m;
  EXPECT_EQ(wire::encode(push_wire::kMarketStatus, m), encode_tc_market_status(m.body));
  EXPECT_EQ(wire::encode(push_wire::kMarketStatus, m), hex("01 00000001") + std::string(40, '\0'));
  m.body.base = {7, 0xFFFFFFFF, -2, -3, 4, "e"};
  m.body.state = -1;
  m.body.time_tag = 1;
  m.body.markets = {"SH", ""};
  m.body.trade_days = {1, 258, -1};
  const std::string bytes = wire::encode(push_wire::kMarketStatus, m);
  EXPECT_EQ(bytes, encode_tc_market_status(m.body));
  MarketStatusBroadcast back;
  EXPECT_FALSE(wire::decode(push_wire::kMarketStatus, back, bytes));
  EXPECT_EQ(back.body, m.body);
}

TEST(PushBaseEntity, IsTwelveBytesAndTheSeqNeverTravels) {
  PushBaseEntity<PushControl::StartRequest> p{1, -1, 2, 9};
  // Four values go in, but only 1, -1 and 2 appear in the twelve bytes; the 9 is never written.
  EXPECT_EQ(wire::encode(push_wire::kPushBase<PushControl::StartRequest>, p), hex("00000001 FFFFFFFF 00000002"));
}

}  // namespace
}  // namespace vdr
