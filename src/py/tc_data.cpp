// TCDataCommunication: the data message between the coordinator and the
// calculator workers (prefix, record sets, cached catalogue), with the
// coordinator's routing of its rows to workers and the workers' JSON reading.
#include "protocol/tc_data.h"
#include "py/binding.h"
#include "py/nested_access.h"
#include "py/registry.h"
#include "py/schema.h"
#include "py/struct_value_key.h"

namespace vdr::py {
namespace {

using Msg = TCDataMessage;

// ---- record sets -----------------------------------------------------------------

void set_compressor(Msg& m, const Compressor& c) { m.catalog = c.catalog; }

// Binds TCDataMessage to Python. The message holds record sets keyed by (ns, meta_id), a cached
// catalogue, a worker map from task keys to worker ids, and a load-balance key mask. Records come
// in as copies through set_sva or through decode_string, and leave as new Python objects.
// setup_workers, assign_task_keys and update_clusters fill the worker map, and set_lb_key_mask
// chooses which header fields make up a row's key. wild_tasks and worker_svm then look rows up by
// that masked key. Dicts passed in are walked over a snapshot of their items.
void set_sva(Msg& m, uint16_t ns, uint32_t meta_id, const InstanceList<StructValue>& data) {
  // Each row is copied out of the Python-owned instances, so later changes on the Python side do
  // not reach the message; the assignment replaces any set already under the key.
  std::vector<StructValue> copies;
  copies.reserve(data.items.size());
  for (const StructValue* r : data.items) copies.push_back(*r);
  m.sets[SchemaKey{ns, meta_id}] = std::move(copies);
}

const std::vector<StructValue>& get_sva(const Msg& m, uint16_t ns, uint32_t meta_id) {
  // A shared empty vector lets an absent key return a reference just as a present key does, so the
  // result is [].
  static const std::vector<StructValue> kNone;
  auto it = m.sets.find(SchemaKey{ns, meta_id});
  return it == m.sets.end() ? kNone : it->second;
}

std::vector<std::tuple<uint16_t, uint32_t>> keys(const Msg& m) {
  std::vector<std::tuple<uint16_t, uint32_t>> out;
  out.reserve(m.sets.size());
  for (const auto& [k, rows] : m.sets) out.emplace_back(k.namespace_id, k.meta_id);
  return out;
}

Ref all(const Msg& m) {
  size_t n = 0;
  // Rows are counted first, so the list is created at its final size and then filled by index.
  for (const auto& [k, rows] : m.sets) n += rows.size();
  Ref list(check(run_python(PyList_New, static_cast<Py_ssize_t>(n))));
  Py_ssize_t i = 0;
  for (const auto& [k, rows] : m.sets)
    for (const StructValue& r : rows) PyList_SetItem(list.get(), i++, ToPy<StructValue>::cast(r));
  return list;
}

void reset(Msg& m) { m.sets.clear(); }

// encode dereferences the compressor's catalogue; decode hands the pointer on so the catalogue can
// be cached.
std::string encode_string(const Msg& m, const Compressor& c) { return encode_tc_data(m, *c.catalog); }
void decode_string(Msg& m, Bytes data, const Compressor& c) { decode_tc_data(m, data.view, c.catalog); }

bool get_disable(const Msg& m) { return m.disable_load_balance; }
void set_disable(Msg& m, bool v) { m.disable_load_balance = v; }
bool get_dynamic(const Msg& m) { return m.dynamic_load_balance; }
void set_dynamic(Msg& m, bool v) { m.dynamic_load_balance = v; }

// ---- routing -----------------------------------------------------------------------

// Calls f(key, value) for each entry of a dict, in its order, over a snapshot
// of its items (the walk runs Python code).
template <class F>
void for_each_entry(Dict d, F&& f) {
  // PyDict_Items returns a new list, so Python code run by the callback can change the dict
  // without disturbing the walk.
  Ref items(check(run_python(PyDict_Items, d.obj)));
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    // The tuple items are borrowed; the callback must not keep them past the snapshot.
    f(PyTuple_GetItem(pair, 0), PyTuple_GetItem(pair, 1));
  }
}

// Worker ids: any iterable of integers 0..4294967295.
WorkerSet worker_ids(PyObject* iterable) {
  WorkerSet ids;
  // Each item is loaded as uint32_t, so an error on one item raises out of the loop and ends the
  // whole call.
  for_each_item(iterable, [&](PyObject* item) {
    Arg<uint32_t> id;
    id.load(item);
    ids.insert(id.get());
  });
  return ids;
}

void setup_workers(Msg& m, Dict wks) {
  // The new map is built aside and moved in at the end, so an error on any entry leaves the old
  // worker map untouched.
  WorkerMap<StructValueKey> next;
  for_each_entry(wks, [&](PyObject* k, PyObject* v) {
    StructValueKey key = extract_struct_value_key(k);
    next.insert_or_assign(std::move(key), worker_ids(v));
  });
  m.workers = std::move(next);
}

void assign_task_keys(Msg& m, Dict kvs) {
  // Writes straight into m.workers, so, unlike setup_workers, entries merged before an error stay
  // merged.
  for_each_entry(kvs, [&](PyObject* k, PyObject* v) {
    StructValueKey key = extract_struct_value_key(k);
    m.workers.insert_or_assign(std::move(key), worker_ids(v));
  });
}

void clear_workers(Msg& m) { m.workers.clear(); }

Ref workers(const Msg& m) {
  Ref dict(check(run_python(PyDict_New)));
  for (const auto& [key, ids] : m.workers) {
    Ref k(wrap_struct_value_key(key));
    Ref v(to_py(std::vector<uint32_t>(ids.begin(), ids.end())));
    if (run_python(PyDict_SetItem, dict.get(), k.get(), v.get()) < 0) throw ErrorAlreadySet{};
  }
  return dict;
}

void set_lb_key_mask(Msg& m, bool ns, bool meta, bool market, bool code, bool gran) {
  // Each true flag ORs in its keep bit; with every flag false the mask is 0.
  m.lb_key_mask = static_cast<uint16_t>((ns ? kLbKeepNs : 0) | (meta ? kLbKeepMetaId : 0) |
                                        (market ? kLbKeepMarket : 0) | (code ? kLbKeepCode : 0) |
                                        (gran ? kLbKeepGranularity : 0));
}

StructValueKey key_of(const TaskKeyView& v) {
  // The strings are copied out of the view so the key outlives the row it came from.
  return StructValueKey{v.ns, v.meta_id, std::string(v.market), std::string(v.code), v.granularity};
}

// Calls f(key view, row) for each stored row whose masked key no worker owns.
template <class F>
void for_each_wild(const Msg& m, F&& f) {
  for (const auto& [k, rows] : m.sets)
    for (const StructValue& r : rows) {
      // The lookup uses only the header fields that lb_key_mask keeps, so rows that differ only in
      // dropped fields share one worker entry.
      const TaskKeyView key = masked_task_key(r.header, m.lb_key_mask);
      if (m.workers.find(key) == m.workers.end()) f(key, r);
    }
}

Ref wild_tasks(const Msg& m) {
  Ref list(check(run_python(PyList_New, 0)));
  for_each_wild(m, [&](const TaskKeyView& key, const StructValue& r) {
    // Each pair holds a new key object and a new record object, so a key shared by several rows
    // appears once per row.
    Ref pair(to_py(std::tuple<Ref, Ref>(Ref(wrap_struct_value_key(key_of(key))), Ref(ToPy<StructValue>::cast(r)))));
    if (PyList_Append(list.get(), pair.get()) < 0) throw ErrorAlreadySet{};
  });
  return list;
}

Ref wild_task_keys(const Msg& m) {
  Ref list(check(run_python(PyList_New, 0)));
  for_each_wild(m, [&](const TaskKeyView& key, const StructValue&) {
    Ref k(wrap_struct_value_key(key_of(key)));
    if (PyList_Append(list.get(), k.get()) < 0) throw ErrorAlreadySet{};
  });
  return list;
}

void update_clusters(Msg& m, Dict dep, uint32_t total_workers) {
  // loads is built once, before the walk, from the current worker map and total_workers.
  LeastLoaded loads(m.workers, total_workers);
  bool stop = false;
  for_each_entry(dep, [&](PyObject* k, PyObject* deps) {
    if (stop) return;
    const StructValueKey key = extract_struct_value_key(k);
    // The dependents go to assign_least_loaded as a callback that extracts each item of deps and
    // hands it to add.
    const Assignment a = assign_least_loaded(m.workers, loads, key, m.lb_key_mask, [&](auto&& add) {
      for_each_item(deps, [&](PyObject* item) { add(extract_struct_value_key(item)); });
    });
    // After a NoWorker result, the rest of the entries are still visited, but each callback
    // returns at once.
    stop = a == Assignment::NoWorker;
  });
}

// {worker id: data message}, each message written straight into its bytes object.
Ref worker_svm(Msg& m) {
  // Creates one bytes object per worker at the size worker_messages_into asks for and returns its
  // buffer, so each message is written in place.
  struct Sink final : WorkerMessageSink {
    Ref dict{check(run_python(PyDict_New))};
    char* add(uint32_t worker, size_t size) override {
      Ref key(ToPy<uint32_t>::cast(worker));
      Ref val(check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size))));
      if (run_python(PyDict_SetItem, dict.get(), key.get(), val.get()) < 0) throw ErrorAlreadySet{};
      // The buffer stays alive because dict holds a reference to val.
      return PyBytes_AsString(val.get());
    }
  } sink;
  // m is passed mutably because the held-back rows stay in the message between calls.
  worker_messages_into(m, sink);
  return std::move(sink.dict);
}

