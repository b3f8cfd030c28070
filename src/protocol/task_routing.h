// Routing of records to calculator workers by task key.
//
// A record's task key is (namespace, meta id, market, code, granularity)
// reduced by the load-balance key mask: a field whose mask bit is clear takes
// a fixed value instead (ns 0xFFFF, meta id 0, empty texts, granularity 0).
// The worker map gives each task key an ordered set of worker ids.
//
// The key type is a parameter (any type with the five members `ns`,
// `meta_id`, `market`, `code`, `granularity`); maps are ordered by
// TaskKeyLess, which also compares a key with a TaskKeyView, so that a
// record's masked key is looked up without building a key (no allocation per
// row).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/struct_value.h"

namespace vdr {

// The bits of the load-balance key mask, and the mask of a new message
// (market and code only).
inline constexpr uint16_t kLbKeepNs = 16;
inline constexpr uint16_t kLbKeepMetaId = 8;
inline constexpr uint16_t kLbKeepMarket = 4;
inline constexpr uint16_t kLbKeepCode = 2;
inline constexpr uint16_t kLbKeepGranularity = 1;
inline constexpr uint16_t kDefaultLbKeyMask = kLbKeepMarket | kLbKeepCode;
inline constexpr uint16_t kClearedNs = 0xFFFF;

// A task key whose texts are borrowed.
struct TaskKeyView {
  uint16_t ns = kClearedNs;
  uint32_t meta_id = 0;
  std::string_view market;
  std::string_view code;
  uint32_t granularity = 0;
};

// The masked task key of a record, as a view into its header.
inline TaskKeyView masked_task_key(const StructHeader& h, uint16_t mask) {
  TaskKeyView k;
  if (mask & kLbKeepNs) k.ns = h.namespace_id;
  if (mask & kLbKeepMetaId) k.meta_id = h.meta_id;
  if (mask & kLbKeepMarket) k.market = h.market;
  if (mask & kLbKeepCode) k.code = h.stock_code;
  if (mask & kLbKeepGranularity) k.granularity = h.granularity;
  return k;
}

// Clears the fields of `k` whose mask bit is clear.
template <class Key>
void apply_lb_key_mask(Key& k, uint16_t mask) {
  if (!(mask & kLbKeepNs)) k.ns = kClearedNs;
  if (!(mask & kLbKeepMetaId)) k.meta_id = 0;
  if (!(mask & kLbKeepMarket)) k.market.clear();
  if (!(mask & kLbKeepCode)) k.code.clear();
  if (!(mask & kLbKeepGranularity)) k.granularity = 0;
}

// The key order: ns, meta id, market bytes, code bytes, granularity (texts
// compare by unsigned byte value, a prefix first).
template <class K>
inline auto task_key_tie(const K& k) {
  return std::tuple<uint16_t, uint32_t, std::string_view, std::string_view, uint32_t>(
      k.ns, k.meta_id, std::string_view(k.market), std::string_view(k.code), k.granularity);
}

// Equality and hash of borrowed keys, for a cache of lookups within one pass.
struct TaskKeyViewEq {
  bool operator()(const TaskKeyView& a, const TaskKeyView& b) const { return task_key_tie(a) == task_key_tie(b); }
};
struct TaskKeyViewHash {
  size_t operator()(const TaskKeyView& k) const {
    size_t h = std::hash<std::string_view>()(k.market);
    h = h * 31 + std::hash<std::string_view>()(k.code);
    return h ^ (uint64_t{k.ns} << 48 | uint64_t{k.meta_id} << 16) ^ (size_t{k.granularity} * 0x9E3779B97F4A7C15ull);
  }
};

struct TaskKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return task_key_tie(a) < task_key_tie(b);
  }
};

using WorkerSet = std::set<uint32_t>;
template <class Key>
using WorkerMap = std::map<Key, WorkerSet, TaskKeyLess>;

// Least-loaded worker choice for new task keys. A worker's load starts as the
// number of task keys the map gives it; ids 0 .. total_workers-1 that the map
// does not use start at 0, and ids at or above total_workers that it uses take
// part too. pop() returns the least-loaded (load, id), the smallest id among
// equal loads.
//
// The unused ids are not stored: they all have load 0 while every id that the
// map uses has at least 1, so they come out first, in ascending order, before
// any stored one. total_workers may be near 2^32 at no cost.
class LeastLoaded {
 public:
  template <class Key>
  LeastLoaded(const WorkerMap<Key>& workers, uint32_t total_workers) : total_(total_workers) {
    std::map<uint32_t, uint64_t> loads;
    for (const auto& [key, ids] : workers)
      for (uint32_t id : ids) ++loads[id];
    for (const auto& [id, load] : loads) {
      used_.insert(id);
      heap_.emplace(load, id);
    }
  }

