// A per-instrument commission schedule: eight rates and the formula that
// prices one fill with four fused multiply-adds in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdr {

struct Commission {
  double open_rate_by_volume = 0.0;
  double open_rate_by_money = 0.0;
  double close_rate_by_volume = 0.0;
  double close_rate_by_money = 0.0;
  double today_close_rate_by_volume = 0.0;
  double today_close_rate_by_money = 0.0;
  double order_rate_by_volume = 0.0;
  double order_rate_by_money = 0.0;

  // Updates the rates from a JSON object's keys of the same names (numbers
  // only); returns the parser's description when the text is not JSON, and
  // then changes nothing.
  std::optional<std::string> load(std::string_view json);

  // open_close: '0' opens, '1' closes (the today pair when is_today), any
  // other value prices with the close pair.
  double calculate(double volume, double price, uint8_t open_close, bool is_today, double multiplier) const;
};

constexpr uint8_t kEntrustOpen = 48;
constexpr uint8_t kEntrustClose = 49;

}  // namespace vdr
