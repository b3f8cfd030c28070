/*
 * Checks a ControlBackTest operation for its setter and reports every refusal as a MessageError.
 */
#include "protocol/platform_messages.h"

#include "protocol/exchange_error.h"

namespace vdr {

uint8_t checked_control_operation(int32_t v) {
  if (v < 0 || v > 255) throw MessageError("operation " + std::to_string(v) + " out of u8 range");
  try {
    // The range check above keeps this u8 cast exact, so values 7 to 255 are refused here instead.
    return static_cast<uint8_t>(control_backtest_operation_from_u8(static_cast<uint8_t>(v)));
  } catch (const BacktestExchangeError&) {
    throw MessageError("unknown ControlBackTest operation " + std::to_string(v));
  }
}

}  // namespace vdr
