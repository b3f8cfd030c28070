/*
 * Decodes the two columnar slice layouts into StructValue rows. Both decoders read the header,
 * look the schema up in the catalog and create rows whose slots all start Empty, one per symbol or
 * per time tag. read_block then fills one column per block by position. walk_time_slice walks the
 * time-slice layout once and reports each market entry to a callback, so decode_time_slice builds
 * groups while decode_time_slice_rows appends flat rows. A CodecError from any read becomes the
 * Codec case of TimeSliceError; a missing schema and a bad field id are thrown as their own kinds.
 */
#include "protocol/slices.h"

#include <algorithm>
#include <span>

#include "protocol/decimal_scale.h"

namespace vdr {

// The three numbers mean different things per kind: namespace and meta id for SchemaMissing, or
// field id, meta id and column count for FieldIdOutOfRange.
std::string TimeSliceError::text() const {
  switch (kind_) {
    case Kind::Codec:
      return detail_;
    case Kind::SchemaMissing:
      return "time-slice meta (ns=" + std::to_string(a_) + ", meta_id=" + std::to_string(b_) + ") not in catalog";
    case Kind::FieldIdOutOfRange:
      return "time-slice field_id " + std::to_string(a_) + " out of range for meta " + std::to_string(b_) + " (" +
             std::to_string(c_) + " fields)";
    case Kind::Snappy:
      return "time-slice snappy decompress failed: " + detail_;
  }
  // Reached only for a kind value outside the four enumerators.
  return {};
}

namespace {

struct SliceHeader {
  uint16_t namespace_id;
  uint32_t meta_id;
  uint32_t granularity;
};

SliceHeader read_header(Reader& in) {
  SliceHeader h;
  h.namespace_id = in.read_u16();
  h.meta_id = in.read_u32();
  h.granularity = in.read_u32();
  return h;
}

const IndexMeta& find_meta(const IndexSchemaCatalog& catalog, const SliceHeader& h) {
  const IndexMeta* meta = catalog_get(catalog, h.namespace_id, h.meta_id);
  // Without the schema no column type is known, so the whole slice is refused rather than skipped.
  if (!meta) throw TimeSliceError::schema_missing(h.namespace_id, h.meta_id);
  return *meta;
}

// Every row starts with `columns` Empty slots so read_block can assign any column by index;
// columns the slice never sends stay Empty.
StructValue make_row(const SliceHeader& h, uint64_t time_tag, std::string_view market, std::string_view code,
                     size_t columns) {
  StructValue v;
  v.header.namespace_id = h.namespace_id;
  v.header.meta_id = h.meta_id;
  v.header.granularity = h.granularity;
  v.header.time_tag = time_tag;
  v.header.market.assign(market);
  v.header.stock_code.assign(code);
  v.fields.resize(columns);
  return v;
}

std::string_view read_text(Reader& in) {
  // The view borrows from the slice bytes; every stored text is copied into an owned string before
  // the decoders return.
  std::string_view v = in.read_bytes_view();
  if (!utf8_valid(v)) throw CodecError::invalid_utf8();
  return v;
}

// A raw list of little-endian items: every item is checked to be present
// before any is read; row i (below the row count) takes item i as `make(item)`.
template <class Wire, class Make>
void fill_scalars(Reader& in, std::span<StructValue> rows, size_t col, Make make) {
  const uint32_t n = in.read_u32();
  // Computed in 64 bits, since a count near 2^32 times 8 bytes would overflow 32-bit arithmetic.
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(Wire);
  in.need(bytes);
  const char* p = in.data();
  // Example: 5 items for 3 rows fill rows 0 to 2, and the skip below still passes over all 40
  // bytes of a 64-bit column.
  const size_t used = std::min<size_t>(n, rows.size());
  for (size_t i = 0; i < used; ++i) {
    Wire w;
    std::memcpy(&w, p + i * sizeof(Wire), sizeof(Wire));
    rows[i].fields[col] = make(w);
  }
  // The skip comes after the loop because p points at these same bytes; it leaves the reader at
  // the next block.
  in.skip(bytes);
}

template <class T>
std::vector<T> read_raw_vector(Reader& in) {
  return in.read_vec_le<T>();
}

std::vector<double> read_scaled_vector(Reader& in, uint32_t precision) {
  std::vector<int64_t> wire = in.read_vec_le<int64_t>();
  std::vector<double> out(wire.size());
  for (size_t i = 0; i < wire.size(); ++i) out[i] = scale_from_wire(wire[i], precision);
  return out;
}

std::vector<std::string> read_text_list(Reader& in) {
  const uint32_t n = in.read_u32();
  std::vector<std::string> v;
  in.reserve_list(v, n, 4);
  for (uint32_t i = 0; i < n; ++i) v.emplace_back(read_text(in));
  return v;
}

// K vectors, one per row; vectors past the last row are read and dropped.
template <class ReadOne>
void fill_vectors(Reader& in, std::span<StructValue> rows, size_t col, ReadOne read_one) {
  // With fewer vectors than rows, the remaining rows keep their Empty slot.
  const uint32_t k = in.read_u32();
  for (uint32_t i = 0; i < k; ++i) {
    auto v = read_one(in);
    // Every vector is read even past the last row, so the reader stays aligned with the next
    // block.
    if (i < rows.size()) rows[i].fields[col] = std::move(v);
  }
}

// One column block: the field id and the values of its column's type.
uint32_t read_block(Reader& in, const IndexMeta& meta, std::span<StructValue> rows) {
  // Field ids are 1-based: a meta with 3 fields accepts 1 to 3, and field id 3 fills column 2.
  const uint32_t field_id = in.read_u32();
  if (field_id == 0 || field_id > meta.fields.size())
    throw TimeSliceError::field_id_out_of_range(field_id, meta.id, meta.fields.size());
  const size_t col = field_id - 1;
  const IndexMetaField& column = meta.fields[col];
  const uint32_t precision = column.precision;
  // The type codes match the FieldValue variant indices, and each lambda's return type selects the
  // alternative stored: int32_t for Int, double for Double, int64_t for Int64.
  switch (column.type.code) {
    case 1:  // Int
      // The raw bits are taken as signed: wire 0xFFFFFFFF becomes -1.
      fill_scalars<uint32_t>(in, rows, col, [](uint32_t w) { return static_cast<int32_t>(w); });
      break;
    case 2:  // Double
      fill_scalars<uint64_t>(in, rows, col,
                             [precision](uint64_t w) { return scale_from_wire(static_cast<int64_t>(w), precision); });
      break;
    case 3: {  // String
      const uint32_t n = in.read_u32();
      for (uint32_t i = 0; i < n; ++i) {
        std::string_view s = read_text(in);
        if (i < rows.size()) rows[i].fields[col] = std::string(s);
      }
      break;
    }
    case 4:  // VInt
      fill_vectors(in, rows, col, [](Reader& r) { return read_raw_vector<int32_t>(r); });
      break;
    case 5:  // VDouble
      fill_vectors(in, rows, col, [precision](Reader& r) { return read_scaled_vector(r, precision); });
      break;
    case 6:  // VString
      fill_vectors(in, rows, col, [](Reader& r) { return read_text_list(r); });
      break;
    case 7:  // Int64
      fill_scalars<uint64_t>(in, rows, col, [](uint64_t w) { return static_cast<int64_t>(w); });
      break;
    case 8:  // VInt64
      fill_vectors(in, rows, col, [](Reader& r) { return read_raw_vector<int64_t>(r); });
      break;
    // Nothing is consumed, so the next block's field id is read directly after this one.
    default:  // a type this reader does not know: no values follow
      break;
  }
  // The caller records the id so the entry lists which columns it carried, in wire order.
  return field_id;
}

// Walks a time slice, appending each market entry's rows to `rows` and then
// calling emit(time_tag, market, symbols, field_ids, first row index).
template <class Emit>
void walk_time_slice(std::string_view bytes, const IndexSchemaCatalog& catalog, std::vector<StructValue>& rows,
                     Emit emit) {
  try {
    Reader in(bytes);
    const SliceHeader h = read_header(in);
    // Because the count is read before the lookup, a slice too short to hold it fails as Codec
    // even when its schema is also missing.
    const uint32_t times = in.read_u32();
    const IndexMeta& meta = find_meta(catalog, h);
    const size_t columns = meta.fields.size();
    std::vector<std::string_view> symbols;
    std::vector<uint32_t> field_ids;
    for (uint32_t t = 0; t < times; ++t) {
      const uint64_t time_tag = in.read_u64();
      const uint32_t markets = in.read_u32();
      for (uint32_t m = 0; m < markets; ++m) {
        const std::string_view market = read_text(in);
        const uint32_t blocks = in.read_u32();
        // first marks where this entry's rows begin: 0 when decode_time_slice is the caller, since
        // it empties rows after each entry, but any size when decode_time_slice_rows appends to a
        // caller's vector.
        const size_t first = rows.size();
        symbols.clear();
        field_ids.clear();
        // An entry with no columns has no symbol list on the wire; it is still reported, with
        // empty symbols and field ids.
        if (blocks != 0) {
          const uint32_t n = in.read_u32();
          for (uint32_t i = 0; i < n; ++i) symbols.push_back(read_text(in));
          if (rows.capacity() < first + symbols.size())  // grows geometrically, never to the exact size
            rows.reserve(std::max(first + symbols.size(), rows.capacity() * 2));
          for (std::string_view code : symbols) rows.push_back(make_row(h, time_tag, market, code, columns));
          // The span is built only after every push_back, which may move the rows; read_block
          // appends nothing, so it stays valid through the blocks.
          const std::span<StructValue> entry(rows.data() + first, symbols.size());
          for (uint32_t b = 0; b < blocks; ++b) field_ids.push_back(read_block(in, meta, entry));
        }
        emit(time_tag, market, symbols, field_ids, first);
      }
    }
  } catch (const CodecError& e) {
    throw TimeSliceError::codec(e);
  }
}

}  // namespace

std::vector<TimeSliceGroup> decode_time_slice(std::string_view bytes, const IndexSchemaCatalog& catalog) {
  std::vector<TimeSliceGroup> groups;
  std::vector<StructValue> rows;
  walk_time_slice(bytes, catalog, rows,
                  [&](uint64_t time_tag, std::string_view market, const std::vector<std::string_view>& symbols,
                      const std::vector<uint32_t>& field_ids, size_t first) {
                    TimeSliceGroup& g = groups.emplace_back();
                    g.time_tag = time_tag;
                    g.market = market;
                    g.symbols.assign(symbols.begin(), symbols.end());
                    g.field_ids = field_ids;
                    // Moving out every row from first onward and then clearing leaves rows empty
                    // for the next entry.
                    g.rows.assign(std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(first)),
                                  std::make_move_iterator(rows.end()));
                    rows.clear();
                  });
  return groups;
}

