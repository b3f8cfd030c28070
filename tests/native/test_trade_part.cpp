/*
 * Checks the price, volume and cleanup trade parts, each opened by a kind byte. Built parts must
 * give exact bytes, and parts read from input must stop at their last byte and write back
 * unchanged. measure_trade_part must refuse a kind past the family's last. On short input it must
 * report the bytes missing from the first incomplete field, consume nothing and avoid large
 * allocations.
 */
#include "protocol/trade_part.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::AllocationProbe;
using vdr_test::hex;

TEST(TradePart, BuiltPriceKinds) {
  EXPECT_EQ(PricePart().bytes(), hex("00"));
  EXPECT_EQ(PricePart().kind(), 0);
  // Kind 2 is followed by its arguments as 4-byte big-endian values, 100 as 00000064 and 200 as
  // 000000C8. cancel_range writes kind 1, with -1 as FFFFFFFF.
  EXPECT_EQ(PricePart::pl_stop(100, 200).bytes(), hex("02 00000064 000000C8"));
  EXPECT_EQ(PricePart::pl_stop(100, 200).kind(), 2);
  EXPECT_EQ(PricePart::cancel_range(-1, 1).bytes(), hex("01 FFFFFFFF 00000001"));
  EXPECT_EQ(VolumePart().bytes(), hex("00"));
  EXPECT_EQ(CleanupPart().bytes(), hex("00"));
}

struct ReadCase {
  TradePartFamily family;
  const char* bytes;  // one whole part
};

// A trailing sentinel byte shows that read stops at the part's end: exactly that byte must remain.
// The part's bytes, its kind (the first byte) and its written form must all equal the input.
template <TradePartFamily F>
void expect_carried(const std::string& part) {
  const std::string input = part + hex("EE");  // the next field's first byte
  Reader r(input);
  const TradePart<F> p = TradePart<F>::read(r);
  EXPECT_EQ(p.bytes(), part);
  EXPECT_EQ(p.kind(), static_cast<uint8_t>(part[0]));
  ASSERT_EQ(r.remaining(), 1u);
  EXPECT_EQ(r.read_u8(), 0xEE);
  std::string out;
  p.write(out);
  EXPECT_EQ(out, part);
}

TEST(TradePart, EveryKindIsReadToItsLastByteAndWrittenBackUnchanged) {
  // Covers each family's last valid kind (price 3, volume 2, cleanup 1), with values such as
  // 80000000 and FFFFFFFF that must pass through unchanged.
  const ReadCase cases[] = {
      {TradePartFamily::Price, "00"},
      {TradePartFamily::Price, "01 80000000 7FFFFFFF"},
      {TradePartFamily::Price, "02 00000001 00000002"},
      {TradePartFamily::Price, "03 AA FFFFFFFE 0102030405060708 80000001 FFFFFFFFFFFFFFFF 7FF8000000000001"},
      {TradePartFamily::Volume, "00"},
      {TradePartFamily::Volume, "01 05 00000000 00000000"},
      {TradePartFamily::Volume, "01 05 00000002 FFFFFFFF 00000001 00000001 00000009"},
      {TradePartFamily::Volume,
       "02 01 00000001 0000000A 00000000 FFFFFFF6 8000000000000000 0000000000000001 "
       "FFFFFFFFFFFFFFFF 1122334455667788"},
      {TradePartFamily::Cleanup, "00"},
      {TradePartFamily::Cleanup,
       "01 02 FFFFFFFF 0000000000000003 00000004 0000000000000005 FFFFFFFFFFFFFFFA 07 00000002 00000008 00000009"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The family is a template parameter, so the runtime value selects the instantiation.
    switch (c.family) {
      case TradePartFamily::Price: expect_carried<TradePartFamily::Price>(hex(c.bytes)); break;
      case TradePartFamily::Volume: expect_carried<TradePartFamily::Volume>(hex(c.bytes)); break;
      case TradePartFamily::Cleanup: expect_carried<TradePartFamily::Cleanup>(hex(c.bytes)); break;
    }
  }
}

struct KindCase {
  TradePartFamily family;
  uint8_t byte;
  const char* field;
};

TEST(TradePart, AKindBeyondTheFamilysLastIsRefusedWithItsFieldName) {
  // Each case is one past a family's last kind, plus 255. The error keeps the raw byte and the
  // name of the field it was read as.
  const KindCase cases[] = {
      {TradePartFamily::Price, 4, "complex_price_type"},
      {TradePartFamily::Price, 255, "complex_price_type"},
      {TradePartFamily::Volume, 3, "complex_volume_type"},
      {TradePartFamily::Cleanup, 2, "cleanup_leverage_type"},
  };
  for (const auto& c : cases) {
    const std::string input(1, static_cast<char>(c.byte));
    Reader r(input);
    try {
      measure_trade_part(c.family, r);
      ADD_FAILURE() << int(c.byte) << " was accepted";
    } catch (const TradePartKindError& e) {
      EXPECT_EQ(e.byte, c.byte);
      EXPECT_STREQ(e.field, c.field);
    }
  }
}

struct ShortCase {
  TradePartFamily family;
  const char* bytes;
  uint64_t needed;
};

TEST(TradePart, AShortPartFailsWithTheBytesOfItsFirstMissingField) {
  // needed counts only the bytes missing from the first incomplete field. For example, "02
  // 00000001 0000" has two of the second value's four bytes, so 2 are needed, and empty input
  // needs 1 for the kind byte.
  const ShortCase cases[] = {
      {TradePartFamily::Price, "", 1},
      {TradePartFamily::Price, "02 00000001 0000", 2},
      {TradePartFamily::Price, "03 AA FFFFFFFE 01020304", 4},
      {TradePartFamily::Volume, "01 05 00000002 00000001", 4},
      {TradePartFamily::Volume, "01 05 00000001 0000000A 000000", 1},
      {TradePartFamily::Volume, "02 01 00000000 00000000 00000001", 8},
      {TradePartFamily::Cleanup, "01 02 FFFFFFFF 0000000000000003 00000004 0000000000000005 "
                                 "FFFFFFFFFFFFFFFA 07", 4},
      // A forged count over 8 bytes of items: two items read, then 4 missing.
      {TradePartFamily::Volume, "01 05 FFFFFFFF 0000000100000002", 4},
  };
  for (const auto& c : cases) {
    const std::string input = hex(c.bytes);
    Reader r(input);
    AllocationProbe probe;
    try {
      measure_trade_part(c.family, r);
      ADD_FAILURE() << c.bytes << " was accepted";
    } catch (const CodecError& e) {
      EXPECT_EQ(e, CodecError::unexpected_eof(c.needed)) << c.bytes << ": " << e.text();
    }
    // A forged count must not size a buffer, so every allocation made while measuring stays under
    // 1024 bytes.
    EXPECT_LT(probe.largest(), 1024u) << c.bytes;
    EXPECT_EQ(r.remaining(), input.size()) << "measuring consumes nothing";
  }
}

}  // namespace
}  // namespace vdr
