/*
 * Loads and saves the schema catalogue. load decompresses the whole blob first, then reads a u32
 * entry count and, for each entry, the key (u16 namespace, u32 meta id) followed by read_meta's
 * fields. save writes the same layout through write_meta in map key order and compresses it, so a
 * saved catalogue loads back equal. Snappy and codec failures both leave as SchemaError.
 */
#include "protocol/catalog.h"

#include <algorithm>

namespace vdr {

namespace {

// The smallest column: pos 4, name length 4, type 1, precision 4, multiple
// 4, sample type 1. Bounds the column list's reservation by the input.
constexpr size_t kMinColumnBytes = 18;

// With an empty name this is the 18 bytes of kMinColumnBytes; the type byte is kept even when it
// names no type.
IndexMetaField read_column(Reader& in) {
  IndexMetaField f;
  f.pos = in.read_u32();
  f.name = in.read_bytes();
  f.type = DataType{in.read_u8()};
  f.precision = in.read_u32();
  f.multiple = in.read_i32();
  f.sample_type = in.read_u8();
  return f;
}

IndexMeta read_meta(Reader& in) {
  IndexMeta m;
  m.id = in.read_u32();
  m.namespace_id = in.read_u16();
  m.name = in.read_bytes();
  m.display_name = in.read_bytes();
  for (uint32_t n = in.read_u32(); n > 0; --n) {
    // Read on its own line so the granularity comes off the wire before its sample count, since
    // two reads as call arguments would have no fixed order. A repeated granularity keeps the
    // later count.
    uint32_t granularity = in.read_u32();
    m.granularities.insert_or_assign(granularity, in.read_u32());
  }
  m.flagged = in.read_u8() == 1;  // any other byte reads as false
  m.string_set = in.read_string_set();
  m.index_type = in.read_bytes();
  m.revision = in.read_u32();
  m.author_uuid = in.read_bytes();
  uint32_t columns = in.read_u32();
  in.reserve_list(m.fields, columns, kMinColumnBytes);
  for (uint32_t i = 0; i < columns; ++i) m.fields.push_back(read_column(in));
  return m;
}

// Writes the key ahead of the meta because load reads the key itself before calling read_meta.
void write_meta(std::string& out, const SchemaKey& key, const IndexMeta& m) {
  write_u16(out, key.namespace_id);
  write_u32(out, key.meta_id);
  write_u32(out, m.id);
  write_u16(out, m.namespace_id);
  write_string(out, m.name);
  write_string(out, m.display_name);
  write_u32(out, checked_len32(m.granularities.size()));
  for (const auto& [granularity, samples] : m.granularities) {
    write_u32(out, granularity);
    write_u32(out, samples);
  }
  write_u8(out, m.flagged ? 1 : 0);
  write_vec_string(out, m.string_set);
  write_string(out, m.index_type);
  write_u32(out, m.revision);
  write_string(out, m.author_uuid);
  write_u32(out, checked_len32(m.fields.size()));
  for (const IndexMetaField& f : m.fields) {
    write_u32(out, f.pos);
    write_string(out, f.name);
    write_u8(out, f.type.code);
    write_u32(out, f.precision);
    write_i32(out, f.multiple);
    write_u8(out, f.sample_type);
  }
}

}  // namespace

std::string DataType::text() const {
  static const char* const names[] = {"Int", "Double", "String", "VInt", "VDouble", "VString", "Int64", "VInt64"};
  if (is_other()) return "Other(" + std::to_string(code) + ")";
  // is_other has already taken 0 and every code above 8, so code 1 maps to names[0], "Int", and 8
  // maps to names[7], "VInt64".
  return names[code - 1];
}

std::string SchemaError::text() const {
  if (const CodecError* e = codec()) return "codec: " + e->text();
  return "snappy: " + snappy()->text();
}

IndexSchemaCatalog IndexSchemaCatalog::load(std::string_view blob) {
  IndexSchemaCatalog catalog;
  if (blob.empty()) return catalog;
  std::string plain;
  try {
    plain = snappy_decompress(blob);
  } catch (const SnappyError& e) {
    throw SchemaError(e);
  }
  try {
    Reader in(plain);
    for (uint32_t n = in.read_u32(); n > 0; --n) {
      SchemaKey key;
      key.namespace_id = in.read_u16();
      key.meta_id = in.read_u32();
      catalog.metas.insert_or_assign(key, read_meta(in));
    }
  } catch (const CodecError& e) {
    throw SchemaError(e);
  }
  return catalog;
}

std::string IndexSchemaCatalog::save(const IndexSchemaCatalog& catalog) {
  std::string plain;
  write_u32(plain, checked_len32(catalog.metas.size()));
  for (const auto& [key, meta] : catalog.metas) write_meta(plain, key, meta);
  try {
    return snappy_compress(plain);
  } catch (const SnappyError& e) {
    throw SchemaError(e);
  }
}

const CatalogPtr& empty_catalog() {
  // Built on the first call; every later call returns the same pointer.
  static const CatalogPtr empty = std::make_shared<const IndexSchemaCatalog>();
  return empty;
}

}  // namespace vdr
