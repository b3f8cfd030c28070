// How failures cross into Python. Code under the binding throws C++
// exceptions; the one boundary of every wrapper turns them into a Python
// exception (translate_current_exception). Nothing escapes a wrapper but the
// forced unwind that ends a thread.
#pragma once

#include <string>

#include "py/python.h"
#include "py/run_python.h"

namespace vdr::py {

// The Python error indicator is already set; just unwind to the boundary.
struct ErrorAlreadySet {};

// A Python exception to raise: its type and message. The exception object is
// created only at the boundary.
class Error {
 public:
  Error(PyObject* type, std::string message) : type_(type), message_(std::move(message)) {}
  PyObject* type() const { return type_; }
  const std::string& message() const { return message_; }
  void restore() const;  // sets the Python error indicator

 private:
  PyObject* type_;
  std::string message_;
};

// The four constructors of the module's own failures.
inline Error exception_from_string(std::string message) { return Error(PyExc_Exception, std::move(message)); }
inline Error exception_from_static_str(const char* message) { return Error(PyExc_Exception, message); }
inline Error type_error_from_static_str(const char* message) { return Error(PyExc_TypeError, message); }
inline Error cannot_delete_attribute_error() { return Error(PyExc_AttributeError, "can't delete attribute"); }

inline Error overflow_error(std::string message) { return Error(PyExc_OverflowError, std::move(message)); }
inline Error out_of_range_integral() { return overflow_error("out of range integral type conversion attempted"); }

// Throws ErrorAlreadySet when `p` is null (a failed Python API call).
template <class P>
inline P* check(P* p) {
  if (!p) throw ErrorAlreadySet{};
  return p;
}

// Inside a catch block: sets the Python error for the current C++ exception
// and returns nullptr, for `catch (...) { return translate_current_exception(); }`.
//
// What is not a C++ exception (std::current_exception cannot hold it) is
// rethrown instead: the forced unwind with which pthread_exit ends a thread.
// The interpreter ends a thread so when it asks for the interpreter lock
// while the interpreter finalises. Every call into the interpreter that can
// run Python code parks the thread there (run_python), so none should reach a
// handler; one that did and was swallowed would touch Python without the lock
// and then bring the process down. (Not `catch (abi::__forced_unwind&)`: that
// binds a reference to the null object such an exception has.)
PyObject* translate_current_exception();

// Inside a catch block around one argument's conversion: raises the current
// exception, re-raising a TypeError as "argument '<name>': <message>" with the
// first error's cause. Always throws ErrorAlreadySet (or rethrows what is
// not a C++ exception, as translate_current_exception does).
[[noreturn]] void rethrow_as_argument_error(const char* name);

}  // namespace vdr::py
