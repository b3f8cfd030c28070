// StructValueKey between Python and the native routing key.
#pragma once

#include "protocol/struct_value_key.h"
#include "py/python.h"

namespace vdr::py {

// The native key of a Python StructValueKey, with market and code checked as
// UTF-8 (market first). Raises TypeError "'{}' object cannot be converted to
// 'StructValueKey'" (no argument prefix) for another type, RuntimeError
// "Already mutably borrowed" for an instance being written, and Exception
// "invalid utf-8: {}" for bytes that are not UTF-8.
StructValueKey extract_struct_value_key(PyObject* obj);

// A new Python StructValueKey holding `k`.
PyObject* wrap_struct_value_key(StructValueKey k);

}  // namespace vdr::py
