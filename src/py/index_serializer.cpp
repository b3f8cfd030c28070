// IndexSerializer: the schema-driven batch codec with its catalogue, and the
// compressor that every message carrying records takes.
#include "protocol/index_serializer.h"

#include <optional>

#include "protocol/struct_value.h"
#include "py/binding.h"
#include "py/registry.h"
#include "py/schema.h"
#include "py/struct_value_vector.h"

namespace vdr::py {
namespace {

// Formats a header's key for error texts: namespace 1 and meta id 7 give "(namespace=1,
// meta_id=7)".
std::string key_text(const StructHeader& h) {
  return "(namespace=" + std::to_string(h.namespace_id) + ", meta_id=" + std::to_string(h.meta_id) + ")";
}

// The catalogue is assigned only after load_catalog returns, so a blob that throws leaves
// c.catalog as it was.
void update_schema_from_binary(Compressor& c, Bytes buf) {
  c.catalog = load_catalog(buf, "update_schema_from_binary");
}

IndexSchema schema(const Compressor& c) { return IndexSchema{c.catalog}; }

// One uncompressed group. Records of another key than the first's are
// refused rather than filed under the first key's schema.
Ref serialize_batch(const Compressor& c, const InstanceList<StructValue>& batch) {
  // rows holds pointers to the records. The emptiness check must come before rows.front() is read.
  const auto& rows = batch.items;
  if (rows.empty()) throw exception_from_string("serialize_batch: " + IndexSerializerError::empty_batch().text());
  // The first record's header is the group's key. Every row, the first included, is compared by
  // namespace_id and meta_id, so one stray key raises before anything is sized.
  const StructHeader& first = rows.front()->header;
  for (const StructValue* row : rows)
    if (row->header.namespace_id != first.namespace_id || row->header.meta_id != first.meta_id)
      throw exception_from_string("serialize_batch: records of more than one key: " + key_text(first) + " and " +
                                  key_text(row->header));
  // Checked and sized first, then written straight into the bytes object.
  std::optional<IndexSerializer::GroupWriter> writer;
  // The writer lives in an optional because its constructor does the validation and may throw. It
  // is built inside the try, used after it, and any schema error is raised before a bytes object
  // exists.
  try {
    writer.emplace(*c.catalog, IndexSerializer::RowPtrs(rows));
  } catch (const IndexSerializerError& e) {
    throw exception_from_string("serialize_batch: " + e.text());
  }
  // A null data pointer makes an uninitialised bytes object of exactly writer->size() bytes, which
  // write then fills in place. check turns a failed allocation into an exception before
  // PyBytes_AsString is reached.
  Ref out(check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(writer->size()))));
  writer->write(PyBytes_AsString(out.get()));
  return out;
}

// The records decoded straight into new StructValue objects.
Ref deserialize_batch(const Compressor& c, Bytes buf) {
  // The sink collects each decoded record. If decoding throws, the records gathered so far are
  // discarded with the sink and never returned.
  StructValueSink sink;
  try {
    IndexSerializer::deserialize_group_into(*c.catalog, buf.view, sink);
  } catch (const IndexSerializerError& e) {
    throw exception_from_string("deserialize_batch: " + e.text());
  }
  // The Python list is built only after the whole group has decoded.
  return sink.list();
}

constexpr const char* kDoc =
    "The schema-driven batch codec. Load its catalogue with update_schema_from_binary, then pass\n"
    "it as the compressor of the messages that carry records; serialize_batch and\n"
    "deserialize_batch work on one uncompressed group of records that share a namespace and meta\n"
    "id. Created with no arguments, with an empty catalogue.";
constexpr const char* kUpdateDoc =
    "Replaces the catalogue with the one in buf: the compressed \"DataDef\" blob that a storage master or "
    "the platform sends (as IndexSchema.load reads it). b\"\" empties it. A blob that does not load raises "
    "and keeps the old catalogue.";
constexpr const char* kSerializeDoc =
    "Packs batch, a list of StructValue, into one uncompressed group (bytes). A group holds one schema key: "
    "it is keyed by the first record's namespace and meta id, and every record is read as a row of that "
    "schema, so pass records of one key. Each record must have the schema's field count and cell types. "
    "Doubles are stored as integers scaled to the column's precision, rounded half away from zero: 10.256 "
    "in a column of precision 2 comes back 10.26. Extra tags travel only where the first record's are not "
    "0. An empty batch raises.";
constexpr const char* kDeserializeDoc =
    "The records of one uncompressed group (the bytes serialize_batch returns), as a list of new "
    "StructValue; bytes after the group are ignored. Doubles come back at the column's precision.";

}  // namespace

void register_index_serializer(Module& m) {
  // The native Compressor is exposed under the name IndexSerializer. Each def names the Python
  // parameters in order and attaches its docstring.
  Class<Compressor>(m, "IndexSerializer", kDoc)
      .def<"update_schema_from_binary", &update_schema_from_binary>({"buf"}, kUpdateDoc)
      .def<"schema", &schema>({}, "A copy of the catalogue as an IndexSchema.")
      .def<"serialize_batch", &serialize_batch>({"batch"}, kSerializeDoc)
      .def<"deserialize_batch", &deserialize_batch>({"buf"}, kDeserializeDoc);
}

}  // namespace vdr::py
