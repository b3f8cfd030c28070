// The four tagged parts that end a manual-trade order: complex price, complex
// volume, cleanup and close price. Each is a kind byte followed by the fields
// of that kind. Callers build only the simple price kinds (none, cancel range,
// profit/loss stop); every other kind is carried from decode to encode as the
// exact bytes received, after its layout has been checked field by field.
//
//   price   0 none | 1 cancel range: i32 lower, i32 upper | 2 pl stop: the same
//           | 3 extended: u8, i32, u64, i32, u64, u64
//   volume  0 none | 1: u8, list, list | 2: u8, list, list, i32, i64, i64, u64, u64
//   cleanup 0 absent | 1 present: u8, i32, u64, i32, u64, i64, u8, list
//
// A list is a 4-byte big-endian count and that many 4-byte big-endian items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/codec.h"

namespace vdr {

enum class TradePartFamily : uint8_t { Price, Volume, Cleanup };

// A kind byte beyond the family's last kind. `field` names the kind byte in
// messages: "complex_price_type" (for the close price too),
// "complex_volume_type" or "cleanup_leverage_type".
struct TradePartKindError {
  uint8_t byte;
  const char* field;
};

// One part: its kind byte and fields exactly as they travel.
template <TradePartFamily F>
class TradePart {
 public:
  static constexpr TradePartFamily kFamily = F;

  // The absent part: the single byte 00.
  TradePart() : bytes_(1, '\0') {}

  uint8_t kind() const { return static_cast<uint8_t>(bytes_[0]); }
  std::string_view bytes() const { return bytes_; }
  void write(std::string& out) const { out.append(bytes_); }

  // Reads one part at the front of `r`. A short field throws CodecError, an
  // unknown kind byte TradePartKindError; `r` is then to be abandoned.
  static TradePart read(Reader& r);

  // The simple price kinds: 0 none, 1 cancel range, 2 profit/loss stop.
  static TradePart none() { return TradePart(); }
  static TradePart cancel_range(int32_t lower, int32_t upper)
    requires(F == TradePartFamily::Price)
  {
    return with_prices(1, lower, upper);
  }
  static TradePart pl_stop(int32_t lower, int32_t upper)
    requires(F == TradePartFamily::Price)
  {
    return with_prices(2, lower, upper);
  }

  bool operator==(const TradePart&) const = default;

 private:
  explicit TradePart(std::string bytes) : bytes_(std::move(bytes)) {}
  static TradePart with_prices(uint8_t kind, int32_t lower, int32_t upper) {
    std::string b(1, static_cast<char>(kind));
    write_i32(b, lower);
    write_i32(b, upper);
    return TradePart(std::move(b));
  }

  std::string bytes_;  // never empty: the kind byte comes first
};

using PricePart = TradePart<TradePartFamily::Price>;
using VolumePart = TradePart<TradePartFamily::Volume>;
using CleanupPart = TradePart<TradePartFamily::Cleanup>;

// Checks the layout of one part at the front of `r` and returns its length
// in bytes (kind byte included) without consuming anything.
size_t measure_trade_part(TradePartFamily family, const Reader& r);

template <TradePartFamily F>
TradePart<F> TradePart<F>::read(Reader& r) {
  const size_t n = measure_trade_part(F, r);
  return TradePart(std::string(r.take(n)));
}

}  // namespace vdr
