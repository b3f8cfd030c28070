#include "protocol/platform_messages.h"

#include <gtest/gtest.h>

#include "protocol/exchange_error.h"
#include "protocol/universe.h"
#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

// ---- reading until a cut ---------------------------------------------------------

TEST(UntilCut, StopsAtTheFirstShortReadAndSkipsRefusedValues) {
  struct Case {
    const char* name;
    const char* body;
    int32_t seq, status, code;
    const char* msg;
    int32_t rate;
    bool cut;
  };
  const Case cases[] = {
      {"whole", "00000001 00000002 00000003 00000001 41 0000002A", 1, 2, 3, "A", 42, false},
      {"nothing", "", -1, -1, -1, "old", -1, true},
      {"seq only", "00000001 0000", 1, -1, -1, "old", -1, true},
      // the text's length says 8: the 8 bytes after it belong to the cut text
      {"cut text", "00000001 00000002 00000003 00000008 0000002A 0000", 1, 2, 3, "old", -1, true},
      // a text that is all there but not UTF-8 is skipped; the rate after it reads
      {"text not utf-8", "00000001 00000002 00000003 00000001 FF 0000002A", 1, 2, 3, "old", 42, false},
      {"no rate", "00000001 00000002 00000003 00000000 0000", 1, 2, 3, "", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressRes p;
    p.prefix = BaseResponse{-1, -1, -1, "old"};
    p.rate = -1;
    const std::string body = hex(c.body);
    Reader r(body);
    // raise is ignored: a cut is returned, never thrown
    const auto failure = wire::decode(platform_wire::kProgressRes, p, r, {wire::Commit::UntilCut, true});
    EXPECT_EQ(p.prefix, (BaseResponse{c.seq, c.status, c.code, c.msg}));
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(failure.has_value(), c.cut);
  }
}

TEST(Trailing, AbsentWhenFewerThanFourBytesRemain) {
  UniverseRes u;
  u.revs = {{"old", "x"}};
  for (const char* tail : {"", "00", "000000"}) {
    const std::string body = hex(std::string("00000001 00000000 00000000 00000000 ") + tail);
    Reader r(body);
    EXPECT_FALSE(wire::decode(platform_wire::kUniverseRes, u, r, {}));
    EXPECT_TRUE(u.revs.empty());
    EXPECT_EQ(u.prefix.seq, 1);
  }
  const std::string body = hex("00000002 00000000 00000000 00000000 00000001 00000001 61 00000002 FF00");
  EXPECT_FALSE(wire::decode(platform_wire::kUniverseRes, u, body, {}));
  ASSERT_EQ(u.revs.size(), 1u);
  EXPECT_EQ(u.revs[0], (std::pair<std::string, std::string>{"a", std::string("\xFF\x00", 2)}));
}

TEST(RevisionList, ReservesNoMoreEntriesThanTheInputCanHold) {
  // a count of 2^32 - 1 entries with 800 bytes after it
  std::string body = hex("00000000 00000000 00000000 00000000 FFFFFFFF") + std::string(800, '\0');
  UniverseRes u;
  AllocationProbe probe;
  const auto failure = wire::decode(platform_wire::kUniverseRes, u, body, {wire::Commit::AllOrNothing, false});
  ASSERT_TRUE(failure);
  // The 800 bytes hold 100 entries of two empty texts, which are read; the
  // room reserved up front costs no more than the input, and the list grows
  // from there as its entries are read, to less than twice the 100 entries.
  EXPECT_LE(probe.largest(), 2 * (800 / 8) * sizeof(std::pair<std::string, std::string>));
}

// ---- the start-backtest reply's own universe-out reader ---------------------------------

UniverseOut rich_universe_out() {
  UniverseOut u;
  u.account_uuid = "acc";
  UniverseOutExport e;
  e.uuid = "e";
  e.fields = {UniverseOutExportDef{"n", "d", "double", 2, 1, 0}, UniverseOutExportDef{}};
  u.exports = {{"x", e}, {"y", UniverseOutExport{}}};
  UniverseOutSubAccount a;
  a.name = "sub";
  a.capital = 1.5;
  a.category = 300;
  u.market_accounts = {a, a};
  u.market_categories = {{"SH", {1, 2, 3}}, {"SZ", {}}};
  u.market_securities = {{"SH", {"600000", "600001"}}};
  u.strategy_uuid = "s";
  u.sample_granularities.cycles = {60, 300};
  u.sample_granularities.cycle_lengths = {1};
  u.sampler_configurations.market = "SH";
  u.sampler_configurations.periods = {{"trading_period", {{930, 1130}, {1300, 1500}}}};
  u.sampler_configurations.holidays = {20240101, 20240501};
  return u;
}

TEST(StartBacktestReply, ItsUniverseOutReaderTakesExactlyTheRecordsBytes) {
  std::string bytes;
  universe_out_encode(rich_universe_out(), bytes);
  universe_out_encode(UniverseOut{}, bytes);
  Reader r(bytes);
  skip_universe_out(r);
  skip_universe_out(r);
  EXPECT_TRUE(r.empty());
  // every shorter input fails with the shortfall of the read it ends in
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Reader part(std::string_view(bytes).substr(0, cut));
    EXPECT_THROW(
        {
          skip_universe_out(part);
          skip_universe_out(part);
        },
        CodecError);
  }
}

TEST(StartBacktestReply, DecodesWholeBodies) {
  std::string body = hex("00000007 00000001 00000000 00000000 FFFFFFFFFFFFFFFE 00000000 00000000 00000005");
  write_u32(body, 1);
  write_string(body, "strategy");
  universe_out_encode(rich_universe_out(), body);
  write_vec_string(body, std::vector<std::string>{"a", "b"});
  write_string(body, "tcp://bt");
  write_string(body, "");
  write_string(body, "z");
  const StartBacktestReply r = decode_start_backtest_reply(body);
  EXPECT_EQ(r.prefix.seq, 7);
  EXPECT_EQ(r.session_id, -2);
  EXPECT_EQ(r.bt_address, "tcp://bt");
  try {
    decode_start_backtest_reply(std::string_view(body).substr(0, body.size() - 1));
    ADD_FAILURE();
  } catch (const BacktestExchangeError& e) {
    EXPECT_EQ(e.text(), "codec: unexpected end of input: needed 1 more bytes");
  }
}

}  // namespace
}  // namespace vdr
