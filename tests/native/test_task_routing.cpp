/*
 * Checks the task routing layer: the mask that picks which key fields take part in balancing, the
 * byte-wise order of task keys, least-loaded assignment of keys and their dependents to workers,
 * and routing of rows to the workers that own their masked key. A local Key struct is the key type
 * that WorkerMap is instantiated with. record builds a StructValue whose header carries the same
 * five fields. Several tests use AllocationProbe to show that lookups and routing do not copy long
 * keys per row.
 */
#include "protocol/task_routing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_support.h"

namespace vdr {
namespace {

// A task key as the routing layer needs one.
struct Key {
  // Cleared fields hold kClearedNs and zeros, the values a mask leaves in the fields it drops.
  uint16_t ns = kClearedNs;
  uint32_t meta_id = 0;
  std::string market;
  std::string code;
  uint32_t granularity = 0;
  bool operator==(const Key&) const = default;
};

Key key(std::string market, std::string code = "") { return Key{kClearedNs, 0, std::move(market), std::move(code), 0}; }

StructValue record(uint16_t ns, uint32_t meta, std::string market, std::string code, uint32_t gran) {
  StructValue v;
  v.header.namespace_id = ns;
  v.header.meta_id = meta;
  v.header.market = std::move(market);
  v.header.stock_code = std::move(code);
  v.header.granularity = gran;
  return v;
}

// Copies the view's text fields into an owning Key so it can be compared with expected values.
Key from_view(const TaskKeyView& v) {
  return Key{v.ns, v.meta_id, std::string(v.market), std::string(v.code), v.granularity};
}

// ---- masks ----------------------------------------------------------------------

struct MaskCase {
  uint16_t mask;
  Key expected;
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, KeepsTheFieldsOfSetBits) {
  // Every field is non-default, so a field the mask clears cannot be mistaken for a kept one.
  const StructValue r = record(3, 0x80000001u, "SH", "600000", 0xFFFFFFFFu);
  // The same mask is applied two ways, as a view over a record header and in place on a Key, and
  // both must agree.
  EXPECT_EQ(from_view(masked_task_key(r.header, GetParam().mask)), GetParam().expected);
  Key full{3, 0x80000001u, "SH", "600000", 0xFFFFFFFFu};
  apply_lb_key_mask(full, GetParam().mask);
  EXPECT_EQ(full, GetParam().expected);
}

// Each kLbKeep flag keeps one field. 31 keeps all five, and the default mask keeps only market and
// code.
INSTANTIATE_TEST_SUITE_P(
    Masks, MaskTest,
    ::testing::Values(MaskCase{kDefaultLbKeyMask, {kClearedNs, 0, "SH", "600000", 0}},
                      MaskCase{31, {3, 0x80000001u, "SH", "600000", 0xFFFFFFFFu}},
                      MaskCase{0, {kClearedNs, 0, "", "", 0}},
                      MaskCase{kLbKeepNs, {3, 0, "", "", 0}},
                      MaskCase{kLbKeepMetaId, {kClearedNs, 0x80000001u, "", "", 0}},
                      MaskCase{kLbKeepMarket, {kClearedNs, 0, "SH", "", 0}},
                      MaskCase{kLbKeepCode, {kClearedNs, 0, "", "600000", 0}},
                      MaskCase{kLbKeepGranularity, {kClearedNs, 0, "", "", 0xFFFFFFFFu}},
                      // bits above the five are ignored
                      MaskCase{0xFFE0, {kClearedNs, 0, "", "", 0}}));

// ---- the key order ----------------------------------------------------------------

TEST(TaskKeyOrder, FieldsDecideInDeclarationOrder) {
  // Fields decide in the order ns, meta_id, market, code, granularity. Strings compare byte by
  // byte as unsigned, with a prefix before its extensions.
  TaskKeyLess less;
  EXPECT_TRUE(less(Key{0, 9, "Z", "Z", 9}, Key{1, 0, "", "", 0}));  // ns first
  EXPECT_TRUE(less(Key{1, 1, "Z", "", 0}, Key{1, 2, "A", "", 0}));
  EXPECT_TRUE(less(key("A"), key("AB")));  // a prefix first
  EXPECT_TRUE(less(key("a"), key("\x80")));  // bytes compare unsigned
  EXPECT_TRUE(less(Key{1, 1, "A", "B", 9}, Key{1, 1, "A", "C", 0}));
  EXPECT_TRUE(less(Key{1, 1, "A", "B", 1}, Key{1, 1, "A", "B", 2}));
  EXPECT_FALSE(less(key("A"), key("A")));
}

// find receives the masked view directly, so the comparator matches a view against a stored Key
// without building a Key or copying the 100-byte strings.
TEST(TaskKeyOrder, MaskedLookupOfALongKeyAllocatesNothing) {
  const std::string market(100, 'M'), code(100, 'C');
  WorkerMap<Key> workers;
  workers[key(market, code)] = {4};
  const StructValue r = record(1, 2, market, code, 3);
  vdr_test::AllocationProbe probe;
  auto it = workers.find(masked_task_key(r.header, kDefaultLbKeyMask));
  EXPECT_EQ(probe.count(), 0u);
  ASSERT_NE(it, workers.end());
  EXPECT_EQ(it->second, WorkerSet{4});
}

// ---- least-loaded assignment --------------------------------------------------------

using Entry = std::pair<Key, std::vector<Key>>;

// Runs the entries through assign_least_loaded as update_clusters does.
void update(WorkerMap<Key>& workers, uint32_t total, const std::vector<Entry>& entries,
            uint16_t mask = kDefaultLbKeyMask) {
  // One LeastLoaded per call, built from the current map, so loads carry from one entry to the
  // next within the batch.
  LeastLoaded loads(workers, total);
  for (const auto& [k, deps] : entries) {
    // The callback receives add and calls it once per dependent; a NoWorker result ends the batch
    // and leaves later entries unassigned.
    const Assignment a = assign_least_loaded(workers, loads, k, mask, [&](auto&& add) {
      for (const Key& d : deps) add(d);
    });
    if (a == Assignment::NoWorker) return;
  }
}

struct ClusterCase {
  const char* name;
  std::map<Key, WorkerSet, TaskKeyLess> before;
  uint32_t total;
  std::vector<Entry> entries;
  std::map<Key, WorkerSet, TaskKeyLess> after;
};

class ClusterTest : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(ClusterTest, AssignsAsTheLoadRuleSays) {
  // Each case starts from its own copy of before and compares the whole map afterwards.
  WorkerMap<Key> workers = GetParam().before;
  update(workers, GetParam().total, GetParam().entries);
  EXPECT_EQ(workers, GetParam().after);
}

// In "ids beyond total", worker 0 starts at load 0 and worker 7 at 1. n goes to 0; m then ties 1
// against 1 and the smaller id 0 wins; o goes to 7, at 1 against 2. In "skip used ids" the loads
// for ids 0 to 3 are 1, 0, 1, 0, so n takes 1, m takes 3, and o meets a four-way tie at 1 and
// takes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterTest,
    ::testing::Values(
        // three assignments leave loads 1, 1, 1: the tie goes to the smallest id
        ClusterCase{"ties", {}, 3, {{key("a"), {}}, {key("b"), {}}, {key("c"), {}}, {key("d"), {}}}, {{key("a"), {0}}, {key("b"), {1}}, {key("c"), {2}}, {key("d"), {0}}}},
        // dependents raise worker 0's load to 3, so the next key goes to 1
        ClusterCase{"dependents", {}, 2, {{key("k1"), {key("d1"), key("d2")}}, {key("k2"), {}}},
                    {{key("k1"), {0}}, {key("d1"), {0}}, {key("d2"), {0}}, {key("k2"), {1}}}},
        // dependents are masked; a dependent already owned by another worker gains this one
        ClusterCase{"masked dependents", {{key("d", "x"), {5}}}, 1,
                    {{key("k"), {Key{7, 7, "d", "x", 7}, Key{7, 7, "d", "x", 7}}}},
                    {{key("d", "x"), {0, 5}}, {key("k"), {0}}}},
        // a key already present is skipped with its dependents
        ClusterCase{"present key", {{key("k"), {}}}, 2, {{key("k"), {key("new")}}, {key("z"), {}}},
                    {{key("k"), {}}, {key("z"), {0}}}},
        // loads from the map: worker 0 owns two keys, worker 1 one
        ClusterCase{"existing loads", {{key("a"), {0}}, {key("b"), {0, 1}}}, 2, {{key("n"), {}}},
                    {{key("a"), {0}}, {key("b"), {0, 1}}, {key("n"), {1}}}},
        // ids at or above total_workers that the map uses take part
        ClusterCase{"ids beyond total", {{key("a"), {7}}}, 1, {{key("n"), {}}, {key("m"), {}}, {key("o"), {}}},
                    {{key("a"), {7}}, {key("n"), {0}}, {key("m"), {0}}, {key("o"), {7}}}},
        ClusterCase{"only ids beyond total", {{key("a"), {7}}}, 0, {{key("n"), {}}}, {{key("a"), {7}}, {key("n"), {7}}}},
        // no worker at all: nothing assigned, later entries not looked at
        ClusterCase{"no worker", {}, 0, {{key("n"), {}}, {key("m"), {}}}, {}},
        // unused ids below total come first, in ascending order, skipping used ones
        ClusterCase{"skip used ids", {{key("a"), {0}}, {key("b"), {2}}}, 4, {{key("n"), {}}, {key("m"), {}}, {key("o"), {}}},
                    {{key("a"), {0}}, {key("b"), {2}}, {key("n"), {1}}, {key("m"), {3}}, {key("o"), {0}}}}),
    [](const auto& info) {
      // gtest parameter names may not contain spaces, so they become underscores.
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

// The full 32-bit range of ids costs under 4 KiB. Ids come out in ascending order at load 0,
// skipping 1, which the map already uses.
TEST(LeastLoaded, HugeWorkerCountCostsNothing) {
  WorkerMap<Key> workers;
  workers[key("a")] = {1};
  vdr_test::AllocationProbe probe;
  LeastLoaded loads(workers, 0xFFFFFFFFu);
  EXPECT_LT(probe.largest(), 4096u);
  EXPECT_EQ(loads.pop(), (std::pair<uint64_t, uint32_t>(0, 0)));
  EXPECT_EQ(loads.pop(), (std::pair<uint64_t, uint32_t>(0, 2)));
  EXPECT_EQ(loads.pop(), (std::pair<uint64_t, uint32_t>(0, 3)));
}

// With an empty map, the full range still yields 0, 1 and 2 first.
TEST(LeastLoaded, LastIdOfTheFullRange) {
  WorkerMap<Key> workers;
  LeastLoaded loads(workers, 0xFFFFFFFFu);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(loads.pop()->second, i);
}

// The lazy loads agree with the plain rule (every id 0..total-1 at 0 in a
// heap) over random maps, totals and dependents.
TEST(LeastLoaded, AgreesWithThePlainRule) {
  // A fixed seed keeps the 300 rounds repeatable. Totals of 0 to 5 and map ids up to 7 make ids at
  // or beyond total common.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const uint32_t total = rng() % 6;
    WorkerMap<Key> workers;
    for (int i = rng() % 5; i > 0; --i) {
      WorkerSet s;
      for (int j = rng() % 3; j > 0; --j) s.insert(rng() % 8);
      workers[key("m" + std::to_string(rng() % 6))] = s;
    }
    std::vector<Entry> entries;
    for (int i = rng() % 6; i > 0; --i) {
      std::vector<Key> deps;
      for (int j = rng() % 3; j > 0; --j) deps.push_back(key("d" + std::to_string(rng() % 4)));
      entries.emplace_back(key("m" + std::to_string(rng() % 10)), deps);
    }
    WorkerMap<Key> lazy = workers;
    update(lazy, total, entries);

    // the plain rule
    WorkerMap<Key> plain = workers;
    // Counts each id's keys in the map and seeds every id below total at 0, so ids the map uses
    // beyond total take part too.
    std::map<uint32_t, uint64_t> counts;
    for (uint32_t id = 0; id < total; ++id) counts[id] = 0;
    for (const auto& [k, ids] : plain)
      for (uint32_t id : ids) ++counts[id];
    using P = std::pair<uint64_t, uint32_t>;
    std::priority_queue<P, std::vector<P>, std::greater<P>> heap;
    for (const auto& [id, load] : counts) heap.emplace(load, id);
    for (const auto& [k, deps] : entries) {
      // A key already in the map is skipped with its dependents, and an empty heap ends the batch
      // as NoWorker does in update.
      if (plain.count(k)) continue;
      if (heap.empty()) break;
      const P top = heap.top();
      heap.pop();
      plain[k] = {top.second};
      for (const Key& d : deps) plain[d].insert(top.second);
      // The chosen worker's load rises by one for the key plus one per dependent listed.
      heap.emplace(top.first + 1 + deps.size(), top.second);
    }
    ASSERT_EQ(lazy, plain) << "round " << round;
  }
}

// The callback throws after one add. The key and that dependent stay recorded for worker 0, and
// the exception reaches the caller.
TEST(LeastLoaded, DependentsStoredBeforeAFailureStay) {
  WorkerMap<Key> workers;
  LeastLoaded loads(workers, 2);
  EXPECT_THROW(assign_least_loaded(workers, loads, key("k"), kDefaultLbKeyMask,
                                   [&](auto&& add) {
                                     add(key("d1"));
                                     throw std::runtime_error("bad dependent");
                                   }),
               std::runtime_error);
  EXPECT_EQ(workers, (WorkerMap<Key>{{key("d1"), {0}}, {key("k"), {0}}}));
}

// ---- routing rows -------------------------------------------------------------------

std::vector<const StructValue*> ptrs(const std::vector<StructValue>& rows) {
  // The result holds these pointers, so rows must outlive it.
  std::vector<const StructValue*> out;
  for (const auto& r : rows) out.push_back(&r);
  return out;
}

// Rows 0 and 2 differ in ns, meta and granularity but share market and code, so under the default
// mask both go to workers 2 and 5. Row 3's key is absent, so it is unrouted. Row 4's key maps to
// an empty set, so it appears in neither list.
TEST(RouteRows, EachRowGoesToEveryWorkerOfItsKey) {
  const std::vector<StructValue> rows = {record(0, 1, "SH", "1", 0), record(0, 1, "SZ", "2", 0),
                                         record(5, 9, "SH", "1", 60), record(0, 1, "XX", "9", 0),
                                         record(0, 1, "NO", "0", 0),  record(0, 1, "SZ", "2", 0)};
  WorkerMap<Key> workers;
  workers[key("SH", "1")] = {2, 5};
  workers[key("SZ", "2")] = {0};
  workers[key("NO", "0")] = {};  // routes nowhere, not kept
  const RoutedRows out = route_rows(ptrs(rows), workers, kDefaultLbKeyMask, false);
  // Only workers that received rows get an entry: 0, 2 and 5.
  ASSERT_EQ(out.per_worker.size(), 3u);
  EXPECT_EQ(out.per_worker.at(0), (std::vector<const StructValue*>{&rows[1], &rows[5]}));
  EXPECT_EQ(out.per_worker.at(2), (std::vector<const StructValue*>{&rows[0], &rows[2]}));
  EXPECT_EQ(out.per_worker.at(5), (std::vector<const StructValue*>{&rows[0], &rows[2]}));
  EXPECT_EQ(out.unrouted, (std::vector<const StructValue*>{&rows[3]}));
}

// With mask 31 all five fields count, so only row 1 matches the stored key.
TEST(RouteRows, FullMaskSeparatesWhatTheDefaultJoins) {
  const std::vector<StructValue> rows = {record(0, 1, "SH", "1", 0), record(5, 9, "SH", "1", 60)};
  WorkerMap<Key> workers;
  workers[Key{5, 9, "SH", "1", 60}] = {3};
  const RoutedRows out = route_rows(ptrs(rows), workers, 31, false);
  EXPECT_EQ(out.per_worker.at(3), (std::vector<const StructValue*>{&rows[1]}));
  EXPECT_EQ(out.unrouted, (std::vector<const StructValue*>{&rows[0]}));
}

// With balancing disabled every row goes to worker 1 whatever the map says, and an empty input
// gives no entry at all.
TEST(RouteRows, DisabledBalancingSendsAllToWorker1) {
  const std::vector<StructValue> rows = {record(0, 1, "SH", "1", 0), record(0, 1, "ZZ", "1", 0)};
  WorkerMap<Key> workers;
  workers[key("SH", "1")] = {4};
  const RoutedRows out = route_rows(ptrs(rows), workers, kDefaultLbKeyMask, true);
  ASSERT_EQ(out.per_worker.size(), 1u);
  EXPECT_EQ(out.per_worker.at(1).size(), 2u);
  EXPECT_TRUE(out.unrouted.empty());
  EXPECT_TRUE(route_rows({}, workers, kDefaultLbKeyMask, true).per_worker.empty());
}

// 4096 rows spread over four long keys, each key owned by its index and by worker 7; fewer than
// 100 allocations means no per-row key copies.
TEST(RouteRows, AllocationsDoNotGrowWithRowsOfLongKeys) {
  std::vector<StructValue> rows;
  for (int i = 0; i < 4096; ++i) rows.push_back(record(0, 1, std::string(40, 'M'), "code-" + std::string(40, char('a' + i % 4)), 0));
  WorkerMap<Key> workers;
  for (int i = 0; i < 4; ++i) workers[key(std::string(40, 'M'), "code-" + std::string(40, char('a' + i)))] = {uint32_t(i), 7};
  const auto all = ptrs(rows);
  vdr_test::AllocationProbe probe;
  const RoutedRows out = route_rows(all, workers, kDefaultLbKeyMask, false);
  EXPECT_LT(probe.count(), 100u);  // vector growth only: logarithmic in the rows
  EXPECT_EQ(out.per_worker.at(7).size(), 4096u);
  // Worker 2 owns only the key whose code ends in 'c', a quarter of the rows.
  EXPECT_EQ(out.per_worker.at(2).size(), 1024u);
}

}  // namespace
}  // namespace vdr
