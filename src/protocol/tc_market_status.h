// The market-status message to the calculator workers: the calculator
// prefix, the new market state (any 32-bit value), the time it applies to,
// the markets it concerns and the trade days involved.
//
// Byte form: prefix; state i32; time_tag u64; markets as a count and
// length-prefixed texts; trade days as a big-endian count followed by raw
// little-endian 32-bit items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/base_communication.h"

namespace vdr {

struct TCMarketStatus {
  BaseCommunication base;
  int32_t state = 0;
  uint64_t time_tag = 0;
  std::vector<std::string> markets;
  std::vector<int32_t> trade_days;

  bool operator==(const TCMarketStatus&) const = default;
};

std::string encode_tc_market_status(const TCMarketStatus& m);

// Reads the fields in order and stores each as soon as it is read (the prefix
// as a whole), so a failure keeps the fields read before it. Throws
// MessageError: the prefix's field-reader words, "scalar decode: {}" for the
// state and time tag, "markets: {}" and "days: {}" for the lists. Bytes after
// the trade days are ignored.
void decode_tc_market_status(TCMarketStatus& m, std::string_view data);

}  // namespace vdr
