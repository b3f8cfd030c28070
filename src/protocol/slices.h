// The two columnar layouts a storage master answers a history request with
// (each raw value of a reply, once Snappy-decompressed):
//
//   time slice    namespace (2), meta id (4), granularity (4), time count T (4);
//                 per time entry: time tag (8), market count M (4); per market
//                 entry: market (text), column count F (4) and, when F > 0, the
//                 symbols (text list) and F column blocks.
//   symbol slice  namespace (2), meta id (4), granularity (4); then, only if
//                 bytes remain: market, symbol, time-tag count N (4), N time
//                 tags (8 each), column count F (4), F column blocks.
//
// A column block is a field id (4, the 1-based column number in the schema)
// and the column's values in the form of its type: raw little-endian lists
// for Int, Double, Int64, a text list for String, a count and that many raw
// lists or text lists for the vector types, nothing for an unknown type. Row
// i takes value i; values past the last row are read and dropped. Integers
// outside the raw lists are big-endian; texts are a 4-byte length and UTF-8.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/codec.h"
#include "protocol/struct_value.h"

namespace vdr {

// Why a slice could not be decoded.
class TimeSliceError : public std::exception {
 public:
  enum class Kind { Codec, SchemaMissing, FieldIdOutOfRange, Snappy };

  static TimeSliceError codec(CodecError e) { return TimeSliceError(Kind::Codec, e.text(), 0, 0, 0); }
  static TimeSliceError schema_missing(uint16_t ns, uint32_t meta_id) {
    return TimeSliceError(Kind::SchemaMissing, {}, ns, meta_id, 0);
  }
  static TimeSliceError field_id_out_of_range(uint32_t field_id, uint32_t meta_id, uint64_t columns) {
    return TimeSliceError(Kind::FieldIdOutOfRange, {}, field_id, meta_id, columns);
  }
  static TimeSliceError snappy(std::string text) { return TimeSliceError(Kind::Snappy, std::move(text), 0, 0, 0); }

  Kind kind() const { return kind_; }
  // "unexpected end of input: needed 3 more bytes",
  // "time-slice meta (ns=1, meta_id=9) not in catalog",
  // "time-slice field_id 7 out of range for meta 9 (3 fields)",
  // "time-slice snappy decompress failed: ...".
  std::string text() const;
  const char* what() const noexcept override { return "time slice error"; }

 private:
  TimeSliceError(Kind k, std::string detail, uint64_t a, uint64_t b, uint64_t c)
      : kind_(k), detail_(std::move(detail)), a_(a), b_(b), c_(c) {}
  Kind kind_;
  std::string detail_;
  uint64_t a_, b_, c_;
};

// One market entry of a time slice, in wire order. An entry without columns
// has no field ids, symbols or rows.
struct TimeSliceGroup {
  uint64_t time_tag = 0;
  std::string market;
  std::vector<uint32_t> field_ids;
  std::vector<std::string> symbols;
  std::vector<StructValue> rows;
};

// Both decoders borrow the catalogue and return everything or throw
// TimeSliceError; bytes after the last column block are ignored.
std::vector<TimeSliceGroup> decode_time_slice(std::string_view bytes, const IndexSchemaCatalog& catalog);
// The rows of a time slice appended to `out` in wire order, without the
// groups. On failure `out` may hold part of this slice's rows.
void decode_time_slice_rows(std::string_view bytes, const IndexSchemaCatalog& catalog, std::vector<StructValue>& out);
std::vector<StructValue> decode_symbol_slice(std::string_view bytes, const IndexSchemaCatalog& catalog);

}  // namespace vdr
