/*
 * Checks how UniverseIn and UniverseOut records are encoded to bytes and decoded back. Counts and
 * text lengths are 4-byte big-endian, and maps and sets go out in ascending key order. Decoding
 * leaves the reader just past the record. Error tests pin the exact DecodeError text for cut
 * input, and allocation probes check that forged counts never cause large allocations.
 */
#include "protocol/universe.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

std::string in_bytes(const UniverseIn& u) {
  std::string out;
  universe_in_encode(u, out);
  return out;
}
std::string out_bytes(const UniverseOut& u) {
  std::string out;
  universe_out_encode(u, out);
  return out;
}

// Small, distinct values let kFullOut be read field by field.
UniverseOut full_out() {
  UniverseOut u;
  u.account_uuid = "A";
  UniverseOutExport e;
  e.id = 1;
  e.revision = 2;
  e.uuid = "U";
  // The integers 3 and 2 go out as 2 then 3, followed by t, so the wire order is not the
  // initializer order.
  e.fields = {UniverseOutExportDef{"n", "D", "t", 3, 2, 4}};
  e.is_tradable = 1;
  u.exports["e"] = e;
  UniverseOutSubAccount s;
  s.capital = 1.5;
  // 300 does not fit the single category byte: 300 mod 256 = 44 (2C) is written, and 44 is what
  // decodes back.
  s.category = 300;
  s.currency = "C";
  s.broker_uuid = "B";
  s.name = "N";
  s.strategy_uuid = "S";
  s.uuid = "u";
  u.market_accounts = {s};
  // The set {2, 1} is written ascending as 1, 2, and {"b", "a"} is written as a, b.
  u.market_categories = {{"SZ", {2, 1}}};
  u.market_securities = {{"SH", {"b", "a"}}};
  u.strategy_uuid = "s";
  // The wire order is type 1, cycles [5], lengths [6, 7], so the type written first is the
  // initializer's last value.
  u.sample_granularities = {{5}, {6, 7}, 1};
  u.sampler_configurations.type = 2;
  u.sampler_configurations.market = "M";
  u.sampler_configurations.time_zone = -8;
  u.sampler_configurations.periods = {{"p", {{1, 2}}}};
  // Holidays are written little-endian: 20240101 is 0x0134D6E5 and goes out as E5 D6 34 01.
  u.sampler_configurations.holidays = {20240101};
  return u;
}

const std::string kFullOut = hex(
    "00000001 41"  // account_uuid
    // exports: name, id, revision, uuid, definitions (name, display_name,
    // multiple, precision, type, sample_type), is_tradable
    "00000001 00000001 65 00000001 00000002 00000001 55"
    "00000001 00000001 6E 00000001 44 00000002 00000003 00000001 74 00000004"
    "00000001"
    // one sub-account: capital, category byte, currency, broker, extra text, name, strategy, uuid
    "00000001 3FF8000000000000 2C 00000001 43 00000001 42 00000000 00000001 4E 00000001 53 00000001 75"
    "00000001 00000002 535A 00000002 00000001 00000002"      // categories, ascending
    "00000001 00000002 5348 00000002 00000001 61 00000001 62"  // securities, ascending
    "00000001 73"                                              // strategy_uuid
    "00000001 00000001 00000005 00000002 00000006 00000007"    // granularity: type, cycles, lengths
    // sampler: type, market, time zone, periods, holidays (little-endian items)
    "00000002 00000001 4D FFFFFFF8 00000001 00000001 70 00000001 00000001 00000002 00000001 E5D63401");

TEST(Universe, EmptyRecordsEncodeToZeroCounts) {
  EXPECT_EQ(in_bytes(UniverseIn{}), hex("00000000"));
  // An empty UniverseOut is 14 zero 4-byte words: six through strategy_uuid, three for the
  // granularity and five for the sampler.
  EXPECT_EQ(out_bytes(UniverseOut{}), std::string(56, '\0'));
}

TEST(Universe, OneImport) {
  UniverseIn u;
  u.imports["i"].fields = {"f"};
  u.imports["i"].revision = 7;
  // After the name i come the fields, revision 7 and four empty counts: granularities, categories,
  // securities and selectors.
  EXPECT_EQ(in_bytes(u), hex("00000001 00000001 69 00000001 00000001 66 00000007 00000000 00000000 00000000 00000000"));
}

