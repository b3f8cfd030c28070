// Commission: eight rates with get_/set_ accessors, load from JSON, calculate.
#include "protocol/commission.h"

#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

// Commission::load reports failure by returning an error message instead of throwing. When a
// message comes back, it becomes a raised exception with that text, and on success Python gets
// None. The bytes are only borrowed, so the view stays valid only while this call runs.
void load(Commission& c, Bytes json) {
  if (auto error = c.load(json.view)) throw exception_from_string("Commission.load: invalid JSON: " + *error);
}

// `direction` takes no part in the price; it is still checked as 0 to 255.
double calculate(const Commission& c, double volume, double price, uint8_t /*direction*/, uint8_t open_close,
                 bool is_today, double multiplier) {
  // Only the other five values are passed on, unchanged and in order. The result therefore depends
  // on volume, price, open_close, is_today and multiplier alone.
  return c.calculate(volume, price, open_close, is_today, multiplier);
}

}  // namespace

// Each field entry ties a Python name to one Commission member. Each def's name list must follow
// the wrapped function's parameter order, including the unused direction, or keyword arguments
// would bind to the wrong values.
void register_commission(Module& m) {
  Class<Commission>(m, "Commission",
                    "A commission schedule: eight rates and the price of one fill.\n\n"
                    "Created with no arguments (every rate 0.0) and filled with its set_ methods or with\n"
                    "load(json); calculate(...) prices one fill.")
      .field<"open_rate_by_volume", &Commission::open_rate_by_volume>()
      .field<"open_rate_by_money", &Commission::open_rate_by_money>()
      .field<"close_rate_by_volume", &Commission::close_rate_by_volume>()
      .field<"close_rate_by_money", &Commission::close_rate_by_money>()
      .field<"today_close_rate_by_volume", &Commission::today_close_rate_by_volume>()
      .field<"today_close_rate_by_money", &Commission::today_close_rate_by_money>()
      .field<"order_rate_by_volume", &Commission::order_rate_by_volume>()
      .field<"order_rate_by_money", &Commission::order_rate_by_money>()
      .def<"load", &load>({"json"},
                          "Updates the rates from a JSON object (bytes) of rate names to numbers, for example "
                          "b'{\"open_rate_by_money\": 0.0003}'; rates it does not name keep their values. The "
                          "keys are exactly the rate names: other keys, values that are not numbers and a "
                          "document that is not an object are ignored without an error. Invalid JSON raises.")
      .def<"calculate", &calculate>({"volume", "price", "direction", "open_close", "is_today", "multiplier"},
                                    "The commission of one fill.");
}

}  // namespace vdr::py
