/*
 * Runs the history fetch, the push and the copy over DataSlave connections, and keeps the
 * process-wide pool those connections live in. A fetch picks a catalogue entry, sends a request
 * tagged with a fresh request id, then reads frames until a reply echoing that id arrives and
 * decodes the snappy-compressed slices it carries. A push serializes records against the
 * connection's catalogue, compresses them and may wait for the acknowledgement. Every pool
 * function takes the one mutex, and replaced connections are moved into a local vector so they
 * close after the lock is released.
 */
#include "storage/pool.h"

#include <utility>

#include "protocol/index_serializer.h"
#include "protocol/slices.h"
#include "protocol/snappy.h"

namespace vdr::storage {

// ---- fetch --------------------------------------------------------------------------

// The entries named "{global|private}::{meta_name}" in key order: with
// revision 0xFFFFFFFF the first of the highest revision, else the first of
// exactly that revision.
const IndexMeta* pick_meta(const IndexSchemaCatalog& catalog, const FetchRequest& r) {
  // For example private_ns false and meta_name "kline" give "global::kline".
  const std::string name = std::string(r.private_ns ? "private" : "global") + "::" + r.meta_name;
  const IndexMeta* best = nullptr;
  for (const auto& [key, meta] : catalog.metas) {
    if (meta.name != name) continue;
    if (r.revision == 0xFFFFFFFF) {
      // The strict comparison keeps the earlier entry when two share the highest revision.
      if (!best || meta.revision > best->revision) best = &meta;
    } else if (meta.revision == r.revision) {
      return &meta;
    }
  }
  // nullptr when no entry has the name, or none has the asked revision; fetch then returns no
  // records.
  return best;
}

HistoryRequestBody build_request(const IndexMeta& meta, const FetchRequest& r) {
  HistoryRequestBody b;
  b.type = 1;
  b.meta_id = meta.id;
  b.namespace_id = meta.namespace_id;
  b.granularity = r.granularity;
  for (size_t i = 0; i < r.markets.size(); ++i) {
    // Every market gets a code list, and the symbol at the same index joins it if there is one:
    // markets {A, A, B} with symbols {x, y} give A: {x, y}, B: {}.
    std::vector<std::string>& codes = b.symbols[r.markets[i]];
    if (i < r.symbols.size()) codes.push_back(r.symbols[i]);
  }
  b.begin_time = r.begin_time;
  b.end_time = r.end_time;
  if (r.fields.empty()) {
    b.field_ids.reserve(meta.fields.size());
    // Field ids are 1-based positions in meta.fields, so three fields give 1, 2, 3.
    for (size_t i = 0; i < meta.fields.size(); ++i) b.field_ids.push_back(static_cast<uint32_t>(i + 1));
  } else {
    // Names not in meta.fields are skipped, and a repeated name adds its id twice.
    for (const std::string& name : r.fields)
      for (size_t i = 0; i < meta.fields.size(); ++i)
        if (meta.fields[i].name == name) {
          b.field_ids.push_back(static_cast<uint32_t>(i + 1));
          break;
        }
  }
  return b;
}

std::vector<StructValue> decode_history_reply(Reader& in, uint8_t type, const IndexSchemaCatalog& catalog) {
  std::vector<StructValue> out;
  std::string plain;  // one decompression buffer for every raw value
  try {
    const uint32_t count = in.read_u32();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t len = in.read_u32();
      // Checked before take() so a short body becomes an EOF error naming how many bytes are
      // missing.
      if (len > in.remaining()) throw CodecError::unexpected_eof(len - in.remaining());
      const std::string_view raw = in.take(len);
      // An empty value carries no slice and is skipped.
      if (raw.empty()) continue;
      try {
        snappy_decompress_into(raw, plain);
      } catch (const SnappyError& e) {
        throw FetchError::decode(TimeSliceError::snappy(e.text()).text());
      }
      // Type 0 carries symbol slices, appended in order; any other type decodes time-slice rows
      // straight into `out`.
      if (type == 0) {
        std::vector<StructValue> rows = decode_symbol_slice(plain, catalog);
        if (out.empty())
          out = std::move(rows);
        else
          out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
      } else {
        decode_time_slice_rows(plain, catalog, out);
      }
    }
  } catch (const CodecError& e) {
    throw FetchError::decode(e.text());
  } catch (const TimeSliceError& e) {
    throw FetchError::decode(e.text());
  }
  return out;
}

std::vector<StructValue> fetch(DataSlave& slave, const FetchRequest& r) {
  const IndexMeta* meta = pick_meta(slave.catalog(), r);
  if (!meta) return {};
  HistoryRequestBody request = build_request(*meta, r);
  // Taken from the connection's counter so the reply can be told apart from replies to earlier
  // requests.
  request.request_id = slave.take_request_id();
  std::string body;
  request.encode(body);
  slave.send_frame(kCmdHistoryRequest, 0, body);
  for (;;) {
    const FrameView frame = slave.receive_frame();
    // An error frame ends the fetch with no records; its body is not read.
    if (frame.header.cmd == kCmdHistoryError) return {};
    if (frame.header.cmd != kCmdHistoryReply) continue;
    Reader in(frame.body);
    HistoryRequestBody echo;
    try {
      echo = HistoryRequestBody::decode(in);
    } catch (const CodecError& e) {
      throw FetchError::decode("echo decode: " + e.debug());
    }
    // A reply for another request id is dropped and the loop reads on.
    if (echo.request_id != request.request_id) continue;
    // The reader now stands just past the echoed request, at the reply's values.
    return decode_history_reply(in, echo.type, slave.catalog());
  }
}

