// TCInitialize, the start-of-run message that the coordinator sends a
// calculator worker: the prefix, the universes it reads and writes, the
// securities of each market, and two counters (index, total) that travel only
// in the JSON rendering.
//
// Byte form: the prefix; universe_in (count, then per entry in ascending name
// order the name and a UniverseIn); universe_out (the same with UniverseOut);
// securities (count, then per market in ascending order the market and its
// codes as a list of texts, in list order).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/base_communication.h"
#include "protocol/universe.h"

namespace vdr {

struct TCInitialize {
  BaseCommunication base;
  std::map<std::string, UniverseIn> universe_in;
  std::map<std::string, UniverseOut> universe_out;
  std::map<std::string, std::vector<std::string>> securities;  // market -> codes (may repeat)
  uint64_t index = 0;  // JSON only
  uint64_t total = 0;  // JSON only
};

std::string encode_tc_initialize(const TCInitialize& m);

// Reads the byte form into `m`, storing as it goes: the prefix once read
// whole; each universe map is emptied once its count is read and then holds
// every entry completed; securities are replaced only when all were read.
// index and total are not touched; bytes after the last entry are ignored.
// Failures are MessageError with the failing field's words ("scalar decode:
// ...", "string decode: ...", "fields: ...", "vec<str>: ..." and so on).
void decode_tc_initialize(TCInitialize& m, std::string_view data);

// The JSON document a calculator worker reads at the start of a run:
// {runtime, category, session_id, status, error_code, error_msg, index, total,
//  universe: {universe_in, universe_out}}, compact. Cannot fail.
std::string tc_initialize_json(const TCInitialize& m);

}  // namespace vdr
