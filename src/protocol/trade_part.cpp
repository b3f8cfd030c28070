#include "protocol/trade_part.h"

#include <array>
#include <span>

namespace vdr {
namespace {

// A field of a part's layout: its width in bytes, or kList for a 4-byte
// count followed by that many 4-byte items.
constexpr uint8_t kList = 0;

using Layout = std::span<const uint8_t>;

constexpr uint8_t kPrices[] = {4, 4};
constexpr uint8_t kExtendedPrice[] = {1, 4, 8, 4, 8, 8};
constexpr uint8_t kVolume1[] = {1, kList, kList};
constexpr uint8_t kVolume2[] = {1, kList, kList, 4, 8, 8, 8, 8};
constexpr uint8_t kCleanup[] = {1, 4, 8, 4, 8, 8, 1, kList};

struct Family {
  const char* field;
  std::array<Layout, 4> kinds;  // the layout after the kind byte, by kind
  uint8_t last_kind;
};

constexpr Family kFamilies[] = {
    {"complex_price_type", {Layout(), Layout(kPrices), Layout(kPrices), Layout(kExtendedPrice)}, 3},
    {"complex_volume_type", {Layout(), Layout(kVolume1), Layout(kVolume2), Layout()}, 2},
    {"cleanup_leverage_type", {Layout(), Layout(kCleanup), Layout(), Layout()}, 1},
};

}  // namespace

size_t measure_trade_part(TradePartFamily family, const Reader& r) {
  const Family& f = kFamilies[static_cast<size_t>(family)];
  Reader probe = r;
  const uint8_t kind = probe.read_u8();
  if (kind > f.last_kind) throw TradePartKindError{kind, f.field};
  for (uint8_t width : f.kinds[kind]) {
    if (width != kList) {
      probe.skip(width);
      continue;
    }
    // Item by item, so a count beyond the input fails at the first missing
    // item exactly as a list read would, having allocated nothing.
    const uint32_t n = probe.read_u32();
    for (uint32_t i = 0; i < n; ++i) probe.skip(4);
  }
  return r.remaining() - probe.remaining();
}

}  // namespace vdr
