// Releasing the interpreter lock around native work that may block.
#pragma once

#include "py/python.h"

namespace vdr::py {

// Releases the interpreter lock for its lifetime. Nothing inside may touch a
// Python object; the lock is taken back on every exit, exceptions included.
class AllowThreads {
 public:
  AllowThreads() : state_(PyEval_SaveThread()) {}
  ~AllowThreads() { PyEval_RestoreThread(state_); }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace vdr::py
