// A reply whose body may stop after its prefix: the optional_tail option of
// the field tables.
#include <gtest/gtest.h>

#include "protocol/field_table.h"
#include "test_support.h"

namespace vdr {

struct TailReply {
  int32_t seq = 0;
  std::string uuid;
  uint8_t kind = 0;
};

namespace {

using vdr_test::hex;

// uuid is marked optional_tail: a body that ends before it gives uuid and kind their defaults.
constexpr auto kTail = wire::table<TailReply>(wire::rw<"seq", &TailReply::seq>,
                                              wire::rw<"uuid", &TailReply::uuid, wire::optional_tail>,
                                              wire::rw<"kind", &TailReply::kind>);

TailReply old_value() { return TailReply{9, "old", 2}; }

TEST(OptionalTail, ABodyEndingBeforeTheTailDefaultsTheTail) {
  // Every commit mode gives the same result: seq comes from the four bytes, and the old uuid and
  // kind are replaced by defaults.
  for (auto commit : {wire::Commit::AllOrNothing, wire::Commit::FieldByField, wire::Commit::ClearFirst,
                      wire::Commit::Lenient}) {
    TailReply v = old_value();
    EXPECT_FALSE(wire::decode(kTail, v, hex("00000005"), wire::Policy{commit, false}));
    EXPECT_EQ(v.seq, 5);
    EXPECT_EQ(v.uuid, "");
    EXPECT_EQ(v.kind, 0);
  }
  const std::string input = hex("00000005");
  // read_record builds the record from the same four bytes, with the same defaults.
  Reader r(input);
  const TailReply read = wire::read_record(kTail, r);
  EXPECT_EQ(read.seq, 5);
  EXPECT_EQ(read.uuid, "");
}

TEST(OptionalTail, ATailThatHasBegunMustBeWhole) {
  TailReply v = old_value();
  // The uuid's length 1 and its one byte are present but kind's byte is not, so the begun tail
  // fails. AllOrNothing keeps uuid at old.
  const auto e = wire::decode(kTail, v, hex("00000005 00000001 41"), wire::Policy{wire::Commit::AllOrNothing, false});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cause_text(), "unexpected end of input: needed 1 more bytes");
  EXPECT_EQ(v.uuid, "old");
  // With kind's byte present, the default-policy decode succeeds even with the extra EE byte after
  // it.
  EXPECT_FALSE(wire::decode(kTail, v, hex("00000005 00000001 41 07 EE")));
  EXPECT_EQ(v.uuid, "A");
  EXPECT_EQ(v.kind, 7);
}

TEST(OptionalTail, AFieldBeforeTheTailIsStillRequired) {
  TailReply v = old_value();
  // An empty body lacks seq, which comes before the tail, so the decode still fails and seq stays
  // 9.
  const auto e = wire::decode(kTail, v, hex(""), wire::Policy{wire::Commit::AllOrNothing, false});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "scalar decode: unexpected end of input: needed 4 more bytes");
  EXPECT_EQ(v.seq, 9);
}

}  // namespace
}  // namespace vdr
