// The process-wide pool of storage-master connections, and the exchanges
// that run on them: the history fetch, the push and the copy between
// masters.
//
// Locking: one mutex guards the whole pool. The functions below that take it
// say so; the callers decide whether to hold the interpreter lock meanwhile
// (this layer knows nothing of it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/history_request.h"
#include "protocol/struct_value.h"
#include "storage/connection.h"
#include "storage/fetch_error.h"

namespace vdr::storage {

constexpr uint16_t kCmdHistoryRequest = 0x6772;
constexpr uint16_t kCmdHistoryReply = 0x6773;
constexpr uint16_t kCmdHistoryError = 0x6774;
constexpr uint16_t kCmdPush = 0x6777;
constexpr uint16_t kCmdPushAck = 0x678D;

using Slaves = std::vector<std::unique_ptr<DataSlave>>;

// One history range to read: what `read_sv` and the copy's keys ask for.
struct FetchRequest {
  bool private_ns = false;  // chooses the "private" prefix, else "global"
  std::vector<std::string> markets;
  std::vector<std::string> symbols;
  std::string meta_name;
  std::vector<std::string> fields;  // empty: every field
  uint32_t revision = 0xFFFFFFFF;   // 0xFFFFFFFF: the highest
  uint32_t granularity = 0;
  uint64_t begin_time = 0;
  uint64_t end_time = 0;
};

// A copy key: a fetch of every field, pushed to the other masters.
struct CopyKey {
  FetchRequest fetch;
  bool wait_io_completion = false;
};

// ---- the exchanges on one connection (the caller holds the pool mutex) --------

// The catalogue entry the request names, or nullptr (see the body's comment).
const IndexMeta* pick_meta(const IndexSchemaCatalog& catalog, const FetchRequest& r);
// The request body a fetch of `meta` sends (request id 0 here).
HistoryRequestBody build_request(const IndexMeta& meta, const FetchRequest& r);
// The records of one history reply body (0x6773) decoded against `catalog`.
std::vector<StructValue> decode_history_reply(Reader& rest, uint8_t type, const IndexSchemaCatalog& catalog);

std::vector<StructValue> fetch(DataSlave& slave, const FetchRequest& r);
void push(DataSlave& slave, std::span<const StructValue> records, bool wait);

// ---- the pool ------------------------------------------------------------------

// Replaces the masters and the market list and drops every connection.
// Takes the mutex.
void pool_initialize(std::vector<Master> masters, std::vector<std::string> markets);
// A copy of the configured masters. Takes the mutex.
std::vector<Master> pool_masters();
// Connects to every master in order; the first failure closes what was built
// and throws. Takes no lock.
Slaves connect_all(const std::vector<Master>& masters);
// Installs new connections, dropping the old ones. Takes the mutex.
void pool_install(Slaves slaves);
// Drops every connection. Takes the mutex.
void pool_stop();
// Copies of the catalogue entries of one connection, in key order. Takes the
// mutex. Reports an absent connection as SlaveIndexOutOfRange, never NoSlaves.
std::vector<IndexMeta> pool_read_meta(int32_t slave_index);
// One fetch, one push, one copy. Each takes the mutex for its whole exchange.
std::vector<StructValue> pool_fetch(int32_t slave_index, const FetchRequest& r);
void pool_push(int32_t slave_index, std::span<const StructValue> records, bool wait);
void pool_copy(const std::vector<CopyKey>& keys);

}  // namespace vdr::storage
