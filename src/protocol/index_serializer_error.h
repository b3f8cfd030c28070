// The error of every batch-format operation.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "protocol/catalog.h"
#include "protocol/codec.h"
#include "protocol/snappy.h"
#include "protocol/struct_value.h"

namespace vdr {

// The one exception type of the batch format. A Kind plus the payload fields of that kind; values
// are made only through the static factories.
class IndexSerializerError : public std::exception {
 public:
  // The kind decides which accessors below carry meaningful values; the trailing comments on the
  // getters name those kinds.
  enum class Kind { Codec, UnknownSchema, FieldCountMismatch, FieldTypeMismatch, EmptyBatch, Snap };

  static IndexSerializerError codec(CodecError e);
  static IndexSerializerError unknown_schema(uint16_t namespace_id, uint32_t meta_id);
  // `expected` is the schema's column count, `got` the record's field count.
  static IndexSerializerError field_count_mismatch(uint64_t expected, uint64_t got, uint16_t namespace_id,
                                                   uint32_t meta_id);
  static IndexSerializerError field_type_mismatch(uint64_t field_index, DataType expected, FieldKind got);
  static IndexSerializerError empty_batch();
  static IndexSerializerError snap(SnappyError e);

  Kind kind() const { return kind_; }
  // Null for every kind but Codec. The pointer stays valid only as long as this error object
  // lives.
  const CodecError* codec_error() const { return codec_ ? &*codec_ : nullptr; }
  const SnappyError* snappy_error() const { return snappy_ ? &*snappy_ : nullptr; }
  uint16_t namespace_id() const { return namespace_id_; }  // UnknownSchema, FieldCountMismatch
  uint32_t meta_id() const { return meta_id_; }            // UnknownSchema, FieldCountMismatch
  uint64_t expected_count() const { return expected_; }    // FieldCountMismatch
  uint64_t got_count() const { return got_; }              // FieldCountMismatch
  uint64_t field_index() const { return field_index_; }    // FieldTypeMismatch
  DataType expected_type() const { return type_; }         // FieldTypeMismatch
  FieldKind got_kind() const { return got_kind_; }         // FieldTypeMismatch

  // The display form, e.g. "unknown schema: namespace=1 meta_id=9".
  std::string text() const;
  // The structured form, e.g. "UnknownSchema { namespace_id: 1, meta_id: 9 }".
  std::string debug() const;
  // The same fixed text for every kind; callers wanting the details use text() or debug().
  const char* what() const noexcept override { return "index serializer error"; }

 private:
  // Private, so every error passes through a factory that sets its own kind's fields.
  explicit IndexSerializerError(Kind k) : kind_(k) {}

  Kind kind_;
  std::optional<CodecError> codec_;
  std::optional<SnappyError> snappy_;
  uint16_t namespace_id_ = 0;
  uint32_t meta_id_ = 0;
  uint64_t expected_ = 0;
  uint64_t got_ = 0;
  uint64_t field_index_ = 0;
  // A default DataType unless the kind is FieldTypeMismatch.
  DataType type_;
  // Stays Empty for every kind but FieldTypeMismatch.
  FieldKind got_kind_ = FieldKind::Empty;
};

}  // namespace vdr
