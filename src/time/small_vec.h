// A vector of trivially copyable values that keeps its first N elements
// inline: the session lists of a calendar built on every call need no heap
// allocation in the common case.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vdr::cal {

template <class T, size_t N>
class SmallVec {
 public:
  void push_back(const T& v) {
    if (!heap_ && size_ < N) {
      inline_[size_++] = v;
      return;
    }
    if (!heap_) {
      spill_.assign(inline_, inline_ + size_);
      heap_ = true;
    }
    spill_.push_back(v);
    ++size_;
  }
  void clear() {
    size_ = 0;
    heap_ = false;
    spill_.clear();
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return heap_ ? spill_.data() : inline_; }
  const T& operator[](size_t i) const { return data()[i]; }
  const T& back() const { return data()[size_ - 1]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  std::span<const T> span() const { return {data(), size_}; }

 private:
  T inline_[N];  // only the first size_ (while not spilled) hold values
  std::vector<T> spill_;
  size_t size_ = 0;
  bool heap_ = false;
};

}  // namespace vdr::cal