std::string json(Msg& m, Bytes data) { return decode_to_json(m, data.view); }

constexpr const char* kDoc =
    "The data message between the coordinator and the calculator workers: the calculator prefix,\n"
    "then the records as one compressed batch (u32 length, then the bytes). On the coordinator\n"
    "the same object routes its rows to workers by task key (worker_svm); a worker reads it with\n"
    "decode_to_json or decode_string. Instances take attributes of any other name.\n\n"
    "Created with no arguments and filled with its set_ methods (set_sva for the records of one\n"
    "schema); encode_string and decode_string take the compressor (an IndexSerializer) that\n"
    "packs the records.";

}  // namespace

void register_tc_data_communication(Module& m) {
  Class<Msg> cls(m, "TCDataCommunication", kDoc);
  // with_dict gives instances a __dict__, which is how attributes of any other name can be set.
  cls.with_dict();
  // The four prefix fields are exposed as flat properties that reach through Msg::base.
  def_nested<"runtime", &Msg::base, &BaseCommunication::runtime>(cls);
  def_nested<"category", &Msg::base, &BaseCommunication::category>(cls);
  def_nested<"session_id", &Msg::base, &BaseCommunication::session_id>(cls);
  def_nested<"status", &Msg::base, &BaseCommunication::status>(cls);
  cls.def<"set_compressor", &set_compressor>({"compressor"}, "Caches a copy of the compressor's catalogue.")
      .def<"set_sva", &set_sva>({"ns", "meta_id", "data"},
                                "Copies of the records replace the record set under (ns, meta_id).")
      .def<"get_sva", &get_sva>({"ns", "meta_id"}, "Copies of the records under (ns, meta_id); [] when absent.")
      .def<"keys", &keys>({}, "The (ns, meta_id) keys of the record sets, in order.")
      .def<"all", &all>({}, "Copies of every stored record, record sets in key order.")
      .def<"reset", &reset>({}, "Empties the record sets; nothing else changes.")
      .def<"encode_string", &encode_string>({"compressor"}, "The byte form, the batch built with compressor.")
      .def<"decode_string", &decode_string>(
          {"data", "compressor"}, "Reads the byte form; the records replace the record sets and the "
                                  "compressor's catalogue is cached.")
      .property<"disable_load_balance", &get_disable, &set_disable>("disable_load_balance",
                                                                    "Read by worker_svm.")
      .property<"dynamic_load_balance", &get_dynamic, &set_dynamic>(
          "dynamic_load_balance", "Only stored and returned; nothing reads it.")
      .def<"assign_task_keys", &assign_task_keys>(
          {"kvs"}, "Merges {StructValueKey: worker ids} into the worker map, each key's set replaced.")
      .def<"setup_workers", &setup_workers>({"wks"},
                                            "Replaces the worker map with {StructValueKey: worker ids}.")
      .def<"clear_workers", &clear_workers>({}, "Empties the worker map.")
      .readonly_property<"workers", &workers>(
          "A new dict {StructValueKey: list of int}: the worker map's keys in order, each list of worker "
          "ids ascending.")
      .def<"set_lb_key_mask", &set_lb_key_mask>(
          {"ns", "meta", "market", "code", "gran"}, "Chooses the fields a row's task key keeps.")
      .def<"wild_tasks", &wild_tasks>({}, "(task key, row) for every stored row whose key no worker owns.")
      .def<"wild_task_keys", &wild_task_keys>({}, "The task keys of wild_tasks(), one per row.")
      .def<"update_clusters", &update_clusters>(
          {"dep", "total_workers"},
          "Gives each new key of {key: dependent keys} to the least-loaded worker (ties to the smallest id), "
          "with its dependents.")
      .def<"worker_svm", &worker_svm>(
          {}, "Routes the rows, then the held-back rows, and returns {worker id: data message}; rows no worker "
              "owns yet are held back for the next call.")
      .def<"decode_to_json", &json>(
          {"data"}, "Decodes data with the cached catalogue, as decode_string does, and returns the prefix and "
                    "the records as JSON text.");
}

}  // namespace vdr::py
