// The layout of a module-class instance (one native value and a borrow
// state), the per-class type registry, and the borrow guards.
#pragma once

#include <new>
#include <utility>

#include "py/errors.h"

namespace vdr::py {

// An owned reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* p) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) drop_ref(std::exchange(p_, std::exchange(o.p_, nullptr)));
    return *this;
  }
  ~Ref() { drop_ref(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Borrow state: 0 free, n > 0 read by n calls, -1 written by one call.
using BorrowFlag = Py_ssize_t;
constexpr BorrowFlag kWriting = -1;

template <class T>
struct Instance {
  PyObject_HEAD
  BorrowFlag borrow;
  T value;
};

// The Python type registered for the C++ type T (set once by Class<T>).
template <class T>
struct ClassInfo {
  static inline PyTypeObject* type = nullptr;
  static inline const char* name = "";

  static Instance<T>* instance(PyObject* o) { return reinterpret_cast<Instance<T>*>(o); }
  static T& value(PyObject* o) { return instance(o)->value; }
  static BorrowFlag& borrow(PyObject* o) { return instance(o)->borrow; }

  // The value of `o` when it is an instance of the class, else nullptr.
  static T* cast(PyObject* o) {
    if (!type || !PyObject_TypeCheck(o, type)) return nullptr;
    return &value(o);
  }

  // A new instance holding `v`.
  static PyObject* wrap(T&& v) { return make(std::move(v)); }

  // A new instance whose value is built in place from `args`.
  template <class... A>
  static PyObject* make(A&&... args) {
    if (!type) throw Error(PyExc_SystemError, std::string("class not registered: ") + name);
    PyObject* o = check(run_python(PyType_GenericAlloc, type, 0));
    instance(o)->borrow = 0;
    try {
      new (&instance(o)->value) T(std::forward<A>(args)...);
    } catch (...) {
      // The value was never built: free the bare object without running the
      // class's deallocator.
      auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
      free_fn(o);
      drop_ref(reinterpret_cast<PyObject*>(type));
      throw;
    }
    return o;
  }
};

// Holds a reading borrow of an instance for the lifetime of the guard.
template <class T>
class ReadBorrow {
 public:
  ReadBorrow() = default;
  ReadBorrow(const ReadBorrow&) = delete;
  ReadBorrow& operator=(const ReadBorrow&) = delete;
  ~ReadBorrow() {
    if (obj_) release(obj_);
  }
  void acquire(PyObject* o) {
    take(o);
    obj_ = o;
  }

  // The same without a guard, for holders of many borrows.
  static void take(PyObject* o) {
    BorrowFlag& f = ClassInfo<T>::borrow(o);
    if (f == kWriting) throw Error(PyExc_RuntimeError, "Already mutably borrowed");
    ++f;
  }
  static void release(PyObject* o) { --ClassInfo<T>::borrow(o); }

 private:
  PyObject* obj_ = nullptr;
};

// Holds the writing borrow of an instance for the lifetime of the guard.
template <class T>
class WriteBorrow {
 public:
  WriteBorrow() = default;
  WriteBorrow(const WriteBorrow&) = delete;
  WriteBorrow& operator=(const WriteBorrow&) = delete;
  ~WriteBorrow() {
    if (obj_) ClassInfo<T>::borrow(obj_) = 0;
  }
  void acquire(PyObject* o) {
    BorrowFlag& f = ClassInfo<T>::borrow(o);
    if (f != 0) throw Error(PyExc_RuntimeError, "Already borrowed");
    f = kWriting;
    obj_ = o;
  }

 private:
  PyObject* obj_ = nullptr;
};

}  // namespace vdr::py
