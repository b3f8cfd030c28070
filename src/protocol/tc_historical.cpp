/*
 * Writes and reads the history request header one field at a time in a single fixed order.
 * read_historical_header must follow write_historical_header step for step.
 */
#include "protocol/tc_historical.h"

namespace vdr {

void write_historical_header(std::string& out, const HistoricalHeader& h) {
  write_base_communication(out, h.base);
  write_u8(out, h.type);
  write_i32(out, h.request_id);
  write_string(out, h.name);
  write_i32(out, h.granularity);
  // The securities go out as a count followed by market and code-list pairs, in map order.
  write_u32(out, checked_len32(h.securities.size()));
  for (const auto& [market, codes] : h.securities) {
    write_string(out, market);
    write_vec_string(out, codes);
  }
  write_vec_string(out, h.fields);
  write_u64(out, h.start_time);
  write_u64(out, h.end_time);
}

HistoricalHeader read_historical_header(Reader& in) {
  HistoricalHeader h;
  h.base = read_base_communication_plain(in);
  h.type = in.read_u8();
  h.request_id = in.read_i32();
  h.name = in.read_string();
  h.granularity = in.read_i32();
  h.securities = in.read_string_list_map();
  h.fields = in.read_vec_string();
  h.start_time = in.read_u64();
  h.end_time = in.read_u64();
  return h;
}

}  // namespace vdr
