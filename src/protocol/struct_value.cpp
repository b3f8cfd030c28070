/*
 * Maps a FieldKind to its display name by numeric code, returning "Empty" for codes past the
 * table.
 */
#include "protocol/struct_value.h"

namespace vdr {

const char* kind_name(FieldKind k) {
  static const char* const names[] = {"Empty", "Int",     "Double",  "String", "VInt",
                                      "VDouble", "VString", "Int64", "VInt64"};
  auto i = static_cast<size_t>(k);
  return i < sizeof names / sizeof names[0] ? names[i] : "Empty";
}

}  // namespace vdr
