// Hands records to Python inside the module's alias class StructValueVector,
// looked up on the module by name at call time.
#pragma once

#include <span>
#include <vector>

#include "protocol/struct_value.h"
#include "py/binding.h"

namespace vdr::py {

// A new plain list of new StructValue objects: copies of `rows`, or the rows
// themselves when they are handed over.
Ref struct_value_list(std::span<const StructValue> rows);
Ref struct_value_list(std::vector<StructValue>&& rows);

// StructValueVector(list), or the list itself when the module or its
// StructValueVector cannot be found (that lookup error is dropped). An error
// raised by the call itself reaches the caller.
Ref rows_to_struct_value_vector(Ref list);

}  // namespace vdr::py
