#include "protocol/fetch_reply.h"

#include "protocol/codec.h"
#include "protocol/index_serializer.h"
#include "protocol/snappy.h"

namespace vdr {

namespace {

// The records of a compressed batch, as IndexSerializer::decompress reads
// them, decompressed into a buffer kept per thread: a fetch reply of many
// rows then costs no fresh pages for its stream. A buffer grown past 64 MiB
// is given back after use.
std::vector<StructValue> decompress_rows(const IndexSchemaCatalog& catalog, std::string_view blob) {
  if (blob.empty()) return {};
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
  return IndexSerializer::deserialize_groups(catalog, stream);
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
  set_rows({}, nullptr);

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
      set_rows(decompress_rows(*catalog, t.blob), catalog);
    } catch (const IndexSerializerError&) {
      return;
    }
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
    set_rows(decompress_rows(*catalog, blob), catalog);
  } catch (const IndexSerializerError&) {
  }
}

void FetchSVReply::set_rows(std::vector<StructValue> r, CatalogPtr by) {
  rows_ = std::move(r);
  rows_catalog_ = std::move(by);
  rows_handed_over_ = false;
}

// The blob decoded before against the same catalogue, so it decodes again to
// the same rows.
void FetchSVReply::restore_handed_over_rows() {
  if (!rows_handed_over_) return;
  rows_handed_over_ = false;
  try {
    rows_ = decompress_rows(*rows_catalog_, blob);
  } catch (const IndexSerializerError&) {
  }
}

const std::vector<StructValue>& FetchSVReply::rows() {
  restore_handed_over_rows();
  ensure_rows_decoded();
  return rows_;
}

std::vector<StructValue> FetchSVReply::take_rows() {
  const std::vector<StructValue>& current = rows();
  if (current.empty()) return {};
  std::vector<StructValue> out;
  out.swap(rows_);
  rows_handed_over_ = true;  // the rows still count as decoded
  return out;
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
  try {
    return decompress_rows(*catalog, blob);
  } catch (const IndexSerializerError&) {
    return {};
  }
}

}  // namespace vdr
