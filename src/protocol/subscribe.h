// The realtime subscription bodies: a subscription (SubscribeRequest) and
// its end (UnsubscribeRequest), each a field table in wire order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/field_table.h"

namespace vdr {

struct SubscribeRequest {
  int32_t seq = 0;
  std::string token;
  std::string uuid;  // the subscription's identifier
  std::vector<std::string> markets;
  std::vector<std::string> symbols;
  std::vector<uint32_t> granularities;
  std::vector<std::string> qualified_names;
  std::vector<std::vector<std::string>> fields;  // one list of field names per entry
  int32_t start = 0;
  int32_t end = 0;
  std::vector<std::string> sort;
  std::string direction;      // any bytes, not text
  uint32_t filter_count = 0;  // filters are never sent: always 0
};

struct UnsubscribeRequest {
  int32_t seq = 0;
  std::string token;
  std::string uuid;
};

namespace subscribe_wire {

using namespace wire;
using Sub = SubscribeRequest;
using Unsub = UnsubscribeRequest;

constexpr auto kSubscribe = table<Sub>(
    rw<"seq", &Sub::seq>,
    w<"token", &Sub::token>,
    w<"uuid", &Sub::uuid>,
    w<"markets", &Sub::markets>,
    w<"symbols", &Sub::symbols>,
    w<"granularities", &Sub::granularities>,
    w<"qualified_names", &Sub::qualified_names>,
    w<"fields", &Sub::fields, List<VecText>>,
    w<"start", &Sub::start>,
    w<"end", &Sub::end>,
    w<"sort", &Sub::sort>,
    hidden<"direction", &Sub::direction, Blob>,    // set_direction takes any byte sequence
    hidden<"filters", &Sub::filter_count>);        // set_filters takes only an empty sequence

constexpr auto kUnsubscribe = table<Unsub>(
    rw<"seq", &Unsub::seq>,
    w<"token", &Unsub::token>,
    w<"uuid", &Unsub::uuid>);

}  // namespace subscribe_wire
}  // namespace vdr
