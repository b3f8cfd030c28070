// Releasing the interpreter lock around native work that may block.
//
// Taking the lock back is the delicate step. Once the interpreter has begun
// to finalise, CPython 3.9 to 3.13 end any other thread that asks for the lock
// with pthread_exit, which unwinds the thread's stack as a forced unwind. Two
// things must not happen then: the unwind must not reach a noexcept frame (a
// destructor that takes the lock back is one: std::terminate, the process
// aborts), and none of our destructors may run without the lock (dropping a
// Python reference then races the finalising interpreter).
//
// So the lock is taken back outside any destructor, and a forced unwind out of
// PyEval_RestoreThread is caught right there and the thread parks inside the
// handler for good: it holds no lock of ours (the native work has returned and
// released the pool mutex before), runs no destructor, and the process ends
// when the interpreter's own exit ends it, with the interpreter's status.
// glibc aborts only when a handler of a forced unwind is left without
// rethrowing, which a parked thread never does. There is no flag to check, so
// no race: whenever finalisation begins, the lock is either taken back as
// usual or the thread never leaves the handler. (Later CPython versions hang
// such a thread inside PyEval_RestoreThread instead: the same end.)
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "py/python.h"
#include "py/run_python.h"

namespace vdr::py {

namespace detail {

// PyEval_RestoreThread throws nothing but that forced unwind, which parks
// the thread (see run_python).
inline void take_back_lock(PyThreadState* state) { run_python(PyEval_RestoreThread, state); }

}  // namespace detail

// Runs `work` without the interpreter lock and returns its result, or throws
// what it threw, once the lock is back. Nothing inside may touch a Python
// object.
template <class F>
auto without_gil(F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  PyThreadState* state = PyEval_SaveThread();
  std::exception_ptr failure;
  [[maybe_unused]] std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  try {
    if constexpr (std::is_void_v<R>)
      work();
    else
      result.emplace(work());
  } catch (...) {
    failure = std::current_exception();
    if (!failure) throw;  // a foreign exception (a forced unwind) cannot be carried
  }
  detail::take_back_lock(state);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace vdr::py
