// The push channel's bodies, as field tables in wire order:
//  - the push base entity of the four control messages (push start and stop,
//    their requests and replies): trade_day u32, realtime i32, session_id u32;
//  - the market-status broadcast, which carries the calculator market-status
//    body (TCMarketStatus's byte form) read and written field by field;
//  - the header of the data pushes: trade_day u32, session_id u32 (before
//    realtime here), realtime i32, hash_code u64; the record batch that
//    follows it is written by the Python layer, which holds the catalogue.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/field_table.h"
#include "protocol/struct_value.h"
#include "protocol/tc_market_status.h"

namespace vdr {

enum class PushControl { StartRequest, StartReply, StopRequest, StopReply };

// One type per control message, so that each has a class of its own.
template <PushControl C>
struct PushBaseEntity {
  uint32_t trade_day = 0;
  int32_t realtime = 0;
  uint32_t session_id = 0;
  int32_t seq = 0;  // push start request only; never travels
};

// The market-status broadcast. The session id is 64 bits on the wire while
// its accessors work with the low 32 (peers rely on that).
struct MarketStatusBroadcast {
  TCMarketStatus body = fresh();

  static TCMarketStatus fresh() {
    TCMarketStatus m;
    m.base.runtime = 1;
    m.base.category = 1;
    return m;
  }
};

// The data pushes: a header, then the records as one compressed batch behind
// its 4-byte length; the sampler push appends its save byte.
enum class PushData { Binary, Sampler, ReportMarketMeta };

template <PushData D>
struct DataPush {
  CatalogPtr catalog;  // none until a compressor is set
  std::vector<StructValue> values;
  uint64_t hash_code = 0;
  uint32_t trade_day = 0;
  uint32_t session_id = 0;
  int32_t realtime = 0;
  uint8_t save = 0;  // written by the sampler push only, after the batch
};

namespace push_wire {

using namespace wire;

template <PushControl C>
constexpr auto push_base_table() {
  using P = PushBaseEntity<C>;
  if constexpr (C == PushControl::StartRequest)
    return table<P>(rw<"trade_day", &P::trade_day>, rw<"realtime", &P::realtime>, rw<"session_id", &P::session_id>,
                    rw<"seq", &P::seq, off_wire>);
  else
    return table<P>(rw<"trade_day", &P::trade_day>, rw<"realtime", &P::realtime>, rw<"session_id", &P::session_id>);
}
template <PushControl C>
inline constexpr auto kPushBase = push_base_table<C>();

inline uint32_t low_32_bits(const int64_t& v) { return static_cast<uint32_t>(v); }
inline int64_t zero_extended(uint32_t v) { return static_cast<int64_t>(v); }

using MS = MarketStatusBroadcast;
using BC = BaseCommunication;
using TC = TCMarketStatus;

// runtime and category travel but have no accessors.
constexpr auto kMarketStatus = table<MS>(
    hidden<"runtime", path<&MS::body, &TC::base, &BC::runtime>>,
    hidden<"category", path<&MS::body, &TC::base, &BC::category>>,
    rw<"session_id", path<&MS::body, &TC::base, &BC::session_id>, get_as<&low_32_bits>, check<&zero_extended>,
       about<"The id is 64 bits wide, but its accessors work with 32: the setter stores the value "
             "zero-extended and the getter returns the low 32 bits.">>,
    rw<"status", path<&MS::body, &TC::base, &BC::status>>,
    rw<"error_code", path<&MS::body, &TC::base, &BC::error_code>>,
    rw<"error_msg", path<&MS::body, &TC::base, &BC::error_msg>>,
    rw<"state", path<&MS::body, &TC::state>, market_state>,
    rw<"time_tag", path<&MS::body, &TC::time_tag>, time_tag>,
    rw<"markets", path<&MS::body, &TC::markets>>,
    rw<"trade_days", path<&MS::body, &TC::trade_days>, VecLE<int32_t>>);

template <PushData D>
constexpr auto data_push_header() {
  using P = DataPush<D>;
  return table<P>(rw<"trade_day", &P::trade_day>, rw<"session_id", &P::session_id>, rw<"realtime", &P::realtime>,
                  rw<"hash_code", &P::hash_code>);
}
template <PushData D>
inline constexpr auto kDataPushHeader = data_push_header<D>();

}  // namespace push_wire
}  // namespace vdr