TEST(Universe, FullImportWithSelectorsInWireOrder) {
  UniverseIn u;
  UniverseInImport& i = u.imports["b"];
  // a is added after b but written first, because imports go out in name order.
  u.imports["a"];
  i.granularities = {60, 4294967295u};
  // SH and its empty set come first. SZ's set goes out as 1 then FFFFFFFF, in unsigned ascending
  // order.
  i.market_categories = {{"SZ", {4294967295u, 1}}, {"SH", {}}};
  // Keys compare by byte, so z (7A) comes before é (C3 A9).
  i.market_securities = {{"\xC3\xA9", {"z"}}, {"z", {}}};
  // The integer -2 is written right after the first string, as FFFFFFFE.
  i.selectors = {SecuritySelector{"m", "t", "c", "s", -2}};
  EXPECT_EQ(in_bytes(u), hex("00000002"
                             "00000001 61 00000000 00000000 00000000 00000000 00000000 00000000"
                             "00000001 62 00000000 00000000 00000002 0000003C FFFFFFFF"
                             "00000002 00000002 5348 00000000 00000002 535A 00000002 00000001 FFFFFFFF"
                             "00000002 00000001 7A 00000000 00000002 C3A9 00000001 00000001 7A"
                             "00000001 00000001 6D FFFFFFFE 00000001 74 00000001 63 00000001 73"));
  const std::string bytes = in_bytes(u);
  Reader r(bytes);
  UniverseIn back = universe_in_decode(r);
  // Decoding must consume every byte, and re-encoding the result must give the same bytes.
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(in_bytes(back), in_bytes(u));
}

TEST(Universe, FullOutInWireOrderAndBack) {
  EXPECT_EQ(out_bytes(full_out()), kFullOut);
  // Bytes after the record are left unread for the caller.
  const std::string bytes = kFullOut + "rest";
  Reader r(bytes);
  UniverseOut back = universe_out_decode(r);
  EXPECT_EQ(r.rest(), "rest");
  EXPECT_EQ(back.market_accounts.at(0).category, 44);
  EXPECT_EQ(back.sampler_configurations.holidays, std::vector<int32_t>{20240101});
  EXPECT_EQ(out_bytes(back), kFullOut);
}

TEST(Universe, LaterDuplicatesWin) {
  // categories {SZ: {2, 2}} then SZ again with {5}: one entry, the later set
  const std::string cats = hex("00000002 00000002 535A 00000002 00000002 00000002 00000002 535A 00000001 00000005");
  Reader r(cats);
  CategoryMap m = decode_string_to_int_set_map(r);
  // The second SZ replaces the first set instead of merging with it, and the repeated 2 collapses.
  EXPECT_EQ(m, (CategoryMap{{"SZ", {5}}}));
  const std::string secs = hex("00000001 00000001 61 00000003 00000001 62 00000001 61 00000001 62");
  Reader s(secs);
  // The items b, a, b make the set {a, b}.
  EXPECT_EQ(decode_string_to_string_set_map(s), (SecuritiesMap{{"a", {"a", "b"}}}));
}

struct ErrorCase {
  const char* name;
  std::string bytes;
  const char* text;
};

// UniverseIn with one import named "i", the import's fields up to a point.
std::string import_head(const char* rest) { return hex(std::string("00000001 00000001 69 ") + rest); }

// Each message names the list being read (fields, granularities) or the generic scalar or string
// step, then the cause. In granularities cut, count 2 has one item and one byte of the next, so 3
// bytes are needed.
TEST(Universe, InErrors) {
  const ErrorCase cases[] = {
      {"empty", "", "scalar decode: unexpected end of input: needed 4 more bytes"},
      {"name cut", hex("00000001 00000005 69"), "string decode: unexpected end of input: needed 4 more bytes"},
      {"name not utf-8", hex("00000001 00000001 FF"), "string decode: invalid utf-8 in string field"},
      {"fields cut", import_head("00000002 00000001 66"), "fields: unexpected end of input: needed 4 more bytes"},
      {"fields not utf-8", import_head("00000001 00000001 80"), "fields: invalid utf-8 in string field"},
      {"revision cut", import_head("00000000 0000"), "scalar decode: unexpected end of input: needed 2 more bytes"},
      {"granularities cut", import_head("00000000 00000001 00000002 00000001 00"),
       "granularities: unexpected end of input: needed 3 more bytes"},
      {"category set cut", import_head("00000000 00000001 00000000 00000001 00000001 61 00000002 00000001"),
       "scalar decode: unexpected end of input: needed 4 more bytes"},
      {"security not utf-8",
       import_head("00000000 00000001 00000000 00000000 00000001 00000001 61 00000001 00000001 FE"),
       "string decode: invalid utf-8 in string field"},
      {"selector cut",
       import_head("00000000 00000001 00000000 00000000 00000000 00000001 00000001 6D 000000"),
       "scalar decode: unexpected end of input: needed 1 more bytes"},
  };
  for (const ErrorCase& c : cases) {
    Reader r(c.bytes);
    try {
      universe_in_decode(r);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const wire::DecodeError& e) {
      EXPECT_EQ(e.text(), c.text) << c.name;
    }
  }
}

// A UniverseOut up to its sample granularity (everything before it empty).
std::string out_head(const char* rest) { return std::string(24, '\0') + hex(rest); }