void decode_time_slice_rows(std::string_view bytes, const IndexSchemaCatalog& catalog,
                            std::vector<StructValue>& out) {
  // With a no-op callback the rows simply stay in `out`, entry after entry.
  walk_time_slice(bytes, catalog, out,
                  [](uint64_t, std::string_view, const std::vector<std::string_view>&, const std::vector<uint32_t>&,
                     size_t) {});
}

std::vector<StructValue> decode_symbol_slice(std::string_view bytes, const IndexSchemaCatalog& catalog) {
  try {
    Reader in(bytes);
    const SliceHeader h = read_header(in);
    // A header with nothing after it yields no rows, and the catalog is not consulted.
    if (in.empty()) return {};
    const std::string_view market = read_text(in);
    const std::string_view code = read_text(in);
    const uint32_t n = in.read_u32();
    // Example: n = 2 needs 16 bytes; the tags are decoded only later, as big-endian, once the
    // schema is found.
    in.need(static_cast<uint64_t>(n) * 8);
    const char* tags = in.data();
    in.skip(static_cast<uint64_t>(n) * 8);
    const IndexMeta& meta = find_meta(catalog, h);
    std::vector<StructValue> rows;
    rows.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
      rows.push_back(make_row(h, load_be64(tags + static_cast<size_t>(i) * 8), market, code, meta.fields.size()));
    const uint32_t blocks = in.read_u32();
    // The returned field ids are not kept; row i, from time tag i, takes value i of each block.
    for (uint32_t b = 0; b < blocks; ++b) read_block(in, meta, rows);
    return rows;
  } catch (const CodecError& e) {
    throw TimeSliceError::codec(e);
  }
}

}  // namespace vdr
