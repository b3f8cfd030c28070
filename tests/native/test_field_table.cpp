#include "protocol/field_table.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

struct Prefix {
  int32_t seq = 0;
  std::string token;
};

struct Msg {
  Prefix prefix;
  uint8_t op = 0;
  std::vector<uint32_t> days;
  std::vector<std::string> names;
  std::map<std::string, std::set<uint32_t>> cats;
  double rate = 0;
  uint64_t local = 0;  // never travels
};

void no_seven(const uint8_t& v) {
  if (v == 7) throw wire::DecodeError::rejected("op 7 refused");
}

constexpr auto kMsg = wire::table<Msg>(
    wire::rw<"seq", wire::path<&Msg::prefix, &Prefix::seq>>,
    wire::w<"token", wire::path<&Msg::prefix, &Prefix::token>>,
    wire::rw<"op", &Msg::op, wire::verify<&no_seven>>,
    wire::hidden<"days", &Msg::days, wire::VecLE<uint32_t>>,
    wire::rw<"names", &Msg::names>,
    wire::w<"cats", &Msg::cats>,
    wire::rw<"rate", &Msg::rate>,
    wire::rw<"local", &Msg::local, wire::off_wire>);

Msg sample() {
  Msg m;
  m.prefix = {-1, "ab"};
  m.op = 6;
  m.days = {1, 258};
  m.names = {"x"};
  m.cats = {{"SZ", {3, 1}}};
  m.rate = 1.0;
  m.local = 99;
  return m;
}

const std::string kSample = hex(
    "FFFFFFFF 00000002 6162"       // seq, token
    "06"                           // op
    "00000002 01000000 02010000"   // days: count big-endian, items little-endian
    "00000001 00000001 78"         // names
    "00000001 00000002 535A 00000002 00000001 00000003"  // cats, the set ascending
    "3FF0000000000000");           // rate

TEST(FieldTable, EncodesInTableOrderAndSkipsFieldsOffTheWire) {
  EXPECT_EQ(wire::encode(kMsg, sample()), kSample);
}

TEST(FieldTable, DecodesWhatItEncodes) {
  Msg m;
  m.local = 5;
  EXPECT_FALSE(wire::decode(kMsg, m, kSample));
  EXPECT_EQ(wire::encode(kMsg, m), kSample);
  EXPECT_EQ(m.local, 5u);  // untouched: not on the wire
}

Msg filled() {
  Msg m;
  m.prefix = {42, "old"};
  m.op = 1;
  m.names = {"n"};
  m.rate = 2.0;
  return m;
}

// Cut inside `names`: the first 23 bytes hold seq, token, op and days.
const std::string kCut = kSample.substr(0, 25);

TEST(FieldTable, AllOrNothingLeavesTheObjectOnFailure) {
  Msg m = filled();
  auto e = wire::decode(kMsg, m, kCut, {wire::Commit::AllOrNothing, false});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->label(), "names");
  EXPECT_EQ(e->text(), "names: unexpected end of input: needed 2 more bytes");
  EXPECT_EQ(m.prefix.seq, 42);
  EXPECT_EQ(m.op, 1);
  EXPECT_THROW(wire::decode(kMsg, m, kCut), wire::DecodeError);
}

TEST(FieldTable, FieldByFieldKeepsWhatWasRead) {
  Msg m = filled();
  auto e = wire::decode(kMsg, m, kCut, {wire::Commit::FieldByField, false});
  ASSERT_TRUE(e);
  EXPECT_EQ(m.prefix.seq, -1);
  EXPECT_EQ(m.op, 6);
  EXPECT_EQ(m.days, (std::vector<uint32_t>{1, 258}));
  EXPECT_EQ(m.names, std::vector<std::string>{"n"});  // the failing field keeps its value
  EXPECT_EQ(m.rate, 2.0);
}

TEST(FieldTable, ClearFirstResetsEveryWireField) {
  Msg m = filled();
  m.local = 3;
  auto e = wire::decode(kMsg, m, kCut, {wire::Commit::ClearFirst, false});
  ASSERT_TRUE(e);
  EXPECT_EQ(m.op, 6);
  EXPECT_TRUE(m.names.empty());
  EXPECT_EQ(m.rate, 0.0);
  EXPECT_EQ(m.local, 3u);
}

TEST(FieldTable, LenientSkipsFailingFieldsAndNeverFails) {
  // seq, then a token whose length says 9 while 2 bytes follow: the token is
  // skipped after its prefix, and the next field reads from there.
  Msg m = filled();
  const std::string bytes = hex("00000005 00000009 0708");
  wire::Reader r(bytes);
  EXPECT_FALSE(wire::decode(kMsg, m, r, {wire::Commit::Lenient, true}));
  EXPECT_EQ(m.prefix.seq, 5);
  EXPECT_EQ(m.prefix.token, "old");
  EXPECT_EQ(m.op, 1);  // 07 is refused by the field's check and skipped
  EXPECT_EQ(r.remaining(), 1u);
}

