#include "protocol/fetch_reply.h"

#include "protocol/codec.h"
#include "protocol/index_serializer.h"
#include "protocol/snappy.h"

namespace vdr {

namespace {

// The records of a compressed batch, as IndexSerializer::decompress reads
// them, appended to `out`: decompressed into a buffer kept per thread, so a
// fetch reply of many rows costs no fresh pages for its stream (a buffer
// grown past 64 MiB is given back after use). Throws IndexSerializerError.
void decompress_rows_into(const IndexSchemaCatalog& catalog, std::string_view blob, std::vector<StructValue>& out) {
  if (blob.empty()) return;
  constexpr size_t kKeep = size_t{64} << 20;
  thread_local std::string stream;
  struct Trim {
    ~Trim() {
      if (stream.capacity() > kKeep) std::string().swap(stream);
    }
  } trim;
  try {
    snappy_decompress_into(blob, stream);
  } catch (const SnappyError& e) {
    throw IndexSerializerError::snap(e);
  }
  IndexSerializer::deserialize_groups_into(catalog, stream, out);
}

struct Trailer {
  std::string namespace_name;
  std::vector<std::string> fields;
  std::string_view blob;
};

}  // namespace

void FetchSVReply::decode(std::string_view body) {
  // Everything but the catalogue back to its start value; the blob's storage
  // is kept for the next blob.
  prefix = BaseResponse{};
  namespace_name.clear();
  fields.clear();
  blob.clear();
  rows_.clear();  // the storage stays for this decode's rows
  rows_catalog_.reset();
  rows_handed_over_ = false;

  read_base_response_lenient(body, prefix);
  if (prefix.error_code != 0) return;

  Reader in(body);
  Trailer t;
  try {
    decode_base_response(in);
    if (in.remaining() < 4) return;
    t.namespace_name = in.read_string();
    t.fields = in.read_vec_string();
    t.blob = in.read_bytes_view();
  } catch (const CodecError&) {
    return;
  }
  if (catalog && !t.blob.empty()) {
    try {
      decompress_rows_into(*catalog, t.blob, rows_);
    } catch (const IndexSerializerError&) {
      rows_.clear();
      return;
    }
    rows_catalog_ = catalog;
  }
  namespace_name = std::move(t.namespace_name);
  fields = std::move(t.fields);
  blob.assign(t.blob);
}

void FetchSVReply::attach(CatalogPtr c) {
  catalog = std::move(c);
  ensure_rows_decoded();
}

void FetchSVReply::ensure_rows_decoded() {
  if (!catalog || !rows_.empty() || rows_handed_over_ || blob.empty()) return;
  try {
    decompress_rows_into(*catalog, blob, rows_);
    rows_catalog_ = catalog;
  } catch (const IndexSerializerError&) {
    rows_.clear();
  }
}

// The blob decoded before against the same catalogue, so it decodes again to
// the same rows.
void FetchSVReply::restore_handed_over_rows() {
  if (!rows_handed_over_) return;
  rows_handed_over_ = false;
  try {
    decompress_rows_into(*rows_catalog_, blob, rows_);
  } catch (const IndexSerializerError&) {
    rows_.clear();
  }
}

const std::vector<StructValue>& FetchSVReply::rows() {
  restore_handed_over_rows();
  ensure_rows_decoded();
  return rows_;
}

void UniverseSeedsReply::decode(std::string_view body) {
  namespace_name.clear();
  blob.clear();
  Reader in(body);
  BaseResponse p;
  std::string ns;
  std::string_view b;
  try {
    p = decode_base_response(in);
    if (in.remaining() >= 4) {
      ns = in.read_string();
      b = in.read_bytes_view();
    }
  } catch (const CodecError&) {
    return;
  }
  prefix = std::move(p);
  if (prefix.error_code == 0) {
    namespace_name = std::move(ns);
    blob.assign(b);
  }
}

std::vector<StructValue> UniverseSeedsReply::seed_rows() const {
  if (blob.empty() || !catalog) return {};
  std::vector<StructValue> out;
  try {
    decompress_rows_into(*catalog, blob, out);
  } catch (const IndexSerializerError&) {
    return {};
  }
  return out;
}

}  // namespace vdr
