// The registration functions of the class families, called by the module
// body in the registration order.
#pragma once

#include "py/binding.h"

namespace vdr::py {

void register_struct_value(Module& m);  // StructValue
void register_net_package(Module& m);   // NetPackage

}  // namespace vdr::py
