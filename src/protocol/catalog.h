// The schema catalogue: (namespace, meta id) -> IndexMeta, the schema row that
// names a record's columns and their types, and its compressed binary form
// (the "DataDef" catalogue storage masters send): the plain form below as one
// raw Snappy block.
#pragma once

#include <compare>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/snappy.h"
#include "protocol/struct_value.h"

namespace vdr {

// The type of one schema column: its one-byte wire code. Codes 1 to 8 are the
// named types and equal the FieldKind of the cell they hold; any other byte
// is Other(n), kept so that it is written back unchanged.
struct DataType {
  uint8_t code = 0;

  static const DataType Int, Double, String, VInt, VDouble, VString, Int64, VInt64;
  static constexpr DataType Other(uint8_t n) { return DataType{n}; }

  constexpr bool is_other() const { return code == 0 || code > 8; }
  // The cell kind a named type requires; Empty for Other.
  constexpr FieldKind kind() const { return is_other() ? FieldKind::Empty : static_cast<FieldKind>(code); }
  // "Int", ..., "VInt64", or "Other(9)".
  std::string text() const;

  bool operator==(const DataType&) const = default;
};

inline constexpr DataType DataType::Int{1};
inline constexpr DataType DataType::Double{2};
inline constexpr DataType DataType::String{3};
inline constexpr DataType DataType::VInt{4};
inline constexpr DataType DataType::VDouble{5};
inline constexpr DataType DataType::VString{6};
inline constexpr DataType DataType::Int64{7};
inline constexpr DataType DataType::VInt64{8};

// One column. `pos`, `multiple` and `sample_type` are carried only; `name` is
// kept as received, not checked as UTF-8; `precision` scales Double and
// VDouble values in the batch format.
struct IndexMetaField {
  uint32_t pos = 0;
  std::string name;
  DataType type;
  uint32_t precision = 0;
  int32_t multiple = 0;
  uint8_t sample_type = 0;

  bool operator==(const IndexMetaField&) const = default;
};

// One schema row. The byte strings are kept as received; only `string_set`
// holds validated UTF-8. `fields` is in catalogue order: a column's place in
// it is its column index in the batch format.
struct IndexMeta {
  uint32_t id = 0;
  uint16_t namespace_id = 0;
  std::string name;
  std::string display_name;
  std::map<uint32_t, uint32_t> granularities;  // granularity -> sample count
  bool flagged = false;
  std::set<std::string> string_set;
  std::string index_type;
  uint32_t revision = 0;
  std::string author_uuid;
  std::vector<IndexMetaField> fields;

  bool operator==(const IndexMeta&) const = default;
};

// The catalogue key, ordered by namespace, then meta id. It is stored beside
// the meta's own id and namespace_id; nothing requires the two to agree.
struct SchemaKey {
  uint16_t namespace_id = 0;
  uint32_t meta_id = 0;

  auto operator<=>(const SchemaKey&) const = default;
};

// Why a catalogue could not be loaded or saved.
class SchemaError : public std::exception {
 public:
  explicit SchemaError(CodecError e) : error_(std::move(e)) {}
  explicit SchemaError(SnappyError e) : error_(std::move(e)) {}

  bool is_codec() const { return std::holds_alternative<CodecError>(error_); }
  const CodecError* codec() const { return std::get_if<CodecError>(&error_); }
  const SnappyError* snappy() const { return std::get_if<SnappyError>(&error_); }

  // "codec: {}" or "snappy: {}" around the carried error's text.
  std::string text() const;
  const char* what() const noexcept override { return "schema error"; }

 private:
  std::variant<CodecError, SnappyError> error_;
};

struct IndexSchemaCatalog {
  std::map<SchemaKey, IndexMeta> metas;

  // A compressed catalogue; zero bytes give an empty one. Bytes after the
  // last declared entry are ignored; a repeated key keeps the later meta.
  // Throws SchemaError.
  static IndexSchemaCatalog load(std::string_view blob);
  // The compressed form, entries in key order. Throws SchemaError (Snappy
  // only), or LengthTooLarge for a text that does not fit its 32-bit prefix.
  static std::string save(const IndexSchemaCatalog& catalog);

  bool operator==(const IndexSchemaCatalog&) const = default;
};

// Catalogues are immutable once loaded, so holders share them.
using CatalogPtr = std::shared_ptr<const IndexSchemaCatalog>;

// One shared empty catalogue, for holders that have not loaded one yet.
const CatalogPtr& empty_catalog();

// The meta under (namespace, meta id), or nullptr.
inline const IndexMeta* catalog_get(const IndexSchemaCatalog& catalog, uint16_t namespace_id, uint32_t meta_id) {
  auto it = catalog.metas.find(SchemaKey{namespace_id, meta_id});
  return it == catalog.metas.end() ? nullptr : &it->second;
}

// A deep copy. Holders of a CatalogPtr may share the pointer instead: a
// catalogue never changes, so sharing is indistinguishable from copying.
inline IndexSchemaCatalog clone_schema_map(const IndexSchemaCatalog& catalog) { return catalog; }

}  // namespace vdr
