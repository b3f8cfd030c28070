// The platform's flat request and reply bodies: each a plain struct and its
// field table (protocol/field_table.h), whose order is the wire order. The
// replies whose bodies break the pattern (the fetch replies, the
// start-backtest reply) keep hand-written readers beside their tables, which
// then only give the Python accessors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/fetch_reply.h"
#include "protocol/field_table.h"
#include "protocol/message_error.h"
#include "protocol/platform_prefix.h"
#include "protocol/start_backtest_reply.h"
#include "protocol/universe.h"

namespace vdr {

// ---- history fetch requests ------------------------------------------------------

struct FetchByCodeReq {
  int32_t seq = 0;
  std::string token;
  std::string namespace_name;
  std::string qualified_name;
  uint32_t revision = 0;
  std::string market;
  std::string code;
  uint64_t from_time_tag = 0;
  uint64_t to_time_tag = 0;
  uint32_t granularity = 0;
  std::vector<std::string> fields;
};

// markets[i] and codes[i] form the i-th pair; the lists travel as they are.
struct FetchByTimeReq {
  int32_t seq = 0;
  std::string token;
  std::string namespace_name;
  std::string qualified_name;
  uint32_t revision = 0;
  std::vector<std::string> markets;
  std::vector<std::string> codes;
  uint64_t time_tag = 0;
  uint32_t granularity = 0;
  std::vector<std::string> fields;
};

struct UniverseSeedsReq {
  int32_t seq = 0;
  std::string token;
  uint32_t revision = 0;
  std::string namespace_name;
  std::string qualified_name;
  std::string market;
  int32_t trade_day = 0;
};

// ---- universe and backtest ----------------------------------------------------------

struct UniverseReq {
  int32_t seq = 0;
  std::string token;
};

// One compressed record batch per namespace, in the order they arrived.
struct UniverseRes {
  CatalogPtr catalog;  // null until one is attached
  BaseResponse prefix;
  std::vector<std::pair<std::string, std::string>> revs;
};

struct BacktestParams {
  int32_t runtime = 0;  // only its low 8 bits travel
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  uint64_t restore_length = 0;
  int32_t granularity = 0;
  std::map<std::string, UniverseIn> universe_in;
  std::map<std::string, UniverseOut> universe_out;
  std::string author_uuid;  // nothing sets it
};

struct StartBacktestReq {
  int32_t seq = 0;
  std::string token;
  int32_t category = 0;
  int32_t target_id = 0;
  int32_t revision = 0;
  int32_t manage = 0;
  BacktestParams params;
  std::string original_content;
};

// ---- backtest control and notifications ------------------------------------------------

struct ControlBacktestReq {
  int32_t seq = 0;
  std::string token;
  int64_t session_id = 0;
  uint8_t operation = 0;  // a ControlBackTestOperation, 0 to 6
  int32_t rebuild = 0;
  uint64_t from = 0;
  uint64_t to = 0;
};

// A setter's value for the operation: 0 to 6, else MessageError ("operation
// {} out of u8 range" outside 0 to 255, "unknown ControlBackTest operation {}"
// above 6).
uint8_t checked_control_operation(int32_t v);

struct ControlBacktestRes {
  BaseResponse prefix;
};

// The platform's pushes: TAMarketStatusNotification (the prefix alone),
// ProgressRes (and a rate), LogRes (and a log line).
struct MarketStatusNotification {
  BaseResponse prefix;
};
struct ProgressRes {
  BaseResponse prefix;
  int32_t rate = 0;
};
struct LogRes {
  BaseResponse prefix;
  std::string log;
};

namespace platform_wire {

using namespace wire;

// The reply prefix's fields inside a reply struct whose member P holds it.
template <auto P>
inline constexpr auto seq = r<"seq", path<P, &BaseResponse::seq>>;
template <auto P>
inline constexpr auto status = r<"status", path<P, &BaseResponse::status>>;
template <auto P>
inline constexpr auto error_code = r<"error_code", path<P, &BaseResponse::error_code>>;
template <auto P>
inline constexpr auto error_msg = r<"error_msg", path<P, &BaseResponse::error_msg>>;
// read, but with no getter
template <auto P>
inline constexpr auto error_msg_hidden = hidden<"error_msg", path<P, &BaseResponse::error_msg>>;

constexpr auto kFetchByCodeReq = table<FetchByCodeReq>(
    rw<"seq", &FetchByCodeReq::seq>,
    rw<"token", &FetchByCodeReq::token>,
    rw<"namespace", &FetchByCodeReq::namespace_name>,
    rw<"qualified_name", &FetchByCodeReq::qualified_name>,
    rw<"revision", &FetchByCodeReq::revision>,
    rw<"market", &FetchByCodeReq::market>,
    rw<"code", &FetchByCodeReq::code>,
    rw<"from_time_tag", &FetchByCodeReq::from_time_tag, time_tag>,
    rw<"to_time_tag", &FetchByCodeReq::to_time_tag, time_tag>,
    rw<"granularity", &FetchByCodeReq::granularity>,
    rw<"fields", &FetchByCodeReq::fields>);

constexpr auto kFetchByTimeReq = table<FetchByTimeReq>(
    rw<"seq", &FetchByTimeReq::seq>,
    rw<"token", &FetchByTimeReq::token>,
    rw<"namespace", &FetchByTimeReq::namespace_name>,
    rw<"qualified_name", &FetchByTimeReq::qualified_name>,
    rw<"revision", &FetchByTimeReq::revision>,
    rw<"markets", &FetchByTimeReq::markets>,
    rw<"codes", &FetchByTimeReq::codes>,
    rw<"time_tag", &FetchByTimeReq::time_tag, time_tag>,
    rw<"granularity", &FetchByTimeReq::granularity>,
    rw<"fields", &FetchByTimeReq::fields>);

// revision before namespace, the reverse of the two fetch requests
constexpr auto kUniverseSeedsReq = table<UniverseSeedsReq>(
    rw<"seq", &UniverseSeedsReq::seq>,
    rw<"token", &UniverseSeedsReq::token>,
    rw<"revision", &UniverseSeedsReq::revision>,
    rw<"namespace", &UniverseSeedsReq::namespace_name>,
    rw<"qualified_name", &UniverseSeedsReq::qualified_name>,
    rw<"market", &UniverseSeedsReq::market>,
    rw<"trade_day", &UniverseSeedsReq::trade_day>);

// Accessors only: the fetch replies are read by their own readers.
constexpr auto kFetchSVRes = table<FetchSVReply>(
    rw<"seq", path<&FetchSVReply::prefix, &BaseResponse::seq>>,
    rw<"status", path<&FetchSVReply::prefix, &BaseResponse::status>>,
    rw<"error_code", path<&FetchSVReply::prefix, &BaseResponse::error_code>>,
    rw<"error_msg", path<&FetchSVReply::prefix, &BaseResponse::error_msg>>,
    rw<"fields", &FetchSVReply::fields>);
constexpr auto kUniverseSeedsRes = table<UniverseSeedsReply>(
    seq<&UniverseSeedsReply::prefix>, status<&UniverseSeedsReply::prefix>, error_code<&UniverseSeedsReply::prefix>,
    error_msg<&UniverseSeedsReply::prefix>,
    r<"namespace", &UniverseSeedsReply::namespace_name>);

constexpr auto kUniverseReq = table<UniverseReq>(
    rw<"seq", &UniverseReq::seq>,
    w<"token", &UniverseReq::token>);

// The revision list is left out by a reply with nothing after its prefix.
constexpr auto kUniverseRes = table<UniverseRes>(
    rw<"seq", path<&UniverseRes::prefix, &BaseResponse::seq>>,
    status<&UniverseRes::prefix>, error_code<&UniverseRes::prefix>, error_msg<&UniverseRes::prefix>,
    hidden<"revs", &UniverseRes::revs, Trailing<List<PairOf<Text, Blob>>>>);

constexpr auto kBacktestParams = table<BacktestParams>(
    w<"runtime", &BacktestParams::runtime, Low8<int32_t>>,
    w<"start_time", &BacktestParams::start_time>,
    w<"end_time", &BacktestParams::end_time>,
    w<"restore_length", &BacktestParams::restore_length>,
    w<"graunlarity", &BacktestParams::granularity>,  // the setter's name as the platform spells it
    w<"universe_in", &BacktestParams::universe_in, MapOf<Text, Rec<universe_wire::kUniverseIn>>>,
    w<"universe_out", &BacktestParams::universe_out, MapOf<Text, Rec<universe_wire::kUniverseOut>>>,
    hidden<"author_uuid", &BacktestParams::author_uuid>);

constexpr auto kStartBacktestReq = table<StartBacktestReq>(
    rw<"seq", &StartBacktestReq::seq>,
    w<"token", &StartBacktestReq::token>,
    w<"category", &StartBacktestReq::category>,
    w<"target_id", &StartBacktestReq::target_id>,
    w<"revision", &StartBacktestReq::revision>,
    w<"is_managed", &StartBacktestReq::manage>,
    w<"parameters", &StartBacktestReq::params, Rec<kBacktestParams>, param<"p">>,
    w<"original_content", &StartBacktestReq::original_content>);

constexpr auto kStartBacktestRes = table<StartBacktestReply>(
    seq<&StartBacktestReply::prefix>, status<&StartBacktestReply::prefix>,
    error_code<&StartBacktestReply::prefix>, error_msg<&StartBacktestReply::prefix>,
    r<"session_id", &StartBacktestReply::session_id>,
    r<"bt_address", &StartBacktestReply::bt_address>);

constexpr auto kControlBacktestReq = table<ControlBacktestReq>(
    rw<"seq", &ControlBacktestReq::seq>,
    w<"token", &ControlBacktestReq::token>,
    rw<"session_id", &ControlBacktestReq::session_id>,
    rw<"operation", &ControlBacktestReq::operation, check<&checked_control_operation>,  // one byte
       refuses<"Exception \"operation {v} out of u8 range\" outside 0 to 255; Exception \"unknown "
               "ControlBackTest operation {v}\" above 6">>,
    w<"rebuild", &ControlBacktestReq::rebuild>,
    w<"from", &ControlBacktestReq::from>,
    w<"to", &ControlBacktestReq::to>);

constexpr auto kControlBacktestRes = table<ControlBacktestRes>(
    seq<&ControlBacktestRes::prefix>, status<&ControlBacktestRes::prefix>, error_code<&ControlBacktestRes::prefix>,
    error_msg<&ControlBacktestRes::prefix>);

constexpr auto kMarketStatusNotification = table<MarketStatusNotification>(
    seq<&MarketStatusNotification::prefix>, status<&MarketStatusNotification::prefix>,
    error_code<&MarketStatusNotification::prefix>, error_msg_hidden<&MarketStatusNotification::prefix>);

constexpr auto kProgressRes = table<ProgressRes>(
    seq<&ProgressRes::prefix>, status<&ProgressRes::prefix>, error_code<&ProgressRes::prefix>,
    error_msg_hidden<&ProgressRes::prefix>,
    r<"rate", &ProgressRes::rate>);

constexpr auto kLogRes = table<LogRes>(
    seq<&LogRes::prefix>, status<&LogRes::prefix>, error_code<&LogRes::prefix>, error_msg_hidden<&LogRes::prefix>,
    r<"log", &LogRes::log>);

}  // namespace platform_wire

}  // namespace vdr
