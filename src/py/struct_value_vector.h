// Hands records to Python inside the module's alias class StructValueVector,
// looked up on the module by name at call time.
#pragma once

#include <span>
#include <vector>

#include "protocol/index_serializer.h"
#include "protocol/struct_value.h"
#include "py/binding.h"

namespace vdr::py {

// A new plain list of new StructValue objects: copies of `rows`, or the rows
// themselves, moved out of the span or the vector.
Ref struct_value_list(std::span<const StructValue> rows);
Ref struct_value_list_moving(std::span<StructValue> rows);
inline Ref struct_value_list(std::vector<StructValue>&& rows) { return struct_value_list_moving(rows); }

// Makes the records a batch reader decodes as new StructValue objects, filled
// in place; list() hands them over as a plain list.
class StructValueSink final : public IndexSerializer::RecordSink {
 public:
  StructValue* const* add(size_t n, const StructHeader& header) override;
  Ref list();

 private:
  std::vector<Ref> objects_;
  std::vector<StructValue*> values_;
};

// StructValueVector(list), or the list itself when the module or its
// StructValueVector cannot be found (that lookup error is dropped). An error
// raised by the call itself reaches the caller.
Ref rows_to_struct_value_vector(Ref list);

}  // namespace vdr::py
