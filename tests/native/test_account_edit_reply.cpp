#include "protocol/account_edit_reply.h"

#include <gtest/gtest.h>

#include "protocol/exchange_error.h"
#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

// prefix (seq 1, status 0, code 0, "") + second code and message + count.
const std::string kHead = hex("00000001 00000000 00000000 00000000 00000000 00000000");

TEST(AccountEditReply, ForgedCountsReserveNoMoreThanTheInputHolds) {
  const std::string cases[] = {
      kHead + hex("FFFFFFFF") + std::string(4096, '\0'),
      // one basket: leading "", uuid "", a forged position count, then zeros
      kHead + hex("00000001 00000000 00000000 FFFFFFFF") + std::string(4096, '\0'),
  };
  for (const std::string& body : cases) {
    AllocationProbe probe;
    try {
      decode_account_edit_reply(body);
      ADD_FAILURE() << "accepted";
    } catch (const AccountExchangeError& e) {
      EXPECT_NE(e.get_if<CodecError>(), nullptr);
    }
    EXPECT_LT(probe.largest(), 64u * 1024) << probe.largest();
  }
}

// With a large input behind the forged count, the room reserved still costs
// no more memory than the input's size (the first basket's leading text, or
// the first position's market, has a forged length: nothing is read).
TEST(AccountEditReply, ForgedCountsReserveNoMoreThanTheInputsSize) {
  const std::string filler(size_t{1} << 16, '\0');
  const std::string cases[] = {
      kHead + hex("FFFFFFFF FFFFFFFF") + filler,
      kHead + hex("00000001 00000000 00000000 FFFFFFFF FFFFFFFF") + filler,
  };
  for (const std::string& body : cases) {
    AllocationProbe probe;
    EXPECT_THROW(decode_account_edit_reply(body), AccountExchangeError);
    EXPECT_LE(probe.largest(), body.size());
  }
}

TEST(AccountEditReply, ReadsBasketsAndPositions) {
  const std::string body = kHead + hex("00000001") + hex("00000001 41 00000002 6231 00000001") +
                           hex("00000002 5348 00000001 78 07 FFFFFFFFFFFFFFFF") +
                           hex("3FF0000000000000 C000000000000000") + hex("EE");
  const AccountEditReply r = decode_account_edit_reply(body);
  EXPECT_EQ(r.prefix.seq, 1);
  ASSERT_EQ(r.baskets.size(), 1u);
  EXPECT_EQ(r.baskets[0].basket_uuid, "b1");
  EXPECT_EQ(r.baskets[0].capital, 1.0);
  EXPECT_EQ(r.baskets[0].cash, -2.0);
  ASSERT_EQ(r.baskets[0].positions.size(), 1u);
  EXPECT_EQ(r.baskets[0].positions[0], (BasketPosition{"SH", "x", 7, UINT64_MAX}));
}

}  // namespace
}  // namespace vdr
