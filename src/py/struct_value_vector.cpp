/*
 * Turns StructValue records into Python lists of new StructValue objects. The records can be
 * copied, moved, or decoded by a batch reader straight into objects created ahead of time.
 * StructValueSink owns those objects until list() hands them over.
 */
#include "py/struct_value_vector.h"

namespace vdr::py {

namespace {

template <class Wrap>
Ref build_list(size_t n, Wrap&& wrap) {
  Ref list(check(run_python(PyList_New, static_cast<Py_ssize_t>(n))));
  // PyList_SetItem takes ownership of the reference wrap(i) returns, so no Ref keeps it.
  for (size_t i = 0; i < n; ++i) PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), wrap(i));  // steals
  return list;
}

}  // namespace

Ref struct_value_list(std::span<const StructValue> rows) {
  return build_list(rows.size(), [&](size_t i) { return ClassInfo<StructValue>::wrap(StructValue(rows[i])); });
}

Ref struct_value_list_moving(std::span<StructValue> rows) {
  return build_list(rows.size(), [&](size_t i) { return ClassInfo<StructValue>::wrap(std::move(rows[i])); });
}

StructValue* const* StructValueSink::add(size_t n, const StructHeader& header) {
  objects_.reserve(objects_.size() + n);
  // values_ is rebuilt on every call, so the returned pointers cover only this call's n records,
  // while objects_ accumulates across calls.
  values_.clear();
  values_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    objects_.emplace_back(ClassInfo<StructValue>::make(header, std::vector<FieldValue>{}));
    // The pointer refers to the value inside the new Python object, so the reader fills that
    // object in place.
    values_.push_back(&ClassInfo<StructValue>::value(objects_.back().get()));
  }
  return values_.data();
}

Ref StructValueSink::list() {
  Ref list(check(run_python(PyList_New, static_cast<Py_ssize_t>(objects_.size()))));
  for (size_t i = 0; i < objects_.size(); ++i)
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), objects_[i].release());  // steals
  // Each Ref is empty after release, so clearing drops no objects; a later list() with no add in
  // between returns an empty list.
  objects_.clear();
  return list;
}

Ref rows_to_struct_value_vector(Ref list) {
  Ref module(run_python(PyImport_ImportModule, "vederuriv"));
  if (!module) {
    run_python(PyErr_Clear);
    return list;
  }
  Ref cls(run_python(PyObject_GetAttrString, module.get(), "StructValueVector"));
  if (!cls) {
    run_python(PyErr_Clear);
    return list;
  }
  return Ref(check(run_python([&] { return PyObject_CallFunctionObjArgs(cls.get(), list.get(), nullptr); })));
}

}  // namespace vdr::py
