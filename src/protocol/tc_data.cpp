#include "protocol/tc_data.h"

#include <cstring>

#include "protocol/index_serializer.h"

namespace vdr {
namespace {

// Files decoded rows under their own (namespace, meta id), in order.
void file_rows(RecordSets& sets, std::vector<StructValue>&& rows) {
  std::vector<StructValue>* list = nullptr;
  SchemaKey last{};
  for (StructValue& r : rows) {
    const SchemaKey key{r.header.namespace_id, r.header.meta_id};
    if (!list || key != last) {
      list = &sets[key];
      last = key;
    }
    list->push_back(std::move(r));
  }
}

std::string_view read_blob(Reader& in, const char* context) {
  try {
    return in.read_bytes_view();
  } catch (const CodecError& e) {
    throw MessageError(std::string(context) + e.text());
  }
}

std::vector<StructValue> decompress_rows(const IndexSchemaCatalog& catalog, std::string_view blob,
                                         const char* context) {
  try {
    return IndexSerializer::decompress(catalog, blob);
  } catch (const IndexSerializerError& e) {
    throw MessageError(std::string(context) + e.text());
  }
}

// prefix, blob length, blob
std::string data_message(const BaseCommunication& base, const std::string& blob) {
  std::string out;
  out.reserve(29 + base.error_msg.size() + blob.size());
  write_base_communication(out, base);
  write_u32(out, checked_len32(blob.size()));
  out += blob;
  return out;
}

}  // namespace

std::string encode_tc_data(const TCDataMessage& m, const IndexSchemaCatalog& catalog) {
  std::vector<const StructValue*> rows;
  for (const auto& [key, list] : m.sets)
    for (const StructValue& r : list) rows.push_back(&r);
  std::string blob;
  if (!rows.empty()) {
    try {
      blob = IndexSerializer::compress(catalog, IndexSerializer::RowPtrs(rows));
    } catch (const IndexSerializerError& e) {
      throw MessageError("compress: " + e.text());
    }
  }
  return data_message(m.base, blob);
}

void decode_tc_data(TCDataMessage& m, std::string_view data, const CatalogPtr& catalog) {
  Reader in(data);
  m.base = decode_base_communication(in);
  const std::string_view blob = read_blob(in, "TCDataCommunication blob: ");
  std::vector<StructValue> rows = decompress_rows(*catalog, blob, "decompress: ");
  m.catalog = catalog;
  m.sets.clear();
  file_rows(m.sets, std::move(rows));
}

void worker_messages_into(TCDataMessage& m, WorkerMessageSink& out) {
  size_t total = m.pending.size();
  for (const auto& [key, list] : m.sets) total += list.size();
  if (total == 0) return;
  std::vector<const StructValue*> rows;
  rows.reserve(total);
  for (const auto& [key, list] : m.sets)
    for (const StructValue& r : list) rows.push_back(&r);
  for (const StructValue& r : m.pending) rows.push_back(&r);

  const RoutedRows routed = route_rows(rows, m.workers, m.lb_key_mask, m.disable_load_balance);
  // Checked before the pending list changes, so that rows held back by an
  // earlier call are not lost when the catalogue is missing.
  if (!routed.per_worker.empty() && !m.catalog)
    throw MessageError("worker_svm requires set_compressor/decode_string first");

  // The old pending rows stay alive (at the same addresses) until the worker
  // batches that point at them are written; those that stay pending move.
  std::vector<StructValue> old = std::move(m.pending);
  std::vector<StructValue> next;
  next.reserve(routed.unrouted.size());
  const StructValue* old_begin = old.data();
  const StructValue* old_end = old_begin + old.size();
  for (const StructValue* r : routed.unrouted) {
    if (r >= old_begin && r < old_end)
      next.push_back(std::move(old[static_cast<size_t>(r - old_begin)]));
    else
      next.push_back(*r);
  }
  m.pending = std::move(next);

  // Each worker's rows are written once into a reused buffer and compressed
  // once into another; the message is then stored straight into its place.
  std::string prefix;
  write_base_communication(prefix, m.base);
  for (const auto& [worker, batch] : routed.per_worker) {
    std::string_view blob;
    try {
      blob = IndexSerializer::compress_scratch(*m.catalog, IndexSerializer::RowPtrs(batch));
    } catch (const IndexSerializerError& e) {
      throw MessageError("worker_svm compress: " + e.text());
    }
    const uint32_t blob_len = checked_len32(blob.size());
    char* p = out.add(worker, prefix.size() + 4 + blob.size());
    std::memcpy(p, prefix.data(), prefix.size());
    store_be32(p + prefix.size(), blob_len);
    std::memcpy(p + prefix.size() + 4, blob.data(), blob.size());
  }
}

std::map<uint32_t, std::string> worker_messages(TCDataMessage& m) {
  struct Strings final : WorkerMessageSink {
    std::map<uint32_t, std::string> out;
    char* add(uint32_t worker, size_t size) override {
      return out.emplace_hint(out.end(), worker, std::string(size, '\0'))->second.data();
    }
  } sink;
  worker_messages_into(m, sink);
  return std::move(sink.out);
}

std::string decode_to_json(TCDataMessage& m, std::string_view data) {
  if (!m.catalog) throw MessageError("decode_to_json requires set_compressor first");
  // The catalogue never changes once loaded: holding the pointer is a private copy.
  const CatalogPtr catalog = m.catalog;
  Reader in(data);
  m.base = decode_base_communication(in);
  const std::string_view blob = read_blob(in, "decode_to_json blob: ");
  m.sets.clear();
  if (!blob.empty()) file_rows(m.sets, decompress_rows(*catalog, blob, "decode_to_json decompress: "));
  std::string out;
  out.reserve(256 + blob.size() * 4);  // JSON text runs several times the compressed batch
  try {
    write_tc_data_json(out, m.base, m.sets, *catalog);
  } catch (const NoSchemaError& e) {
    throw MessageError("decode_to_json: no schema for (ns=" + std::to_string(e.namespace_id) +
                       ", meta=" + std::to_string(e.meta_id) + ")");
  }
  return out;
}

}  // namespace vdr
