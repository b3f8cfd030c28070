#include "protocol/index_serializer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <span>

#include "protocol/codec.h"
#include "protocol/decimal_scale.h"
#include "protocol/snappy.h"

namespace vdr {

namespace {

using RowPtrs = IndexSerializer::RowPtrs;

// Each row takes at least 20 bytes in the header columns: time tag 8,
// granularity 4, and the two text length prefixes.
constexpr uint64_t kMinRowBytes = 20;
constexpr uint16_t kTagMaskBits = (1u << kExtraTags) - 1;

SchemaKey key_of(const StructValue& row) { return SchemaKey{row.header.namespace_id, row.header.meta_id}; }

// The set bits of an extra-tag mask, ascending.
struct TagBits {
  explicit TagBits(uint16_t mask) {
    for (uint8_t i = 0; i < kExtraTags; ++i)
      if (mask & (1u << i)) bit[count++] = i;
  }
  uint8_t bit[kExtraTags] = {};
  size_t count = 0;
};

constexpr size_t word_count(uint64_t cells) { return static_cast<size_t>((cells + 63) / 64); }

// ---- writing ---------------------------------------------------------------
//
// A group is written in two steps: planning checks every row and cell in the
// order writing meets them (so the first fault is the one a byte-by-byte
// writer would report) and sizes the group exactly; writing then stores the
// bytes into a buffer of that size, which nothing can fail.

// A pre-sized output: every item is stored in place.
struct Out {
  char* p;
  void u16(uint16_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
    p += 2;
  }
  void u32(uint32_t v) {
    store_be32(p, v);
    p += 4;
  }
  void u64(uint64_t v) {
    store_be64(p, v);
    p += 8;
  }
  void raw(const void* data, size_t n) {
    if (n) std::memcpy(p, data, n);
    p += n;
  }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  template <class T>
  void list_le(const std::vector<T>& v) {
    static_assert(std::endian::native == std::endian::little, "big-endian hosts are not supported");
    u32(static_cast<uint32_t>(v.size()));
    raw(v.data(), v.size() * sizeof(T));
  }
};

// The size of a text and its prefix; LengthTooLarge when the prefix cannot hold it.
uint64_t text_size(std::string_view s) { return 4 + uint64_t{checked_len32(s.size())}; }

template <FieldKind K>
uint64_t value_size(const std::variant_alternative_t<static_cast<size_t>(K), FieldValue>& v) {
  if constexpr (K == FieldKind::Int) {
    return 4;
  } else if constexpr (K == FieldKind::Double || K == FieldKind::Int64) {
    return 8;
  } else if constexpr (K == FieldKind::String) {
    return text_size(v);
  } else if constexpr (K == FieldKind::VInt) {
    return 4 + uint64_t{checked_len32(v.size())} * 4;
  } else if constexpr (K == FieldKind::VDouble || K == FieldKind::VInt64) {
    return 4 + uint64_t{checked_len32(v.size())} * 8;
  } else if constexpr (K == FieldKind::VString) {
    checked_len32(v.size());
    uint64_t size = 4;
    for (const std::string& s : v) size += text_size(s);
    return size;
  }
}

template <FieldKind K>
uint64_t column_size(RowPtrs rows, size_t c, const IndexMetaField& column) {
  constexpr size_t kIndex = static_cast<size_t>(K);
  uint64_t size = 0;
  for (const StructValue* row : rows) {
    const FieldValue& cell = row->fields[c];
    if (cell.index() == kIndex)
      size += value_size<K>(*std::get_if<kIndex>(&cell));
    else if (cell.index() != 0)
      throw IndexSerializerError::field_type_mismatch(c, column.type, kind_of(cell));
  }
  return size;
}

template <FieldKind K>
void write_value(Out& out, const std::variant_alternative_t<static_cast<size_t>(K), FieldValue>& v,
                 uint32_t precision) {
  if constexpr (K == FieldKind::Int) {
    out.u32(static_cast<uint32_t>(v));
  } else if constexpr (K == FieldKind::Double) {
    out.u64(static_cast<uint64_t>(scale_to_wire(v, precision)));
  } else if constexpr (K == FieldKind::String) {
    out.text(v);
  } else if constexpr (K == FieldKind::VInt || K == FieldKind::VInt64) {
    out.list_le(v);
  } else if constexpr (K == FieldKind::VDouble) {
    out.u32(static_cast<uint32_t>(v.size()));
    for (double d : v) {
      const auto wire = static_cast<uint64_t>(scale_to_wire(d, precision));
      out.raw(&wire, 8);  // little-endian items
    }
  } else if constexpr (K == FieldKind::VString) {
    out.u32(static_cast<uint32_t>(v.size()));
    for (const std::string& s : v) out.text(s);
  } else if constexpr (K == FieldKind::Int64) {
    out.u64(static_cast<uint64_t>(v));
  }
}

template <FieldKind K>
void write_column(Out& out, RowPtrs rows, size_t c, uint32_t precision) {
  constexpr size_t kIndex = static_cast<size_t>(K);
  for (const StructValue* row : rows)
    if (const auto* v = std::get_if<kIndex>(&row->fields[c])) write_value<K>(out, *v, precision);
}

// Calls f.template operator()<K>() for the column's kind (nothing for Other(n):
// presence bits only, no values).
template <class F>
void with_kind(FieldKind kind, F&& f) {
  switch (kind) {
    case FieldKind::Int: f.template operator()<FieldKind::Int>(); break;
    case FieldKind::Double: f.template operator()<FieldKind::Double>(); break;
    case FieldKind::String: f.template operator()<FieldKind::String>(); break;
    case FieldKind::VInt: f.template operator()<FieldKind::VInt>(); break;
    case FieldKind::VDouble: f.template operator()<FieldKind::VDouble>(); break;
    case FieldKind::VString: f.template operator()<FieldKind::VString>(); break;
    case FieldKind::Int64: f.template operator()<FieldKind::Int64>(); break;
    case FieldKind::VInt64: f.template operator()<FieldKind::VInt64>(); break;
    case FieldKind::Empty: break;
  }
}

void write_presence(Out& out, RowPtrs rows, size_t columns, bool all_present) {
  const uint64_t cells = static_cast<uint64_t>(columns) * rows.size();
  const size_t words = word_count(cells);
  out.u32(static_cast<uint32_t>(words));
  char* p = out.p;
  out.p += words * 8;
  if (all_present) {
    for (size_t k = 0; k < words; ++k) store_be64(p + 8 * k, ~uint64_t{0});
    if (cells % 64) store_be64(p + 8 * (words - 1), (uint64_t{1} << (cells % 64)) - 1);
    return;
  }
  // Cell (c, r) is bit c * n + r: walk the cells column by column and flush
  // each word as it fills.
  uint64_t word = 0;
  unsigned bit = 0;
  for (size_t c = 0; c < columns; ++c) {
    for (const StructValue* row : rows) {
      word |= uint64_t{row->fields[c].index() != 0} << bit;
      if (++bit == 64) {
        store_be64(p, word);
        p += 8;
        word = 0;
        bit = 0;
      }
    }
  }
  if (bit) store_be64(p, word);
}

// One checked and sized group: `rows`, all written as rows of `key`'s schema.
struct GroupPlan {
  SchemaKey key;
  RowPtrs rows;
  const IndexMeta* meta = nullptr;
  uint16_t mask = 0;  // the OR of all rows' tags, so no row's tag is dropped
  bool all_present = true;
  uint64_t size = 0;
};

GroupPlan plan_group(const IndexSchemaCatalog& catalog, SchemaKey key, RowPtrs rows) {
  GroupPlan plan{key, rows};
  plan.meta = catalog_get(catalog, key.namespace_id, key.meta_id);
  if (!plan.meta) throw IndexSerializerError::unknown_schema(key.namespace_id, key.meta_id);
  const size_t columns = plan.meta->fields.size();
  for (const StructValue* row : rows) {
    if (row->fields.size() != columns)
      throw IndexSerializerError::field_count_mismatch(columns, row->fields.size(), key.namespace_id, key.meta_id);
    for (size_t i = 0; i < kExtraTags; ++i) plan.mask |= uint16_t{row->header.extra_tags[i] != 0} << i;
    plan.all_present = plan.all_present && std::none_of(row->fields.begin(), row->fields.end(),
                                                        [](const FieldValue& v) { return v.index() == 0; });
  }
  const uint64_t n = rows.size();
  uint64_t size = 16 + n * 12;
  for (const StructValue* row : rows) size += text_size(row->header.market);
  for (const StructValue* row : rows) size += text_size(row->header.stock_code);
  size += n * 4 * TagBits(plan.mask).count;
  size += 4 + uint64_t{checked_len32(word_count(static_cast<uint64_t>(columns) * n))} * 8;
  for (size_t c = 0; c < columns; ++c) {
    const IndexMetaField& column = plan.meta->fields[c];
    with_kind(column.type.kind(), [&]<FieldKind K>() { size += column_size<K>(rows, c, column); });
  }
  plan.size = size;
  return plan;
}

void write_group(Out& out, const GroupPlan& plan) {
  const RowPtrs rows = plan.rows;
  const size_t n = rows.size();
  const TagBits tags(plan.mask);
  out.u16(plan.key.namespace_id);
  out.u32(plan.key.meta_id);
  out.u16(plan.mask);
  out.u64(n);
  for (const StructValue* row : rows) out.u64(row->header.time_tag);
  for (const StructValue* row : rows) out.u32(row->header.granularity);
  for (const StructValue* row : rows) out.text(row->header.market);
  for (const StructValue* row : rows) out.text(row->header.stock_code);
  for (const StructValue* row : rows)
    for (size_t i = 0; i < tags.count; ++i) out.u32(row->header.extra_tags[tags.bit[i]]);
  const size_t columns = plan.meta->fields.size();
  write_presence(out, rows, columns, plan.all_present);
  for (size_t c = 0; c < columns; ++c) {
    const IndexMetaField& column = plan.meta->fields[c];
    with_kind(column.type.kind(), [&]<FieldKind K>() { write_column<K>(out, rows, c, column.precision); });
  }
}

// The same group written row by row in one pass: each row is read once, whole,
// and each section of the group (time tags, granularities, markets, codes,
// tags, presence, every column's values) is appended to a buffer of its own;
// the sections are then joined. For rows scattered in memory (a subset of a
// larger batch) this reads far less memory than column-by-column passes. The
// pass only detects faults: for any, the caller runs plan_group, which throws
// the one a byte-by-byte writer would report.

// A growable byte buffer, not zero-filled, reused from one group to the next.
class Section {
 public:
  // Empties the buffer; one grown past 64 MiB is given back.
  void clear() {
    size_ = 0;
    if (capacity_ > (size_t{64} << 20)) {
      data_.reset();
      capacity_ = 0;
    }
  }
  char* grow(size_t n) {
    if (size_ + n > capacity_) {
      const size_t capacity = std::max(size_ + n, 2 * capacity_ + 256);
      std::unique_ptr<char[]> next(new char[capacity]);
      if (size_) std::memcpy(next.get(), data_.get(), size_);
      data_ = std::move(next);
      capacity_ = capacity;
    }
    char* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct GroupSections {
  SchemaKey key{};
  size_t n = 0;
  size_t columns = 0;
  uint16_t mask = 0;
  bool all_present = true;
  uint64_t size = 0;
  Section time_tags, granularities, markets, codes, tags;  // tags: all of each row's, native order
  std::vector<uint64_t> presence;                         // native words
  std::vector<Section> values;
};

template <FieldKind K>
bool append_value(Section& out, const FieldValue& cell, uint32_t precision) {
  constexpr size_t kIndex = static_cast<size_t>(K);
  if (cell.index() != kIndex) return false;
  const auto& v = *std::get_if<kIndex>(&cell);
  Out o{out.grow(static_cast<size_t>(value_size<K>(v)))};
  write_value<K>(o, v, precision);
  return true;
}

bool append_value(FieldKind kind, Section& out, const FieldValue& cell, uint32_t precision) {
  switch (kind) {
    case FieldKind::Int: return append_value<FieldKind::Int>(out, cell, precision);
    case FieldKind::Double: return append_value<FieldKind::Double>(out, cell, precision);
    case FieldKind::String: return append_value<FieldKind::String>(out, cell, precision);
    case FieldKind::VInt: return append_value<FieldKind::VInt>(out, cell, precision);
    case FieldKind::VDouble: return append_value<FieldKind::VDouble>(out, cell, precision);
    case FieldKind::VString: return append_value<FieldKind::VString>(out, cell, precision);
    case FieldKind::Int64: return append_value<FieldKind::Int64>(out, cell, precision);
    case FieldKind::VInt64: return append_value<FieldKind::VInt64>(out, cell, precision);
    case FieldKind::Empty: return true;  // Other(n): presence bits only, any cell
  }
  return true;
}

// False when the group has a fault (left for plan_group to report).
bool write_sections(GroupSections& g, const IndexSchemaCatalog& catalog, SchemaKey key, RowPtrs rows) {
  const IndexMeta* meta = catalog_get(catalog, key.namespace_id, key.meta_id);
  if (!meta) return false;
  const size_t n = rows.size();
  const size_t columns = meta->fields.size();
  g.key = key;
  g.n = n;
  g.columns = columns;
  g.mask = 0;
  g.all_present = true;
  for (Section* s : {&g.time_tags, &g.granularities, &g.markets, &g.codes, &g.tags}) s->clear();
  if (g.values.size() < columns) g.values.resize(columns);
  for (size_t c = 0; c < columns; ++c) g.values[c].clear();
  const uint64_t cells = static_cast<uint64_t>(columns) * n;
  g.presence.assign(word_count(cells), 0);
  char* time_tags = g.time_tags.grow(8 * n);
  char* granularities = g.granularities.grow(4 * n);
  char* tags = g.tags.grow(4 * kExtraTags * n);
  try {
    for (size_t r = 0; r < n; ++r) {
      const StructValue& row = *rows[r];
      if (row.fields.size() != columns) return false;
      store_be64(time_tags + 8 * r, row.header.time_tag);
      store_be32(granularities + 4 * r, row.header.granularity);
      Out market{g.markets.grow(static_cast<size_t>(text_size(row.header.market)))};
      market.text(row.header.market);
      Out code{g.codes.grow(static_cast<size_t>(text_size(row.header.stock_code)))};
      code.text(row.header.stock_code);
      for (size_t i = 0; i < kExtraTags; ++i) g.mask |= uint16_t{row.header.extra_tags[i] != 0} << i;
      std::memcpy(tags + 4 * kExtraTags * r, row.header.extra_tags.data(), 4 * kExtraTags);
      for (size_t c = 0; c < columns; ++c) {
        const FieldValue& cell = row.fields[c];
        if (cell.index() == 0) {
          g.all_present = false;
          continue;
        }
        const uint64_t bit = static_cast<uint64_t>(c) * n + r;
        g.presence[bit / 64] |= uint64_t{1} << (bit % 64);
        const IndexMetaField& column = meta->fields[c];
        if (!append_value(column.type.kind(), g.values[c], cell, column.precision)) return false;
      }
    }
    uint64_t size = 16 + uint64_t{n} * 12 + g.markets.size() + g.codes.size() + n * 4 * TagBits(g.mask).count;
    size += 4 + uint64_t{checked_len32(g.presence.size())} * 8;
    for (size_t c = 0; c < columns; ++c) size += g.values[c].size();
    g.size = size;
  } catch (const LengthTooLarge&) {
    return false;
  }
  return true;
}

void join_sections(char* p, const GroupSections& g) {
  Out out{p};
  out.u16(g.key.namespace_id);
  out.u32(g.key.meta_id);
  out.u16(g.mask);
  out.u64(g.n);
  out.raw(g.time_tags.data(), g.time_tags.size());
  out.raw(g.granularities.data(), g.granularities.size());
  out.raw(g.markets.data(), g.markets.size());
  out.raw(g.codes.data(), g.codes.size());
  const TagBits tags(g.mask);
  if (tags.count) {
    const char* all = g.tags.data();
    for (size_t r = 0; r < g.n; ++r) {
      uint32_t row_tags[kExtraTags];
      std::memcpy(row_tags, all + 4 * kExtraTags * r, sizeof row_tags);
      for (size_t i = 0; i < tags.count; ++i) out.u32(row_tags[tags.bit[i]]);
    }
  }
  const size_t words = g.presence.size();
  out.u32(static_cast<uint32_t>(words));
  if (g.all_present) {
    const uint64_t cells = static_cast<uint64_t>(g.columns) * g.n;
    for (size_t k = 0; k < words; ++k) store_be64(out.p + 8 * k, ~uint64_t{0});
    if (cells % 64) store_be64(out.p + 8 * (words - 1), (uint64_t{1} << (cells % 64)) - 1);
  } else {
    for (size_t k = 0; k < words; ++k) store_be64(out.p + 8 * k, g.presence[k]);
  }
  out.p += 8 * words;
  for (size_t c = 0; c < g.columns; ++c) out.raw(g.values[c].data(), g.values[c].size());
}

// A string of exactly `size` bytes, filled by `fill(char*)`.
template <class F>
std::string sized_string(uint64_t size, F&& fill) {
  std::string out(static_cast<size_t>(size), '\0');
  fill(out.data());
  return out;
}

std::vector<const StructValue*> pointers(IndexSerializer::Rows rows) {
  std::vector<const StructValue*> ptrs;
  ptrs.reserve(rows.size());
  for (const StructValue& row : rows) ptrs.push_back(&row);
  return ptrs;
}

// ---- reading ---------------------------------------------------------------
//
// A group is read in two passes. The first walks the bytes in stream order,
// checking every length, bound and text exactly as a value-by-value read
// would (so the first fault found, and its message, are those of such a
// read), and notes where each section starts. Only then are the records made
// and filled, one row at a time, each from the cursors of the header
// sections and of every column: the input is read as streams and each record
// is touched once, whole, however many rows the group has.

bool present(const char* words, uint64_t cell) { return (load_be64(words + 8 * (cell / 64)) >> (cell % 64)) & 1; }

// The number of set bits among cells [first, first + n).
uint64_t count_present(const char* words, uint64_t first, uint64_t n) {
  uint64_t count = 0;
  uint64_t cell = first;
  const uint64_t end = first + n;
  while (cell < end && cell % 64) count += present(words, cell++);
  for (; cell + 64 <= end; cell += 64) count += std::popcount(load_be64(words + 8 * (cell / 64)));
  while (cell < end) count += present(words, cell++);
  return count;
}

// Skips `count` fixed-width values read one by one: when they do not all fit,
// the shortfall is that of the value being read when the input ran out.
void skip_fixed(Reader& in, uint64_t count, uint64_t width) {
  if (count > in.remaining() / width) {
    const uint64_t whole = in.remaining() / width;
    in.skip(whole * width);
    in.need(width);
  }
  in.skip(count * width);
}

void skip_text(Reader& in) {
  if (!utf8_valid(in.read_bytes_view())) throw CodecError::invalid_utf8();
}

// Skips one value of kind K, failing as reading it would.
template <FieldKind K>
void skip_value(Reader& in) {
  if constexpr (K == FieldKind::String) {
    skip_text(in);
  } else if constexpr (K == FieldKind::VInt || K == FieldKind::VInt64 || K == FieldKind::VDouble) {
    const uint32_t count = in.read_u32();
    in.skip(uint64_t{count} * (K == FieldKind::VInt ? 4 : 8));
  } else if constexpr (K == FieldKind::VString) {
    for (uint32_t count = in.read_u32(); count > 0; --count) skip_text(in);
  }
}

template <FieldKind K>
void skip_column(Reader& in, uint64_t count) {
  if constexpr (K == FieldKind::Int)
    skip_fixed(in, count, 4);
  else if constexpr (K == FieldKind::Double || K == FieldKind::Int64)
    skip_fixed(in, count, 8);
  else
    for (; count > 0; --count) skip_value<K>(in);
}

// The values below are read from checked input: texts are not checked again.
std::string read_text(Reader& in) { return std::string(in.read_bytes_view()); }

std::vector<double> read_scaled_list(Reader& in, uint32_t precision) {
  const uint32_t count = in.read_u32();
  const char* p = in.take(uint64_t{count} * 8).data();
  std::vector<double> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i] = scale_from_wire(static_cast<int64_t>(load_le64(p + 8 * i)), precision);
  return v;
}

std::vector<std::string> read_text_list(Reader& in) {
  const uint32_t count = in.read_u32();
  std::vector<std::string> v;
  v.reserve(count);  // checked: every text is there
  for (uint32_t i = 0; i < count; ++i) v.push_back(read_text(in));
  return v;
}

template <FieldKind K>
auto read_value(Reader& in, uint32_t precision) {
  if constexpr (K == FieldKind::Int) return in.read_i32();
  else if constexpr (K == FieldKind::Double) return scale_from_wire(in.read_i64(), precision);
  else if constexpr (K == FieldKind::String) return read_text(in);
  else if constexpr (K == FieldKind::VInt) return in.read_vec_le<int32_t>();
  else if constexpr (K == FieldKind::VDouble) return read_scaled_list(in, precision);
  else if constexpr (K == FieldKind::VString) return read_text_list(in);
  else if constexpr (K == FieldKind::Int64) return in.read_i64();
  else if constexpr (K == FieldKind::VInt64) return in.read_vec_le<int64_t>();
}

// One column of a group: its kind and precision, and the cursor of its values.
struct ColumnCursor {
  FieldKind kind;
  uint32_t precision;
  Reader in;
};

// Appends the cell of the next row of one column to `fields`: its next value
// when the cell is present, else an Empty slot.
template <FieldKind K>
void append_cell(ColumnCursor& col, std::vector<FieldValue>& fields, bool is_present) {
  if (!is_present) {
    fields.emplace_back();
  } else if constexpr (K == FieldKind::String) {
    const std::string_view text = col.in.read_bytes_view();
    fields.emplace_back(std::in_place_index<static_cast<size_t>(K)>, text.data(), text.size());
  } else {
    fields.emplace_back(std::in_place_index<static_cast<size_t>(K)>, read_value<K>(col.in, col.precision));
  }
}

void append_cell(ColumnCursor& col, std::vector<FieldValue>& fields, bool is_present) {
  switch (col.kind) {
    case FieldKind::Int: append_cell<FieldKind::Int>(col, fields, is_present); break;
    case FieldKind::Double: append_cell<FieldKind::Double>(col, fields, is_present); break;
    case FieldKind::String: append_cell<FieldKind::String>(col, fields, is_present); break;
    case FieldKind::VInt: append_cell<FieldKind::VInt>(col, fields, is_present); break;
    case FieldKind::VDouble: append_cell<FieldKind::VDouble>(col, fields, is_present); break;
    case FieldKind::VString: append_cell<FieldKind::VString>(col, fields, is_present); break;
    case FieldKind::Int64: append_cell<FieldKind::Int64>(col, fields, is_present); break;
    case FieldKind::VInt64: append_cell<FieldKind::VInt64>(col, fields, is_present); break;
    case FieldKind::Empty: fields.emplace_back(); break;  // Other(n): no values, the cell stays Empty
  }
}

void skip_column(Reader& in, FieldKind kind, uint64_t count) {
  switch (kind) {
    case FieldKind::Int: skip_column<FieldKind::Int>(in, count); break;
    case FieldKind::Double: skip_column<FieldKind::Double>(in, count); break;
    case FieldKind::String: skip_column<FieldKind::String>(in, count); break;
    case FieldKind::VInt: skip_column<FieldKind::VInt>(in, count); break;
    case FieldKind::VDouble: skip_column<FieldKind::VDouble>(in, count); break;
    case FieldKind::VString: skip_column<FieldKind::VString>(in, count); break;
    case FieldKind::Int64: skip_column<FieldKind::Int64>(in, count); break;
    case FieldKind::VInt64: skip_column<FieldKind::VInt64>(in, count); break;
    case FieldKind::Empty: break;
  }
}

// Reads the group in `bytes` into records made by `sink` (or only checks it,
// without a sink). Throws CodecError or IndexSerializerError, before any
// record is made.
void read_group(const IndexSchemaCatalog& catalog, std::string_view bytes, IndexSerializer::RecordSink* sink) {
  Reader in(bytes);
  StructHeader header;
  header.namespace_id = in.read_u16();
  header.meta_id = in.read_u32();
  const uint16_t mask = in.read_u16() & kTagMaskBits;
  const uint64_t n = in.read_u64();
  const IndexMeta* meta = catalog_get(catalog, header.namespace_id, header.meta_id);
  if (!meta) throw IndexSerializerError::unknown_schema(header.namespace_id, header.meta_id);

  // The row count is not trusted: refuse it before anything is sized by it.
  if (n > in.remaining() / kMinRowBytes) {
    const uint64_t least = n > UINT64_MAX / kMinRowBytes ? UINT64_MAX : n * kMinRowBytes;
    throw CodecError::unexpected_eof(least - in.remaining());
  }

  // The checking pass.
  const char* time_tags = in.take(n * 8).data();
  const char* granularities = in.take(n * 4).data();
  Reader markets = in;
  for (uint64_t r = 0; r < n; ++r) skip_text(in);
  Reader codes = in;
  for (uint64_t r = 0; r < n; ++r) skip_text(in);
  const TagBits tags(mask);
  const char* tag_values = in.data();
  skip_fixed(in, n * tags.count, 4);

  const size_t columns = meta->fields.size();
  const uint32_t words = in.read_u32();
  const unsigned __int128 expected = (static_cast<unsigned __int128>(columns) * n + 63) / 64;
  if (words != expected)
    throw CodecError::length_overflow(words, expected > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(expected));
  const char* bits = in.take(uint64_t{words} * 8).data();

  std::vector<ColumnCursor> cursors;
  cursors.reserve(columns);
  for (size_t c = 0; c < columns; ++c) {
    const FieldKind kind = meta->fields[c].type.kind();
    cursors.push_back({kind, meta->fields[c].precision, in});
    if (kind != FieldKind::Empty) skip_column(in, kind, count_present(bits, static_cast<uint64_t>(c) * n, n));
  }

  // The filling pass, row by row: each record is built whole while the
  // cursors stream through their sections.
  if (!sink) return;
  StructValue* const* records = sink->add(static_cast<size_t>(n), header);
  for (size_t r = 0; r < n; ++r) {
    StructValue& rec = *records[r];
    StructHeader& h = rec.header;
    h.time_tag = load_be64(time_tags + 8 * r);
    h.granularity = load_be32(granularities + 4 * r);
    h.market.assign(markets.read_bytes_view());
    h.stock_code.assign(codes.read_bytes_view());
    for (size_t i = 0; i < tags.count; ++i)
      h.extra_tags[tags.bit[i]] = load_be32(tag_values + 4 * (r * tags.count + i));
    rec.fields.reserve(columns);
    for (size_t c = 0; c < columns; ++c) append_cell(cursors[c], rec.fields, present(bits, c * n + r));
  }
}

// Records appended to a vector.
class VectorSink final : public IndexSerializer::RecordSink {
 public:
  explicit VectorSink(std::vector<StructValue>& out) : out_(out) {}
  StructValue* const* add(size_t n, const StructHeader& header) override {
    const size_t first = out_.size();
    if (out_.capacity() < first + n) out_.reserve(std::max<size_t>(first + n, 2 * out_.capacity()));
    for (size_t r = 0; r < n; ++r) out_.push_back(StructValue::from_header(header, 0));
    ptrs_.resize(n);
    for (size_t r = 0; r < n; ++r) ptrs_[r] = &out_[first + r];
    return ptrs_.data();
  }