// ---- push ---------------------------------------------------------------------------

void push(DataSlave& slave, std::span<const StructValue> records, bool wait) {
  // The push's sequence number comes from the same counter as the fetch request ids.
  const uint32_t seq = slave.take_request_id();
  std::string stream;
  try {
    stream = IndexSerializer::serialize(slave.catalog(), IndexSerializer::Rows(records));
  } catch (const IndexSerializerError& e) {
    throw FetchError::decode("push serialize: " + e.debug());
  }
  std::string body;
  try {
    body = snappy_compress(stream);
  } catch (const SnappyError& e) {
    throw FetchError::decode("push snappy: " + e.text());
  }
  slave.send_frame(kCmdPush, seq, body);
  // Other frames arriving before the acknowledgement are dropped.
  if (wait) slave.receive_until(kCmdPushAck);
}

// ---- the pool -----------------------------------------------------------------------

namespace {

struct MasterPool {
  std::mutex mu;
  std::vector<Master> masters;
  std::vector<std::string> trellith_alike_markets;  // kept; nothing reads it
  Slaves slaves;
};

// Created on first use and never destroyed: connections may outlive the
// interpreter's shutdown.
MasterPool& pool() {
  static MasterPool* p = new MasterPool;
  return *p;
}

DataSlave& slave_at(Slaves& slaves, int32_t index) {
  // A negative index is reported through its 32-bit unsigned value, so -1 reads 4294967295.
  if (index < 0 || static_cast<size_t>(index) >= slaves.size()) throw FetchError::slave_index_out_of_range(index);
  return *slaves[static_cast<size_t>(index)];
}

}  // namespace

void pool_initialize(std::vector<Master> masters, std::vector<std::string> markets) {
  // Declared outside the locked block so the old connections close only after the mutex is
  // released.
  Slaves old;
  {
    std::lock_guard lock(pool().mu);
    pool().masters = std::move(masters);
    pool().trellith_alike_markets = std::move(markets);
    old.swap(pool().slaves);
  }
}

std::vector<Master> pool_masters() {
  std::lock_guard lock(pool().mu);
  return pool().masters;
}

Slaves connect_all(const std::vector<Master>& masters) {
  Slaves out;
  out.reserve(masters.size());
  // If a connect throws, `out` is destroyed and closes the connections already made.
  for (const Master& m : masters) out.push_back(DataSlave::connect(m));
  return out;
}

void pool_install(Slaves slaves) {
  std::lock_guard lock(pool().mu);
  // After the swap the parameter holds the old connections, destroyed on return.
  slaves.swap(pool().slaves);  // the old connections close after the unlock
}

void pool_stop() {
  // Declared before the lock guard, so it is destroyed after the mutex is released.
  Slaves old;
  std::lock_guard lock(pool().mu);
  old.swap(pool().slaves);
}

std::vector<IndexMeta> pool_read_meta(int32_t slave_index) {
  std::lock_guard lock(pool().mu);
  const IndexSchemaCatalog& catalog = slave_at(pool().slaves, slave_index).catalog();
  std::vector<IndexMeta> out;
  out.reserve(catalog.metas.size());
  for (const auto& [key, meta] : catalog.metas) out.push_back(meta);
  return out;
}

std::vector<StructValue> pool_fetch(int32_t slave_index, const FetchRequest& r) {
  std::lock_guard lock(pool().mu);
  // Checked first so an empty pool reports NoSlaves rather than an index out of range.
  if (pool().slaves.empty()) throw FetchError::no_slaves();
  return fetch(slave_at(pool().slaves, slave_index), r);
}

void pool_push(int32_t slave_index, std::span<const StructValue> records, bool wait) {
  std::lock_guard lock(pool().mu);
  if (pool().slaves.empty()) throw FetchError::no_slaves();
  push(slave_at(pool().slaves, slave_index), records, wait);
}

void pool_copy(const std::vector<CopyKey>& keys) {
  std::lock_guard lock(pool().mu);
  Slaves& slaves = pool().slaves;
  if (slaves.empty()) throw FetchError::no_slaves();
  for (const CopyKey& key : keys) {
    // Each key is read from the first connection and pushed to every other one; with one
    // connection only the fetch runs.
    const std::vector<StructValue> records = fetch(*slaves[0], key.fetch);
    for (size_t i = 1; i < slaves.size(); ++i) push(*slaves[i], records, key.wait_io_completion);
  }
}

}  // namespace vdr::storage
