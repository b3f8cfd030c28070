// StructValueKey: the scheduler's task key as a mutable, hashable value.
#include "py/struct_value_key.h"

#include <string>

#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

// Exposes the scheduler task key to Python as a mutable class with five field properties. Its
// repr, hashing and equality are built on the native key's hash and operator==. Python-side
// instances keep market and code as raw bytes. extract_struct_value_key turns a Python key back
// into a native key for routing, and it checks both strings as UTF-8 there. wrap_struct_value_key
// goes the other way and wraps a native key in a new Python object.
constexpr const char* kDoc =
    "The task key of the parallel scheduler: ns, meta_id, market, code and granularity. Keys\n"
    "compare equal field by field and hash the same in every process, so they serve as dict\n"
    "keys. The hash follows the current fields: a key changed while it is in a dict or set is\n"
    "lost to it (neither the changed key nor an equal new one finds the entry), so change keys\n"
    "only before inserting them. Created with no arguments and filled through its properties.";

uint16_t get_ns(const StructValueKey& k) { return k.ns; }
void set_ns(StructValueKey& k, uint16_t v) { k.ns = v; }
uint32_t get_meta_id(const StructValueKey& k) { return k.meta_id; }
void set_meta_id(StructValueKey& k, uint32_t v) { k.meta_id = v; }
uint32_t get_granularity(const StructValueKey& k) { return k.granularity; }
void set_granularity(StructValueKey& k, uint32_t v) { k.granularity = v; }
// market and code are raw bytes here; nothing checks them until a key is
// handed to the routing (extract_struct_value_key).
std::string get_market(const StructValueKey& k) { return k.market; }
// The bytes are copied unchecked, so any byte string is accepted here.
void set_market(StructValueKey& k, Bytes v) { k.market = v.str(); }
std::string get_code(const StructValueKey& k) { return k.code; }
void set_code(StructValueKey& k, Bytes v) { k.code = v.str(); }

// market and code go in raw; the binding shows invalid UTF-8 as U+FFFD.
std::string repr(const StructValueKey& k) {
  // Numbers are printed in decimal; market and code are inserted as stored, with no quoting.
  return "StructValueKey(ns=" + std::to_string(k.ns) + ", meta_id=" + std::to_string(k.meta_id) +
         ", market=" + k.market + ", code=" + k.code + ", granularity=" + std::to_string(k.granularity) + ")";
}
// The unsigned native hash is cast to int64, so values above INT64_MAX come out negative.
int64_t hash(const StructValueKey& k) { return static_cast<int64_t>(struct_value_key_hash(k)); }
bool equal(const StructValueKey& a, const StructValueKey& b) { return a == b; }

}  // namespace

StructValueKey extract_struct_value_key(PyObject* obj) {
  // cast gives null for objects that are not StructValueKey, so TypeError is raised before any
  // borrow is taken.
  const StructValueKey* p = ClassInfo<StructValueKey>::cast(obj);
  if (!p) throw_cannot_convert(obj, "StructValueKey");
  // acquire raises when the instance is mutably borrowed, so a key is never copied mid-write; the
  // borrow ends when borrow goes out of scope.
  ReadBorrow<StructValueKey> borrow;
  borrow.acquire(obj);
  StructValueKey k;
  // market is converted first, so an invalid market raises before code is looked at.
  k.market = bytes_to_utf8_string(p->market);
  k.code = bytes_to_utf8_string(p->code);
  k.ns = p->ns;
  k.meta_id = p->meta_id;
  k.granularity = p->granularity;
  return k;
}

PyObject* wrap_struct_value_key(StructValueKey k) { return ClassInfo<StructValueKey>::wrap(std::move(k)); }

void register_struct_value_key(Module& m) {
  Class<StructValueKey>(m, "StructValueKey", kDoc)
      .property<"ns", &get_ns, &set_ns>("ns", "The record namespace (default 0xFFFF).")
      .property<"meta_id", &get_meta_id, &set_meta_id>("meta_id", "The meta id of the record's schema.")
      .property<"market", &get_market, &set_market>("v", "The market code, any bytes (nothing checks them).")
      .property<"code", &get_code, &set_code>("v", "The security code (a record's stock_code), any bytes.")
      .property<"granularity", &get_granularity, &set_granularity>(
          "granularity", "The granularity of the record stream.")
      .repr<&repr>()
      .hash<&hash>()
      .equality<&equal>();
}

}  // namespace vdr::py
