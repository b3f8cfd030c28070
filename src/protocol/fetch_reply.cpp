#include "protocol/fetch_reply.h"

#include "protocol/codec.h"
#include "protocol/index_serializer.h"

namespace vdr {

namespace {

struct Trailer {
  std::string namespace_name;
  std::vector<std::string> fields;
  std::string_view blob;
};

}  // namespace

void FetchSVReply::decode(std::string_view body) {
  CatalogPtr kept = std::move(catalog);
  *this = FetchSVReply{};
  catalog = std::move(kept);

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
      rows = IndexSerializer::decompress(*catalog, t.blob);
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
  if (!catalog || !rows.empty() || blob.empty()) return;
  try {
    rows = IndexSerializer::decompress(*catalog, blob);
  } catch (const IndexSerializerError&) {
  }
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
    return IndexSerializer::decompress(*catalog, blob);
  } catch (const IndexSerializerError&) {
    return {};
  }
}

}  // namespace vdr
