/*
 * Builds IndexSerializerError values through named factories. Each factory starts from the private
 * Kind constructor and fills only the fields its kind reports, so every other field keeps its
 * default: zero, an empty optional, a default DataType or FieldKind::Empty. text() and debug()
 * switch on the kind and read only the fields that kind's factory set, giving a display message
 * and a structured one.
 */
#include "protocol/index_serializer_error.h"

namespace vdr {

// codec_ is filled only here, so codec_error() is non-null only for Kind::Codec, and both
// renderers dereference codec_ only in that case.
IndexSerializerError IndexSerializerError::codec(CodecError e) {
  IndexSerializerError err(Kind::Codec);
  err.codec_ = std::move(e);
  return err;
}

IndexSerializerError IndexSerializerError::unknown_schema(uint16_t namespace_id, uint32_t meta_id) {
  IndexSerializerError err(Kind::UnknownSchema);
  err.namespace_id_ = namespace_id;
  err.meta_id_ = meta_id;
  return err;
}

// The order is expected, then got. For example, a schema of 5 columns and a record of 3 fields
// give "StructValue field count 3 does not match schema field count 5 for (ns=…, meta_id=…)".
IndexSerializerError IndexSerializerError::field_count_mismatch(uint64_t expected, uint64_t got,
                                                                uint16_t namespace_id, uint32_t meta_id) {
  IndexSerializerError err(Kind::FieldCountMismatch);
  err.expected_ = expected;
  err.got_ = got;
  err.namespace_id_ = namespace_id;
  err.meta_id_ = meta_id;
  return err;
}

// No namespace or meta id is recorded here, so those getters return 0 for this kind.
IndexSerializerError IndexSerializerError::field_type_mismatch(uint64_t field_index, DataType expected,
                                                               FieldKind got) {
  IndexSerializerError err(Kind::FieldTypeMismatch);
  err.field_index_ = field_index;
  err.type_ = expected;
  err.got_kind_ = got;
  return err;
}

IndexSerializerError IndexSerializerError::empty_batch() { return IndexSerializerError(Kind::EmptyBatch); }

// snappy_ is filled only here, which is what makes the dereference in the Snap cases of text() and
// debug() sound.
IndexSerializerError IndexSerializerError::snap(SnappyError e) {
  IndexSerializerError err(Kind::Snap);
  err.snappy_ = std::move(e);
  return err;
}

std::string IndexSerializerError::text() const {
  using std::to_string;
  switch (kind_) {
    case Kind::Codec:
      return "codec: " + codec_->text();
    case Kind::UnknownSchema:
      return "unknown schema: namespace=" + to_string(namespace_id_) + " meta_id=" + to_string(meta_id_);
    case Kind::FieldCountMismatch:
      return "StructValue field count " + to_string(got_) + " does not match schema field count " +
             to_string(expected_) + " for (ns=" + to_string(namespace_id_) + ", meta_id=" + to_string(meta_id_) +
             ")";
    case Kind::FieldTypeMismatch:
      return "StructValue field " + to_string(field_index_) + " is " + kind_name(got_kind_) + " but schema declares " +
             type_.text();
    case Kind::EmptyBatch:
      return "empty input batch";
    case Kind::Snap:
      return "snappy: " + snappy_->text();
  }
  // Reached only when kind_ holds a value outside the six enumerators, and then the text is empty.
  return {};
}

std::string IndexSerializerError::debug() const {
  using std::to_string;
  switch (kind_) {
    case Kind::Codec:
      return "Codec(" + codec_->debug() + ")";
    case Kind::UnknownSchema:
      return "UnknownSchema { namespace_id: " + to_string(namespace_id_) + ", meta_id: " + to_string(meta_id_) + " }";
    case Kind::FieldCountMismatch:
      return "FieldCountMismatch { expected: " + to_string(expected_) + ", got: " + to_string(got_) +
             ", namespace_id: " + to_string(namespace_id_) + ", meta_id: " + to_string(meta_id_) + " }";
    case Kind::FieldTypeMismatch:
      // Unlike text(), the got kind's name is put in double quotes here.
      return "FieldTypeMismatch { field_index: " + to_string(field_index_) + ", expected: " + type_.text() +
             ", got: \"" + kind_name(got_kind_) + "\" }";
    case Kind::EmptyBatch:
      return "EmptyBatch";
    case Kind::Snap:
      return "Snap(" + snappy_->debug() + ")";
  }
  // The same empty fallback as text() for a kind outside the enumerators.
  return {};
}

}  // namespace vdr
