/*
 * Implements the shared test helpers. hex turns text of hex digits into bytes. AllocationProbe
 * reads two process-wide counters that the replaced global operator new updates on each call: the
 * largest single size requested and the number of calls. Because the counters are shared, a probe
 * sees allocations from any thread. Constructing a probe zeroes the largest size for every probe
 * alive.
 */
#include "test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_count{0};

void* counted_alloc(size_t n) {
  g_count.fetch_add(1, std::memory_order_relaxed);
  size_t prev = g_largest.load(std::memory_order_relaxed);
  // A lock-free maximum: a failed compare_exchange reloads prev, and the loop retries only while n
  // is still the larger.
  while (n > prev && !g_largest.compare_exchange_weak(prev, n, std::memory_order_relaxed)) {
  }
  // A zero-byte request still gets a distinct non-null pointer, as operator new requires.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument(std::string("not a hex digit: ") + c);
}
}  // namespace

// The replaced allocation functions (new and delete come as a set, so a
// sanitizer never sees malloc'd memory freed through its own delete).
void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
// The nothrow forms turn the bad_alloc from counted_alloc into nullptr.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Every delete form frees with std::free, matching the malloc in counted_alloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vdr_test {

std::string hex(std::string_view digits) {
  std::string out;
  int high = -1;
  for (char c : digits) {
    if (c == ' ') continue;
    int v = nibble(c);
    if (high < 0) {
      high = v;
    } else {
      // Two digits make one byte, the first as the high nibble: "6" then "1" give 0x61.
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  // A leftover half byte is an error rather than being dropped.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// count() is relative to this probe's start, but largest() covers everything since the most recent
// probe was made.
AllocationProbe::AllocationProbe() : start_count_(g_count.load()) { g_largest.store(0); }
size_t AllocationProbe::largest() const { return g_largest.load(); }
size_t AllocationProbe::count() const { return g_count.load() - start_count_; }

}  // namespace vdr_test
