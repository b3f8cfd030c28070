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
  rows_pending_ = false;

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
  blob.assign(t.blob);
  if (catalog && !blob.empty()) {
    try {
      check_blob(catalog);
    } catch (const IndexSerializerError&) {
      blob.clear();
      return;
    }
  }
  namespace_name = std::move(t.namespace_name);
  fields = std::move(t.fields);
}

void FetchSVReply::check_blob(const CatalogPtr& c) {
  rows_pending_ = false;
  try {
    snappy_decompress_into(blob, stream_);
  } catch (const SnappyError& e) {
    throw IndexSerializerError::snap(e);
  }
  IndexSerializer::check_groups(*c, stream_);
  rows_catalog_ = c;
  rows_pending_ = true;
}

void FetchSVReply::build_pending_rows() {
  if (!rows_pending_) return;
  rows_pending_ = false;
  try {
    IndexSerializer::deserialize_groups_into(*rows_catalog_, stream_, rows_);
  } catch (const IndexSerializerError&) {
    rows_.clear();  // not reached: the stream was checked
  }
}

bool FetchSVReply::hand_over_rows_to(IndexSerializer::RecordSink& sink) {
  restore_handed_over_rows();
  ensure_rows_decoded();
  if (!rows_pending_) return false;
  IndexSerializer::deserialize_groups_into(*rows_catalog_, stream_, sink);
  rows_pending_ = false;
  rows_handed_over_ = true;
  return true;
}

void FetchSVReply::attach(CatalogPtr c) {
  catalog = std::move(c);
  ensure_rows_decoded();
}

void FetchSVReply::ensure_rows_decoded() {
  if (!catalog || !rows_.empty() || rows_pending_ || rows_handed_over_ || blob.empty()) return;
  try {
    check_blob(catalog);
  } catch (const IndexSerializerError&) {
    rows_pending_ = false;
  }
}

// The stream was checked against the same catalogue, so it decodes again to
// the same rows.
void FetchSVReply::restore_handed_over_rows() {
  if (!rows_handed_over_) return;
  rows_handed_over_ = false;
  rows_pending_ = true;
}

const std::vector<StructValue>& FetchSVReply::rows() {
  restore_handed_over_rows();
  ensure_rows_decoded();
  build_pending_rows();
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