// A cut cycles list reports only the next item's 4 bytes. The holidays count is checked as a
// whole: 3 holidays need 12 bytes and 5 remain, so 7 are missing. FFFFFFFF holidays need 4 ×
// 4294967295 = 17179869180 bytes, which does not wrap at 32 bits.
TEST(Universe, OutErrors) {
  const ErrorCase cases[] = {
      {"capital cut", hex("00000000 00000000 00000001 3FF80000"),
       "scalar decode: unexpected end of input: needed 4 more bytes"},
      {"category byte missing", hex("00000000 00000000 00000001 3FF8000000000000"),
       "scalar decode: unexpected end of input: needed 1 more bytes"},
      {"definition cut", hex("00000000 00000001 00000001 65 00000001 00000002 00000000 00000001 00000000 00000000 0000"),
       "scalar decode: unexpected end of input: needed 2 more bytes"},
      {"cycles cut", out_head("00000000 00000003 00000001"), "cycles: unexpected end of input: needed 4 more bytes"},
      {"cycle_lengths cut", out_head("00000000 00000000 00000001"),
       "cycle_lengths: unexpected end of input: needed 4 more bytes"},
      {"period pair cut", out_head("00000000 00000000 00000000 00000000 00000000 00000000 00000001 00000001 70 00000001 00000001"),
       "scalar decode: unexpected end of input: needed 4 more bytes"},
      // four bytes per declared holiday, counted against what remains
      {"holidays cut", out_head("00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000003 01020304 05"),
       "holidays: unexpected end of input: needed 7 more bytes"},
      {"holidays forged", out_head("00000000 00000000 00000000 00000000 00000000 00000000 00000000 FFFFFFFF"),
       "holidays: unexpected end of input: needed 17179869180 more bytes"},
  };
  for (const ErrorCase& c : cases) {
    Reader r(c.bytes);
    try {
      universe_out_decode(r);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const wire::DecodeError& e) {
      EXPECT_EQ(e.text(), c.text) << c.name;
    }
  }
}

TEST(Universe, EveryCutOfAFullRecordFailsCleanly) {
  // Every strict prefix, including the empty one, must raise DecodeError rather than crash or
  // return a partial record.
  for (size_t n = 0; n < kFullOut.size(); ++n) {
    Reader r(std::string_view(kFullOut).substr(0, n));
    EXPECT_THROW(universe_out_decode(r), wire::DecodeError) << n;
  }
}

TEST(Universe, ForgedCountsAllocateNothingLarge) {
  // One probe spans both loops, so no allocation in either may reach 4096 bytes, although each
  // count claims 4294967295 items.
  AllocationProbe probe;
  const std::string forged[] = {
      hex("FFFFFFFF 00000001 61"),                                    // imports
      import_head("FFFFFFFF 00000001 61"),                             // fields
      import_head("00000000 00000000 FFFFFFFF 00000001"),              // granularities
      import_head("00000000 00000000 00000000 00000000 00000000 FFFFFFFF 00000001 61"),  // selectors
  };
  for (const std::string& b : forged) {
    Reader r(b);
    EXPECT_THROW(universe_in_decode(r), wire::DecodeError);
  }
  const std::string out_forged[] = {
      hex("00000000 00000000 FFFFFFFF 3FF8000000000000 00"),  // sub-accounts
      out_head("00000000 FFFFFFFF 00000001"),                  // cycles
      out_head("00000000 00000000 00000000 00000000 00000000 00000000 00000001 00000001 70 FFFFFFFF 00000001"),  // pairs
  };
  for (const std::string& b : out_forged) {
    Reader r(b);
    EXPECT_THROW(universe_out_decode(r), wire::DecodeError);
  }
  EXPECT_LT(probe.largest(), 4096u);
}

// Record lists behind a forged count reserve no more memory than the input's
// size (the first record's text has a forged length: no record is read).
TEST(Universe, ForgedRecordCountsReserveNoMoreThanTheInputsSize) {
  // 64 KiB of zeros make the input large, so a reservation bounded by the input size passes the
  // check while one sized by the forged count would not.
  const std::string filler(size_t{1} << 16, '\0');
  const std::string selectors =
      import_head("00000000 00000000 00000000 00000000 00000000 FFFFFFFF FFFFFFFF") + filler;
  const std::string accounts = hex("00000000 00000000 FFFFFFFF 3FF8000000000000 00 FFFFFFFF") + filler;
  {
    Reader r(selectors);
    AllocationProbe probe;
    EXPECT_THROW(universe_in_decode(r), wire::DecodeError);
    EXPECT_LE(probe.largest(), selectors.size());
  }
  {
    Reader r(accounts);
    AllocationProbe probe;
    EXPECT_THROW(universe_out_decode(r), wire::DecodeError);
    EXPECT_LE(probe.largest(), accounts.size());
  }
}

}  // namespace
}  // namespace vdr