TEST(FieldTable, ErrorLabels) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", "scalar decode: unexpected end of input: needed 4 more bytes"},
      {"00000000 00000003 61", "string decode: unexpected end of input: needed 2 more bytes"},
      {"00000000 00000001 FF", "string decode: invalid utf-8 in string field"},
      {"00000000 00000000 07", "op 7 refused"},
      // days: a forged count is refused before anything is allocated
      {"00000000 00000000 01 FFFFFFFF 00", "days: unexpected end of input: needed 17179869179 more bytes"},
      {"00000000 00000000 01 00000000 00000001 00000001 FF", "names: invalid utf-8 in string field"},
      {"00000000 00000000 01 00000000 00000000 00000001 00000000 00000001 00", "scalar decode: unexpected end of input: needed 3 more bytes"},
  };
  for (const Case& c : cases) {
    Msg m;
    auto e = wire::decode(kMsg, m, hex(c.bytes), {wire::Commit::AllOrNothing, false});
    ASSERT_TRUE(e) << c.bytes;
    EXPECT_EQ(e->text(), c.text) << c.bytes;
  }
}

TEST(FieldTable, ForgedCountsDoNotAllocate) {
  AllocationProbe probe;
  Msg m;
  // names and cats counts of 2^32 - 1 with a few bytes behind them
  EXPECT_TRUE(wire::decode(kMsg, m, hex("00000000 00000000 01 00000000 FFFFFFFF 00000001 61"), {wire::Commit::AllOrNothing, false}));
  EXPECT_TRUE(wire::decode(kMsg, m, hex("00000000 00000000 01 00000000 00000000 FFFFFFFF 00000000 00000001"), {wire::Commit::AllOrNothing, false}));
  EXPECT_LT(probe.largest(), 4096u);
}

struct Item {
  int32_t a = 0;
  std::string b;
};
constexpr auto kItem = wire::table<Item>(wire::w<"a", &Item::a>, wire::w<"b", &Item::b>);
struct Holder {
  std::vector<Item> items;
  std::map<std::string, Item> by_name;
  int32_t low = 0;
};
constexpr auto kHolder = wire::table<Holder>(
    wire::w<"items", &Holder::items, wire::List<wire::Rec<kItem>>>,
    wire::w<"by_name", &Holder::by_name, wire::MapOf<wire::Text, wire::Rec<kItem>>>,
    wire::w<"low", &Holder::low, wire::Low8<int32_t>>);

TEST(FieldTable, NestedRecordsMapsAndLowBytes) {
  Holder h;
  h.items = {{1, "x"}};
  h.by_name = {{"b", {2, ""}}, {"a", {3, "y"}}};
  h.low = 300;
  const std::string bytes = hex(
      "00000001 00000001 00000001 78"
      "00000002 00000001 61 00000003 00000001 79 00000001 62 00000002 00000000"
      "2C");
  EXPECT_EQ(wire::encode(kHolder, h), bytes);
  Holder back;
  EXPECT_FALSE(wire::decode(kHolder, back, bytes));
  EXPECT_EQ(back.low, 44);
  EXPECT_EQ(wire::encode(kHolder, back), bytes);
  // A key read twice keeps the later value.
  EXPECT_FALSE(wire::decode(kHolder, back, hex("00000000 00000002 00000001 61 00000001 00000000 00000001 61 00000002 00000000 01")));
  ASSERT_EQ(back.by_name.size(), 1u);
  EXPECT_EQ(back.by_name["a"].a, 2);
  // An error inside a nested record keeps its own label.
  auto e = wire::decode(kHolder, back, hex("00000001 0000"), {wire::Commit::AllOrNothing, false});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "scalar decode: unexpected end of input: needed 2 more bytes");
}

// A forged count in front of a large input reserves no more memory than the
// input's size: a record list bounds its room by the record's size in memory,
// a text list by a text's.
TEST(FieldTable, ForgedCountsReserveNoMoreThanTheInputsSize) {
  const std::string filler(size_t{1} << 16, '\0');
  // names: a forged count, then a forged length for the first text
  const std::string names = hex("00000000 00000000 01 00000000 FFFFFFFF FFFFFFFF") + filler;
  // items: a forged count, then the first record's text with a forged length
  const std::string items = hex("FFFFFFFF 00000000 FFFFFFFF") + filler;
  {
    Msg m;
    AllocationProbe probe;
    EXPECT_TRUE(wire::decode(kMsg, m, names, {wire::Commit::AllOrNothing, false}));
    EXPECT_LE(probe.largest(), names.size());
  }
  {
    Holder h;
    AllocationProbe probe;
    EXPECT_TRUE(wire::decode(kHolder, h, items, {wire::Commit::AllOrNothing, false}));
    EXPECT_LE(probe.largest(), items.size());
  }
}

}  // namespace
}  // namespace vdr
