/*
 * Renders each error case as the text that BasicExchangeError::text() picks by visiting its
 * variant, and turns a raw byte into a backtest operation. A byte above the last enumerator throws
 * the backtest family's InvalidEnum case.
 */
#include "protocol/exchange_error.h"

#include <cstdio>

namespace vdr {

std::string exchange_case_text(const UnexpectedCmd& e) {
  // The longest text is 39 characters plus the terminator: "unexpected cmd 0x" and " (expected 0x"
  // around two four-digit codes, because a uint16_t never prints more than four hex digits. So 64
  // bytes never truncates.
  char buf[64];
  std::snprintf(buf, sizeof buf, "unexpected cmd 0x%04x (expected 0x%04x)", e.received, e.expected);
  return buf;
}
std::string exchange_case_text(const FrameError& e) { return "frame: " + e.text(); }
std::string exchange_case_text(const CodecError& e) { return "codec: " + e.text(); }
std::string exchange_case_text(const ServerReported& e) {
  return "server reported error: status=" + std::to_string(e.status) + " code=" + std::to_string(e.code) +
         " msg=" + e.msg;
}
std::string exchange_case_text(const SerializeFailed& e) { return "IndexSerializer serialize failed: " + e.text; }
std::string exchange_case_text(const SnappyFailed& e) { return "snappy: " + e.text; }
std::string exchange_case_text(const SnappyError& e) { return "snappy: " + e.text(); }
std::string exchange_case_text(const InvalidEnumByte& e) {
  return "invalid enum byte " + std::to_string(e.byte) + " for field " + e.field;
}
std::string exchange_case_text(const InvalidEnum& e) {
  return "invalid enum " + e.name + ": " + std::to_string(e.value);
}
std::string exchange_case_text(const IndexSerializerError& e) { return "index serializer: " + e.text(); }

ControlBackTestOperation control_backtest_operation_from_u8(uint8_t byte) {
  // Only the upper bound is checked, against Marked's value. Every byte up to it is cast directly,
  // so byte 7 throws InvalidEnum{"operation", 7}, which reads "invalid enum operation: 7".
  if (byte > static_cast<uint8_t>(ControlBackTestOperation::Marked))
    throw BacktestExchangeError(InvalidEnum{"operation", byte});
  return static_cast<ControlBackTestOperation>(byte);
}

}  // namespace vdr
