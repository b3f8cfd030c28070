// Calls into the interpreter that may run Python code.
//
// Python code run from inside one of our calls (an `__index__`, a sequence's
// `__getitem__`, a generator, a `__hash__`, a finaliser run when a reference
// is dropped or a collection runs) may ask for the interpreter lock again
// once the interpreter has begun to finalise. CPython 3.9 to 3.13 then end
// the thread with pthread_exit, a forced unwind that comes out of the
// interpreter call into our frame. Past that point our destructors would run
// without the lock (dropping a reference then races the finalising
// interpreter), or the unwind would meet a destructor, which is noexcept
// (std::terminate).
//
// So every call of ours into the interpreter that can run Python code goes
// through run_python: item access, iteration, number and text conversions,
// hashing and comparison, attribute access, calls, allocations of objects the
// garbage collector tracks (an allocation may run a collection), setting an
// error (the exception object may be built then), and dropping a reference.
// A forced unwind is caught right at the call, before any destructor of the
// calling frame runs, and the thread parks there for good: it holds no lock
// of ours, and the process ends when the interpreter's exit ends it, with the
// interpreter's status. (glibc aborts only when a handler of a forced unwind
// is left without rethrowing, which a parked thread never does.)
//
// The interpreter's own errors are return values and pass through as they
// are; nothing but that unwind can come out of an interpreter call. On the
// normal path the wrapper costs nothing: a handler is a table entry.
#pragma once

#include <unistd.h>

#include <functional>
#include <utility>

#include "py/python.h"

namespace vdr::py {

// Where a thread the interpreter ended stays.
[[noreturn]] inline void park_ended_thread() noexcept {
  for (;;) ::pause();
}

// Calls f(args...), a call into the interpreter (see above).
template <class F, class... A>
inline decltype(auto) run_python(F&& f, A&&... args) noexcept {
  try {
    return std::invoke(std::forward<F>(f), std::forward<A>(args)...);
  } catch (...) {
    park_ended_thread();
  }
}

namespace detail {
[[gnu::noinline]] inline void dealloc(PyObject* o) noexcept { run_python(_Py_Dealloc, o); }
}  // namespace detail

// Drops a reference (none when `o` is null): Py_DECREF as this ABI's headers
// write it, but the deallocation, which may run a finaliser, goes through
// run_python.
[[gnu::always_inline]] inline void drop_ref(PyObject* o) noexcept {
  if (o && --o->ob_refcnt == 0) detail::dealloc(o);
}

}  // namespace vdr::py
