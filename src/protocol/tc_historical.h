// The history request header that a calculator worker sends and the
// coordinator echoes at the head of its reply: the calculator prefix
// (runtime, category, session id, status, error code, error text), then the
// request type and id, a name, a granularity, the securities wanted (market
// to codes, in ascending market order), the fields and the time range.
//
// The reply adds a compressed batch of records after the header: its length
// as an unsigned 32-bit number, then the batch bytes (none when there are no
// records).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/base_communication.h"
#include "protocol/codec.h"

namespace vdr {

struct HistoricalHeader {
  BaseCommunication base;
  uint8_t type = 0;
  int32_t request_id = 0;
  std::string name;
  int32_t granularity = 0;
  std::map<std::string, std::vector<std::string>> securities;
  std::vector<std::string> fields;
  uint64_t start_time = 0;
  uint64_t end_time = 0;

  bool operator==(const HistoricalHeader&) const = default;
};

// Appends the header's byte form to `out`.
void write_historical_header(std::string& out, const HistoricalHeader& h);

// Reads a header from the front of `in` (texts checked as UTF-8; a market
// that repeats an earlier one replaces its code list). Throws CodecError.
HistoricalHeader read_historical_header(Reader& in);

}  // namespace vdr