 private:
  std::vector<StructValue>& out_;
  std::vector<StructValue*> ptrs_;
};

template <class F>
auto codec_errors_as_batch_errors(F&& f) {
  try {
    return f();
  } catch (const CodecError& e) {
    throw IndexSerializerError::codec(e);
  }
}

}  // namespace

std::string IndexSerializer::serialize(const IndexSchemaCatalog& catalog, Rows rows) {
  return serialize(catalog, pointers(rows));
}

namespace {

// The checked and sized groups of a stream: one per key, in ascending key
// order (a batch usually holds one key: then the rows are one group as given).
struct StreamPlan {
  std::vector<GroupPlan> plans;
  std::map<SchemaKey, std::vector<const StructValue*>> buckets;  // what the plans point at
  uint64_t size = 4;
};

void plan_stream(StreamPlan& s, const IndexSchemaCatalog& catalog, RowPtrs rows) {
  auto plan = [&](SchemaKey key, RowPtrs bucket) {
    s.plans.push_back(plan_group(catalog, key, bucket));
    s.size += 4 + checked_len32(s.plans.back().size);  // the group's length prefix
  };
  if (!rows.empty() && std::all_of(rows.begin(), rows.end(),
                                   [&](const StructValue* row) { return key_of(*row) == key_of(*rows[0]); })) {
    plan(key_of(*rows[0]), rows);
  } else {
    for (const StructValue* row : rows) s.buckets[key_of(*row)].push_back(row);
    checked_len32(s.buckets.size());
    for (const auto& [key, bucket] : s.buckets) plan(key, bucket);
  }
}

void write_stream(char* p, const StreamPlan& s) {
  Out out{p};
  out.u32(static_cast<uint32_t>(s.plans.size()));
  for (const GroupPlan& plan : s.plans) {
    out.u32(static_cast<uint32_t>(plan.size));
    write_group(out, plan);
  }
}

// A per-thread buffer that is not zero-filled, given back once grown past 64 MiB.
class Scratch {
 public:
  char* get(size_t n) {
    constexpr size_t kKeep = size_t{64} << 20;
    if (n > capacity_ || capacity_ > kKeep) {
      data_.reset();
      capacity_ = 0;
      data_.reset(new char[n ? n : 1]);
      capacity_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

}  // namespace

std::string IndexSerializer::serialize(const IndexSchemaCatalog& catalog, RowPtrs rows) {
  StreamPlan s;
  plan_stream(s, catalog, rows);
  return sized_string(s.size, [&](char* p) { write_stream(p, s); });
}

std::string_view IndexSerializer::compress_scratch(const IndexSchemaCatalog& catalog, RowPtrs rows) {
  thread_local Scratch stream_buf;
  thread_local Scratch packed_buf;
  // The groups as serialize makes them, each written row by row into
  // sections kept per thread; a fault anywhere is reported by serialize's
  // own planning.
  thread_local std::vector<GroupSections> groups;
  size_t used = 0;
  std::map<SchemaKey, std::vector<const StructValue*>> buckets;
  uint64_t size = 4;
  bool sound = true;
  auto plan = [&](SchemaKey key, RowPtrs bucket) {
    if (!sound) return;
    if (groups.size() <= used) groups.resize(used + 1);
    GroupSections& g = groups[used++];
    sound = write_sections(g, catalog, key, bucket) && g.size <= UINT32_MAX;
    if (sound) size += 4 + g.size;
  };
  if (!rows.empty() && std::all_of(rows.begin(), rows.end(),
                                   [&](const StructValue* row) { return key_of(*row) == key_of(*rows[0]); })) {
    plan(key_of(*rows[0]), rows);
  } else {
    for (const StructValue* row : rows) buckets[key_of(*row)].push_back(row);
    sound = buckets.size() <= UINT32_MAX;
    for (const auto& [key, bucket] : buckets) plan(key, bucket);
  }
  StreamPlan checked;
  if (!sound) {
    plan_stream(checked, catalog, rows);  // throws what serialize would
    size = checked.size;
  }
  if (size > UINT32_MAX)
    throw IndexSerializerError::snap(SnappyError("input too large: " + std::to_string(size) + " bytes"));
  const size_t n = static_cast<size_t>(size);
  char* stream = stream_buf.get(n);
  if (!sound) {
    write_stream(stream, checked);
  } else {
    Out out{stream};
    out.u32(static_cast<uint32_t>(used));
    for (size_t i = 0; i < used; ++i) {
      out.u32(static_cast<uint32_t>(groups[i].size));
      join_sections(out.p, groups[i]);
      out.p += groups[i].size;
    }
  }
  char* packed = packed_buf.get(snappy_max_compressed_length(n));
  return {packed, snappy_compress_into({stream, n}, packed)};
}

std::string IndexSerializer::serialize_group(const IndexSchemaCatalog& catalog, Rows rows) {
  return serialize_group(catalog, pointers(rows));
}

std::string IndexSerializer::serialize_group(const IndexSchemaCatalog& catalog, RowPtrs rows) {
  const GroupWriter writer(catalog, rows);
  return sized_string(writer.size(), [&](char* p) { writer.write(p); });
}

IndexSerializer::GroupWriter::GroupWriter(const IndexSchemaCatalog& catalog, RowPtrs rows) : rows_(rows) {
  if (rows.empty()) throw IndexSerializerError::empty_batch();
  const GroupPlan plan = plan_group(catalog, key_of(*rows[0]), rows);
  key_ = plan.key;
  meta_ = plan.meta;
  mask_ = plan.mask;
  all_present_ = plan.all_present;
  size_ = static_cast<size_t>(plan.size);
}

void IndexSerializer::GroupWriter::write(char* out) const {
  GroupPlan plan{key_, rows_, meta_, mask_, all_present_, size_};
  Out o{out};
  write_group(o, plan);
}

std::string IndexSerializer::compress(const IndexSchemaCatalog& catalog, Rows rows) {
  return compress(catalog, pointers(rows));
}

std::string IndexSerializer::compress(const IndexSchemaCatalog& catalog, RowPtrs rows) {
  const std::string stream = serialize(catalog, rows);
  try {
    return snappy_compress(stream);
  } catch (const SnappyError& e) {
    throw IndexSerializerError::snap(e);
  }
}

std::vector<StructValue> IndexSerializer::decompress(const IndexSchemaCatalog& catalog, std::string_view blob) {
  if (blob.empty()) return {};
  std::string stream;
  try {
    stream = snappy_decompress(blob);
  } catch (const SnappyError& e) {
    throw IndexSerializerError::snap(e);
  }
  return deserialize_groups(catalog, stream);
}

std::vector<StructValue> IndexSerializer::deserialize_groups(const IndexSchemaCatalog& catalog,
                                                             std::string_view bytes) {
  std::vector<StructValue> out;
  deserialize_groups_into(catalog, bytes, out);
  return out;
}

void IndexSerializer::deserialize_groups_into(const IndexSchemaCatalog& catalog, std::string_view bytes,
                                              std::vector<StructValue>& out) {
  VectorSink sink(out);
  deserialize_groups_into(catalog, bytes, sink);
}

namespace {

void read_groups(const IndexSchemaCatalog& catalog, std::string_view bytes, IndexSerializer::RecordSink* out) {
  codec_errors_as_batch_errors([&] {
    Reader in(bytes);
    for (uint32_t groups = in.read_u32(); groups > 0; --groups) {
      const uint32_t len = in.read_u32();
      const std::string_view group = in.take(len);
      if (len) read_group(catalog, group, out);
    }
  });
}

}  // namespace

void IndexSerializer::deserialize_groups_into(const IndexSchemaCatalog& catalog, std::string_view bytes,
                                              RecordSink& out) {
  read_groups(catalog, bytes, &out);
}

void IndexSerializer::check_groups(const IndexSchemaCatalog& catalog, std::string_view bytes) {
  read_groups(catalog, bytes, nullptr);
}

std::vector<StructValue> IndexSerializer::deserialize_group(const IndexSchemaCatalog& catalog,
                                                            std::string_view bytes) {
  std::vector<StructValue> out;
  VectorSink sink(out);
  deserialize_group_into(catalog, bytes, sink);
  return out;
}

void IndexSerializer::deserialize_group_into(const IndexSchemaCatalog& catalog, std::string_view bytes,
                                             RecordSink& out) {
  codec_errors_as_batch_errors([&] { read_group(catalog, bytes, &out); });
}

}  // namespace vdr
