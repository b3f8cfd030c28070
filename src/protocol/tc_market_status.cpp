/*
 * Encodes and decodes the market-status message in one fixed field order; decoding stores each
 * field as soon as it is read.
 */
#include "protocol/tc_market_status.h"

namespace vdr {

std::string encode_tc_market_status(const TCMarketStatus& m) {
  std::string out;
  write_base_communication(out, m.base);
  write_i32(out, m.state);
  write_u64(out, m.time_tag);
  write_vec_string(out, m.markets);
  write_vec_le(out, m.trade_days);
  return out;
}

void decode_tc_market_status(TCMarketStatus& m, std::string_view data) {
  Reader in(data);
  m.base = read_base_communication(in);
  m.state = decode_i32_field(in);
  // Read as a signed 64-bit field and cast back, so the value keeps the same bits as the u64 that
  // was written.
  m.time_tag = static_cast<uint64_t>(decode_i64_field(in));
  m.markets = read_in_context("markets: ", [&] { return in.read_vec_string(); });
  m.trade_days = read_in_context("days: ", [&] { return in.read_vec_le<int32_t>(); });
}

}  // namespace vdr
