// The schema classes: IndexSchema (a whole catalogue, loaded and saved in its
// compressed form), IndexMeta (one schema row), Field (one column) and
// PyIndexDataMap (qualified name to the key of its latest revision).
#include "protocol/catalog.h"
#include "protocol/index_data_map.h"
#include "py/binding.h"
#include "py/registry.h"
#include "py/schema.h"

namespace vdr::py {

// Wraps the loaded catalogue in a shared pointer to const, so every holder shares one catalogue
// that never changes. Only a SchemaError is translated, its text prefixed: with prefix "schema
// load" a failure reads "schema load: " followed by the error text. Any other exception passes
// through unchanged.
CatalogPtr load_catalog(std::string_view blob, const char* prefix) {
  try {
    return std::make_shared<const IndexSchemaCatalog>(IndexSchemaCatalog::load(blob));
  } catch (const SchemaError& e) {
    throw exception_from_string(std::string(prefix) + ": " + e.text());
  }
}

namespace {

// ---- IndexSchema ------------------------------------------------------------

void load(IndexSchema& s, Bytes buf) { s.catalog = load_catalog(buf, "schema load"); }

// Serialises the current catalogue back to its compressed form; a SchemaError becomes a Python
// exception prefixed "schema save: ".
std::string save(const IndexSchema& s) {
  try {
    return IndexSchemaCatalog::save(*s.catalog);
  } catch (const SchemaError& e) {
    throw exception_from_string("schema save: " + e.text());
  }
}

// Copies each meta out of the catalogue map, so the list follows the map's key order. A later
// load, which only swaps the pointer, leaves the returned copies as they were. Reserving the map's
// size avoids regrowth.
std::vector<IndexMeta> metas(const IndexSchema& s) {
  std::vector<IndexMeta> out;
  out.reserve(s.catalog->metas.size());
  for (const auto& [key, meta] : s.catalog->metas) out.push_back(meta);
  return out;
}

// Builds a new map from the current catalogue on each call, so a later load does not change a map
// already returned.
IndexDataMap index_data_map(const IndexSchema& s) { return IndexDataMap::build(*s.catalog); }

// ---- IndexMeta and Field ------------------------------------------------------

uint8_t get_type(const IndexMetaField& f) { return f.type.code; }

// Python's len needs Py_ssize_t; the cast converts the map's unsigned size.
Py_ssize_t map_len(const IndexDataMap& m) { return static_cast<Py_ssize_t>(m.size()); }

constexpr const char* kFieldDoc =
    "One schema column: its position, name, type (the data_type_* codes), precision, multiple\n"
    "and sample type, read with its get_ methods. A read-only copy with no constructor:\n"
    "IndexMeta.get_fields() returns them.";
constexpr const char* kMetaDoc =
    "One schema row: meta id, namespace, qualified name, display name, index type, revision,\n"
    "author uuid, columns (a list of Field) and granularities, read with its get_ methods. A\n"
    "read-only copy with no constructor: IndexSchema.metas() and read_meta() return them.";
constexpr const char* kSchemaDoc =
    "A schema catalogue, loaded from and saved to its compressed form.\n\n"
    "Created with no arguments (an empty catalogue); load(buf) fills it, metas() lists its rows,\n"
    "index_data_map() maps their names to their latest revisions.";
constexpr const char* kDataMapDoc =
    "Qualified names and the keys of their latest revisions. It has no constructor:\n"
    "IndexSchema.index_data_map() returns one, len() counts its names and MarketMeta.to_sv\n"
    "takes it.";

}  // namespace

// The trailing false on Field and IndexMeta registers them without a constructor, as their
// docstrings say: Python code only gets them from get_fields, metas or read_meta. IndexSchema
// keeps the default, can be created with no arguments and starts from the empty catalogue.
void register_schema_classes(Module& m) {
  // Field names are blobs, read through BlobAccess; the type is exposed as its one-byte code
  // through get_type rather than as the member itself.
  Class<IndexMetaField>(m, "Field", kFieldDoc, false)
      .def<"get_pos", &MemberAccess<&IndexMetaField::pos>::get>()
      .def<"get_name", &BlobAccess<&IndexMetaField::name>::get>()
      .def<"get_type", &get_type>()
      .def<"get_precision", &MemberAccess<&IndexMetaField::precision>::get>()
      .def<"get_multiple", &MemberAccess<&IndexMetaField::multiple>::get>()
      .def<"get_sample_type", &MemberAccess<&IndexMetaField::sample_type>::get>();
  Class<IndexMeta>(m, "IndexMeta", kMetaDoc, false)
      .def<"get_id", &MemberAccess<&IndexMeta::id>::get>()
      .def<"get_namespace", &MemberAccess<&IndexMeta::namespace_id>::get>()
      .def<"get_name", &BlobAccess<&IndexMeta::name>::get>()
      .def<"get_display_name", &BlobAccess<&IndexMeta::display_name>::get>()
      .def<"get_index_type", &BlobAccess<&IndexMeta::index_type>::get>()
      .def<"get_revision", &MemberAccess<&IndexMeta::revision>::get>()
      .def<"get_author_uuid", &BlobAccess<&IndexMeta::author_uuid>::get>()
      .def<"get_fields", &MemberAccess<&IndexMeta::fields>::get>()
      .def<"get_granularities", &MemberAccess<&IndexMeta::granularities>::get>();
  // load, save, metas and index_data_map all read the catalogue pointer at call time, so they see
  // whichever catalogue the last successful load installed.
  Class<IndexSchema>(m, "IndexSchema", kSchemaDoc)
      .def<"load", &load>({"buf"},
                          "Replaces the catalogue with the one in buf: the compressed \"DataDef\" blob that a "
                          "storage master or the platform sends (the catalogue's binary form as one raw Snappy "
                          "block). b\"\" empties it. A blob that does not load raises and keeps the old "
                          "catalogue.")
      .def<"save", &save>({}, "The catalogue as a compressed \"DataDef\" blob (bytes), the form load and "
                              "IndexSerializer.update_schema_from_binary read.")
      .def<"metas", &metas>({}, "The catalogue's entries as a list of IndexMeta, in (namespace, meta id) order.")
      .def<"index_data_map", &index_data_map>(
          {}, "A PyIndexDataMap: each qualified name to the namespace and meta id of its highest revision.");
}

// len is the only method bound here; native code that takes the map, such as MarketMeta.to_sv,
// reads its contents.
void register_index_data_map(Module& m) {
  Class<IndexDataMap>(m, "PyIndexDataMap", kDataMapDoc, false)
      .len<&map_len>();
}

}  // namespace vdr::py
