// The platform's record: a header (namespace, meta id, time tag, granularity,
// market, stock code, twelve extra tags) and an ordered list of typed field
// slots addressed by position.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vdr {

// One field slot. The variant index is the kind's code: 0 Empty, 1 Int,
// 2 Double, 3 String, 4 VInt, 5 VDouble, 6 VString, 7 Int64, 8 VInt64 (the
// codes 1 to 8 are also the schema's DataType codes on the wire).
using FieldValue = std::variant<std::monostate, int32_t, double, std::string, std::vector<int32_t>,
                                std::vector<double>, std::vector<std::string>, int64_t, std::vector<int64_t>>;

enum class FieldKind : uint8_t { Empty = 0, Int, Double, String, VInt, VDouble, VString, Int64, VInt64 };

inline FieldKind kind_of(const FieldValue& v) { return static_cast<FieldKind>(v.index()); }

// "Empty", "Int", "Double", ... : the kind's name as error messages show it.
const char* kind_name(FieldKind k);

constexpr size_t kExtraTags = 12;

struct StructHeader {
  uint16_t namespace_id = 0;
  uint32_t meta_id = 0;
  uint64_t time_tag = 0;
  uint32_t granularity = 0;
  std::string market;
  std::string stock_code;
  std::array<uint32_t, kExtraTags> extra_tags{};

  bool operator==(const StructHeader&) const = default;
};

struct StructValue {
  StructHeader header;
  std::vector<FieldValue> fields;

  // A record of `header` with n Empty slots.
  static StructValue from_header(StructHeader header, size_t n) {
    StructValue v{std::move(header), {}};
    v.fields.resize(n);
    return v;
  }

  bool operator==(const StructValue&) const = default;
};

}  // namespace vdr
