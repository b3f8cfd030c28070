// The batch format: records packed by their schema rows.
//
// A stream is a group count, then per group its byte length and bytes. A
// group holds rows of one (namespace, meta id): the header items column by
// column (time tags, granularities, markets, stock codes, the extra tags
// under a 12-bit mask), a presence bitmap of the F x n field cells taken
// column by column, then the present values column by column in each column
// type's encoding (Double and VDouble scaled to integers by the column's
// precision, see decimal_scale.h). A compressed batch is the whole stream as
// one raw Snappy block.
//
// Every operation returns its whole result or throws IndexSerializerError.
// Writers may also throw LengthTooLarge for a text or list too long for its
// 32-bit prefix.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/index_serializer_error.h"
#include "protocol/struct_value.h"

namespace vdr {

struct IndexSerializer {
  // Rows may be given by value or, to avoid copying them, by pointer.
  using Rows = std::span<const StructValue>;
  using RowPtrs = std::span<const StructValue* const>;

  // The uncompressed group stream: one group per key, in ascending key
  // order, each keeping its rows' relative order.
  static std::string serialize(const IndexSchemaCatalog& catalog, Rows rows);
  static std::string serialize(const IndexSchemaCatalog& catalog, RowPtrs rows);

  // One group, keyed by the first row's namespace and meta id: every row is
  // written as a row of that schema, whatever its own key. No rows:
  // EmptyBatch.
  static std::string serialize_group(const IndexSchemaCatalog& catalog, Rows rows);
  static std::string serialize_group(const IndexSchemaCatalog& catalog, RowPtrs rows);

  // serialize_group in two steps, for a caller that provides the buffer:
  // the constructor checks every row (throwing what serialize_group would) and
  // sizes the group exactly; write stores size() bytes at `out`. The rows must
  // stay unchanged in between.
  class GroupWriter {
   public:
    GroupWriter(const IndexSchemaCatalog& catalog, RowPtrs rows);
    size_t size() const { return size_; }
    void write(char* out) const;

   private:
    RowPtrs rows_;
    SchemaKey key_{};
    const IndexMeta* meta_ = nullptr;
    uint16_t mask_ = 0;
    bool all_present_ = true;
    size_t size_ = 0;
  };

  // serialize, then one raw Snappy block.
  static std::string compress(const IndexSchemaCatalog& catalog, Rows rows);
  static std::string compress(const IndexSchemaCatalog& catalog, RowPtrs rows);

  // compress for a caller that copies the result out: the stream is written
  // into one per-thread buffer and compressed into another (neither zero-filled
  // first, both reused; one grown past 64 MiB is given back on a later call).
  // Throws what compress would; the view is valid until the thread's next call.
  static std::string_view compress_scratch(const IndexSchemaCatalog& catalog, RowPtrs rows);

  // The records of a compressed batch; zero bytes give none.
  static std::vector<StructValue> decompress(const IndexSchemaCatalog& catalog, std::string_view blob);

  // The records of an uncompressed group stream, in stream order. Bytes after
  // the last group are ignored.
  static std::vector<StructValue> deserialize_groups(const IndexSchemaCatalog& catalog, std::string_view bytes);
  // The same, appended to `out` (whose storage a caller may reuse from one
  // stream to the next); after a failure `out` holds an unspecified prefix of
  // the records.
  static void deserialize_groups_into(const IndexSchemaCatalog& catalog, std::string_view bytes,
                                      std::vector<StructValue>& out);

  // The records of one group. Bytes after its last value are ignored.
  static std::vector<StructValue> deserialize_group(const IndexSchemaCatalog& catalog, std::string_view bytes);

  // Where a reader puts the records it decodes, for a caller that keeps them
  // elsewhere than in a vector: add(n, header) makes n more records, each a
  // copy of `header` with no field slots, and returns their addresses (valid
  // until the next call). A group is checked whole before its records are
  // asked for, so a failing group adds none.
  class RecordSink {
   public:
    virtual StructValue* const* add(size_t n, const StructHeader& header) = 0;

   protected:
    ~RecordSink() = default;
  };
  static void deserialize_groups_into(const IndexSchemaCatalog& catalog, std::string_view bytes, RecordSink& out);
  static void deserialize_group_into(const IndexSchemaCatalog& catalog, std::string_view bytes, RecordSink& out);
  // Fails as deserialize_groups would on the same bytes, building nothing.
  static void check_groups(const IndexSchemaCatalog& catalog, std::string_view bytes);
};

}  // namespace vdr