  std::optional<std::pair<uint64_t, uint32_t>> pop() {
    skip_used();
    if (fresh_ < total_) {
      const uint32_t id = static_cast<uint32_t>(fresh_++);
      used_.insert(id);
      return std::pair<uint64_t, uint32_t>(0, id);
    }
    if (heap_.empty()) return std::nullopt;
    auto top = heap_.top();
    heap_.pop();
    return top;
  }
  void push(uint64_t load, uint32_t id) { heap_.emplace(load, id); }

 private:
  void skip_used() {
    while (fresh_ < total_ && used_.count(static_cast<uint32_t>(fresh_))) ++fresh_;
  }
  using Entry = std::pair<uint64_t, uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
  std::set<uint32_t> used_;  // ids that have been in the heap
  uint64_t fresh_ = 0;       // the next candidate unused id
  uint64_t total_;
};

enum class Assignment { AlreadyAssigned, NoWorker, Assigned };

// One entry of a least-loaded assignment: a task key `k` (taken as it is, not
// masked) that the map lacks goes to the least-loaded worker w; then every
// dependent that `for_each_dep(add)` hands to `add` is masked and gains w. The
// worker's load grows by 1 plus the number of dependents (repeats count).
// Each dependent is stored as soon as it is given, so an exception thrown by
// `for_each_dep` keeps what was stored before it.
template <class Key, class ForEachDep>
Assignment assign_least_loaded(WorkerMap<Key>& workers, LeastLoaded& loads, const Key& k, uint16_t mask,
                               ForEachDep&& for_each_dep) {
  if (workers.find(k) != workers.end()) return Assignment::AlreadyAssigned;
  const auto next = loads.pop();
  if (!next) return Assignment::NoWorker;
  const auto [load, w] = *next;
  workers[k] = WorkerSet{w};
  uint64_t n = 0;
  for_each_dep([&](Key dep) {
    apply_lb_key_mask(dep, mask);
    workers[std::move(dep)].insert(w);
    ++n;
  });
  loads.push(load + 1 + n, w);
  return Assignment::Assigned;
}

// The rows one routing pass sends to each worker (ascending id, rows in
// routing order, as pointers into the caller's rows) and the rows no worker
// owns yet.
struct RoutedRows {
  std::map<uint32_t, std::vector<const StructValue*>> per_worker;
  std::vector<const StructValue*> unrouted;
};

// Routes `rows` in order. With `all_to_worker_1` every row goes to worker 1;
// else a row goes to every worker of its masked key's set, or is unrouted
// when its key is absent (a key with an empty set drops it).
template <class Key>
RoutedRows route_rows(const std::vector<const StructValue*>& rows, const WorkerMap<Key>& workers, uint16_t mask,
                      bool all_to_worker_1) {
  RoutedRows out;
  if (all_to_worker_1) {
    if (!rows.empty()) out.per_worker[1] = rows;
    return out;
  }
  // Each distinct key is looked up in the worker map once; its targets (none
  // when the map lacks it) are remembered for the rows that follow.
  struct Targets {
    bool routed = false;
    std::vector<std::vector<const StructValue*>*> lists;
  };
  std::unordered_map<TaskKeyView, Targets, TaskKeyViewHash, TaskKeyViewEq> seen;
  const Targets* last = nullptr;
  TaskKeyView last_key;
  for (const StructValue* row : rows) {
    const TaskKeyView k = masked_task_key(row->header, mask);
    if (!last || task_key_tie(k) != task_key_tie(last_key)) {
      auto [slot, fresh] = seen.try_emplace(k);
      if (fresh) {
        auto it = workers.find(k);
        if (it != workers.end()) {
          slot->second.routed = true;
          for (uint32_t id : it->second) slot->second.lists.push_back(&out.per_worker[id]);
        }
      }
      last = &slot->second;
      last_key = k;
    }
    if (!last->routed) {
      out.unrouted.push_back(row);
      continue;
    }
    for (auto* t : last->lists) t->push_back(row);
  }
  return out;
}

}  // namespace vdr
