// Built with -ffp-contract=off: the four fusions below are the only ones, and
// the products of the turnover stay separately rounded.
#include "protocol/commission.h"

#include <cmath>

#include "protocol/json_read.h"

namespace vdr {

// A text that does not parse returns the parser's error and changes no rate. A value that is not
// an object returns nothing and also changes nothing. A missing or non-number key leaves its rate
// as it was, so {"open_rate_by_money": 3e-4, "close_rate_by_money": "x"} sets only the open money
// rate.
std::optional<std::string> Commission::load(std::string_view json) {
  JsonParse p = parse_json(json);
  if (p.error) return p.error;
  if (!p.value.is_object()) return std::nullopt;
  auto take = [&](const char* key, double& rate) {
    auto it = p.value.find(key);
    if (it != p.value.end() && it->is_number()) rate = it->get<double>();
  };
  take("open_rate_by_volume", open_rate_by_volume);
  take("open_rate_by_money", open_rate_by_money);
  take("close_rate_by_volume", close_rate_by_volume);
  take("close_rate_by_money", close_rate_by_money);
  take("today_close_rate_by_volume", today_close_rate_by_volume);
  take("today_close_rate_by_money", today_close_rate_by_money);
  take("order_rate_by_volume", order_rate_by_volume);
  take("order_rate_by_money", order_rate_by_money);
  return std::nullopt;
}

double Commission::calculate(double volume, double price, uint8_t open_close, bool is_today,
                             double multiplier) const {
  // The parentheses fix the order: price times volume is rounded first, then multiplied by the
  // multiplier. For example, volume 2 at price 10.5 gives 21, and a multiplier of 300 then gives
  // 6300.
  const double turnover = (price * volume) * multiplier;
  // The close pair is the fallback. Open uses the open pair, close with is_today uses the today
  // pair, and any other open_close byte keeps the close pair.
  double by_volume = close_rate_by_volume, by_money = close_rate_by_money;
  if (open_close == kEntrustOpen) {
    by_volume = open_rate_by_volume;
    by_money = open_rate_by_money;
  } else if (open_close == kEntrustClose && is_today) {
    by_volume = today_close_rate_by_volume;
    by_money = today_close_rate_by_money;
  }
  // Adding 0.0 makes this just the rounded product. Each later step adds one rate term with a
  // single rounding, in the order order-money, order-volume, side-volume, side-money. Reordering
  // them can change the last bits of the result.
  const double a = std::fma(order_rate_by_money, turnover, 0.0);
  const double b = std::fma(order_rate_by_volume, volume, a);
  const double c = std::fma(by_volume, volume, b);
  return std::fma(by_money, turnover, c);
}

}  // namespace vdr
