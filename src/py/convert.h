// Conversions between Python objects and the C++ parameter and result kinds.
//
// Arg<T> turns one Python argument into a T (load throws on failure; the
// caller wraps a TypeError with the parameter's name). ToPy<T> turns a result
// into a new reference. A class type with no specialisation is a module class
// (an instance of a type registered with Class<T>).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "py/errors.h"
#include "py/instance.h"

namespace vdr::py {

// ---- parameter kinds that are not plain C++ types ---------------------------

// A `bytes` argument, borrowed for the call.
struct Bytes {
  std::string_view view;
  operator std::string_view() const { return view; }
  std::string str() const { return std::string(view); }
};

// An owned byte vector: any sequence but `str` of integers 0 to 255 (bytes,
// bytearray, a list of small ints).
struct ByteVec {
  std::string data;
  operator std::string_view() const { return data; }
};

// A `dict` argument, borrowed for the call.
struct Dict {
  PyObject* obj;
};

// A list of module-class instances, borrowed for reading while the call runs
// (no copies): for codecs that only read the records they are given.
template <class T>
struct InstanceList {
  std::vector<const T*> items;
};

// The items of a `set` or `frozenset` argument, each converted as T.
template <class T>
struct SetItems {
  std::vector<T> items;
};

// A `dict` argument keyed by byte strings (any owned byte vector but a `str`),
// each value converted as V; of two keys with equal bytes the later in the
// dict's order wins. Ordered by the keys' bytes.
template <class V>
struct KeyedDict {
  std::map<std::string, V> entries;
};

// A parameter with a default: nullopt when the caller left it out.
template <class T>
using Opt = std::optional<T>;

// ---- what help() says of a kind -----------------------------------------------
// Every parameter kind describes itself (Arg<T>::doc()) and so does every
// result kind (ToPy<T>::doc()): its Python form and range, and what its
// conversion refuses. Lists, sets, dicts, tuples and optionals compose the
// descriptions of their items. The accessors' docstrings are built from them.

// What a conversion refuses (flags).
enum Refusal : unsigned {
  kRefusesType = 1,     // TypeError for an object of another type
  kRefusesRange = 2,    // OverflowError "out of range integral type conversion attempted"
  kRefusesRange64 = 4,  // the interpreter's OverflowError for an int beyond 64 bits
  kRefusesUtf8 = 8,     // Exception "invalid utf-8: ..."
};
struct KindDoc {
  std::string form;  // "int, 32-bit signed (-2**31 to 2**31 - 1)"
  unsigned refusals = 0;
};
// "int, 16-bit unsigned (0 to 2**16 - 1)".
std::string int_form(bool is_signed, int bits);
template <class T>
inline KindDoc int_doc() {
  return {int_form(std::is_signed_v<T>, static_cast<int>(sizeof(T) * 8)),
          kRefusesType | (sizeof(T) == 8 ? kRefusesRange64 : kRefusesRange)};
}
// The form of many items: "X, a deep copy" becomes "X, deep copies".
inline std::string items_form(std::string item) {
  constexpr std::string_view one = ", a deep copy";
  if (item.size() >= one.size() && item.compare(item.size() - one.size(), one.size(), one) == 0)
    item.replace(item.size() - one.size(), one.size(), ", deep copies");
  return item;
}
// "list of " + the items' form, with the item's refusals.
inline KindDoc compose_doc(const char* prefix, const KindDoc& item) {
  return {prefix + items_form(item.form), kRefusesType | item.refusals};
}
// The name of a module class in descriptions ("a record" before its class exists).
const char* class_name_or_record(const char* name);

// ---- text ------------------------------------------------------------------

// Checks that `bytes` is UTF-8; else Exception "invalid utf-8: {}".
void check_utf8_text(std::string_view bytes);
// Copies `bytes` and checks it is UTF-8; else Exception "invalid utf-8: {}".
std::string bytes_to_utf8_string(std::string_view bytes);
// Converts each item with bytes_to_utf8_string; the first failure wins.
std::vector<std::string> collect_str_list(const std::vector<ByteVec>& items);
// Succeeds when pos < len; else Exception "Invalid field length {} (pos {})".
void check_field_pos(size_t len, uint64_t pos);

// ---- helpers used by the converters -----------------------------------------

// The `__qualname__` of an object's type, for messages.
std::string type_name_of(PyObject* obj);
// TypeError "'{type of obj}' object cannot be converted to '{target}'".
[[noreturn]] void throw_cannot_convert(PyObject* obj, const char* target);
// Reads any integer-like object as a signed or unsigned 64-bit value; the
// interpreter's own errors (TypeError, OverflowError) pass through.
int64_t load_i64(PyObject* obj);
uint64_t load_u64(PyObject* obj);
double load_f64(PyObject* obj);
bool load_bool(PyObject* obj);
std::string_view load_bytes(PyObject* obj);
void load_byte_vec(PyObject* obj, std::string& out);

// Checks that `obj` can be read as a list (any sequence but `str`).
void check_list_arg(PyObject* obj);
// Calls f(item) for each item of a sequence, holding a reference to the item.
template <class F>
void for_each_item(PyObject* seq, F&& f) {
  if (PyList_CheckExact(seq)) {
    for (Py_ssize_t i = 0; i < PyList_Size(seq); ++i) {
      PyObject* item = PyList_GetItem(seq, i);
      Py_INCREF(item);
      Ref hold(item);
      f(item);
    }
    return;
  }
  if (PyTuple_CheckExact(seq)) {
    const Py_ssize_t n = PyTuple_Size(seq);
    for (Py_ssize_t i = 0; i < n; ++i) f(PyTuple_GetItem(seq, i));
    return;
  }
  Ref it(check(run_python(PyObject_GetIter, seq)));
  while (PyObject* raw = run_python(PyIter_Next, it.get())) {
    Ref item(raw);
    f(item.get());
  }
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
}
// The length of a sequence for reservation (0 when it cannot be told).
size_t sequence_size_hint(PyObject* seq);

template <class T, class>
struct Arg;

// Converts each item of a sequence with Arg<T> (an integer kind) and calls
// f(value). Exact ints of a list or tuple convert without running Python
// code, so they are read without taking references; any other item is held
// while it converts, and the list's length is read again after it.
template <class T, class F>
void for_each_int(PyObject* seq, F&& f) {
  const bool list = PyList_CheckExact(seq);
  if (!list && !PyTuple_CheckExact(seq)) {
    for_each_item(seq, [&](PyObject* item) {
      Arg<T, void> a;
      a.load(item);
      f(a.get());
    });
    return;
  }
  Py_ssize_t n = list ? PyList_Size(seq) : PyTuple_Size(seq);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = list ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i);
    Arg<T, void> a;
    if (Py_IS_TYPE(item, &PyLong_Type)) {
      a.load(item);
    } else {
      Py_INCREF(item);
      Ref hold(item);
      a.load(item);
      if (list) n = PyList_Size(seq);
    }
    f(a.get());
  }
}

// ---- Arg<T>: one argument ----------------------------------------------------
// load() converts; get() hands the value over (once) to the call.

template <class T, class = void>
struct Arg;

template <class T>
struct Arg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  T value{};
  void load(PyObject* obj) {
    if constexpr (std::is_same_v<T, uint64_t>) {
      value = load_u64(obj);
    } else {
      int64_t v = load_i64(obj);
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        throw out_of_range_integral();
      value = static_cast<T>(v);
    }
  }
  T get() const { return value; }
  static KindDoc doc() { return int_doc<T>(); }
};

template <>
struct Arg<bool> {
  bool value = false;
  void load(PyObject* obj) { value = load_bool(obj); }
  bool get() const { return value; }
  static KindDoc doc() { return {"bool", kRefusesType}; }
};

template <>
struct Arg<double> {
  double value = 0;
  void load(PyObject* obj) { value = load_f64(obj); }
  double get() const { return value; }
  static KindDoc doc() { return {"float (an int is taken as its float value)", kRefusesType}; }
};

template <>
struct Arg<Bytes> {
  Bytes value;
  void load(PyObject* obj) { value.view = load_bytes(obj); }
  Bytes get() const { return value; }
  static KindDoc doc() { return {"bytes", kRefusesType}; }
};


template <>
struct Arg<ByteVec> {
  ByteVec value;
  void load(PyObject* obj) { load_byte_vec(obj, value.data); }
  ByteVec&& get() { return std::move(value); }
  static KindDoc doc() { return {"bytes (or bytearray, or a list of ints 0 to 255)", kRefusesType | kRefusesRange}; }
};

template <>
struct Arg<Dict> {
  Dict value{nullptr};
  void load(PyObject* obj) {
    if (!PyDict_Check(obj)) throw_cannot_convert(obj, "PyDict");
    value.obj = obj;
  }
  Dict get() const { return value; }
  static KindDoc doc() { return {"dict", kRefusesType}; }
};

// A raw object, borrowed for the call.
template <>
struct Arg<PyObject*> {
  PyObject* value = nullptr;
  void load(PyObject* obj) { value = obj; }
  PyObject* get() const { return value; }
  static KindDoc doc() { return {"any object", 0}; }
};

template <class T>
struct Arg<std::vector<T>> {
  std::vector<T> value;
  void load(PyObject* obj) {
    check_list_arg(obj);
    value.reserve(sequence_size_hint(obj));
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      for_each_int<T>(obj, [&](T v) { value.push_back(v); });
    } else {
      for_each_item(obj, [&](PyObject* item) {
        Arg<T> a;
        a.load(item);
        value.push_back(std::move(a.get()));
      });
    }
  }
  std::vector<T>&& get() { return std::move(value); }
  static KindDoc doc() { return compose_doc("list of ", Arg<T>::doc()); }
};

template <class T>
struct Arg<SetItems<T>> {
  SetItems<T> value;
  void load(PyObject* obj) {
    if (!PyAnySet_Check(obj)) throw_cannot_convert(obj, "PySet");
    value.items.reserve(sequence_size_hint(obj));
    for_each_item(obj, [&](PyObject* item) {
      Arg<T> a;
      a.load(item);
      value.items.push_back(std::move(a.get()));
    });
  }
  SetItems<T>&& get() { return std::move(value); }
  static KindDoc doc() { return compose_doc("set of ", Arg<T>::doc()); }
};

template <class V>
struct Arg<KeyedDict<V>> {
  KeyedDict<V> value;
  void load(PyObject* obj) {
    if (!PyDict_Check(obj)) throw_cannot_convert(obj, "PyDict");
    // A snapshot of the items: converting a value may run Python code.
    Ref items(check(run_python(PyDict_Items, obj)));
    for_each_item(items.get(), [&](PyObject* pair) {
      Arg<ByteVec> key;
      key.load(PyTuple_GetItem(pair, 0));
      Arg<V> val;
      val.load(PyTuple_GetItem(pair, 1));
      value.entries.insert_or_assign(std::move(key.get().data), std::move(val.get()));
    });
  }
  KeyedDict<V>&& get() { return std::move(value); }
  static KindDoc doc() {
    KindDoc d = compose_doc("dict of bytes to ", Arg<V>::doc());
    d.refusals |= kRefusesRange;  // a key given as a list of ints
    return d;
  }
};


template <class T>
struct Arg<std::optional<T>> {
  std::optional<T> value;
  void load(PyObject* obj) {
    if (!obj) return;
    Arg<T> a;
    a.load(obj);
    value.emplace(std::move(a.get()));
  }
  std::optional<T>&& get() { return std::move(value); }
  static KindDoc doc() { return Arg<T>::doc(); }
};

template <class T>
struct Arg<InstanceList<T>> {
  InstanceList<T> value;
  std::vector<Ref> held;
  ~Arg() {
    for (const Ref& r : held) ReadBorrow<T>::release(r.get());
  }
  void load(PyObject* obj) {
    check_list_arg(obj);
    const size_t hint = sequence_size_hint(obj);
    value.items.reserve(hint);
    held.reserve(hint);
    for_each_item(obj, [&](PyObject* item) {
      T* p = ClassInfo<T>::cast(item);
      if (!p) throw_cannot_convert(item, ClassInfo<T>::name);
      ReadBorrow<T>::take(item);
      Py_INCREF(item);
      held.emplace_back(item);
      value.items.push_back(p);
    });
  }
  const InstanceList<T>& get() const { return value; }
  static KindDoc doc() { return {std::string("list of ") + class_name_or_record(ClassInfo<T>::name), kRefusesType}; }
};

// A tuple of exactly as many items as the C++ tuple, each converted by its
// own kind.
template <class... Ts>
struct Arg<std::tuple<Ts...>> {
  std::tuple<Ts...> value;
  void load(PyObject* obj) {
    if (!PyTuple_Check(obj)) throw_cannot_convert(obj, "PyTuple");
    const Py_ssize_t n = PyTuple_Size(obj);
    if (n != static_cast<Py_ssize_t>(sizeof...(Ts)))
      throw Error(PyExc_ValueError, "expected tuple of length " + std::to_string(sizeof...(Ts)) +
                                        ", but got tuple of length " + std::to_string(n));
    [&]<size_t... I>(std::index_sequence<I...>) {
      (load_item<I>(PyTuple_GetItem(obj, I)), ...);
    }(std::index_sequence_for<Ts...>{});
  }
  std::tuple<Ts...>&& get() { return std::move(value); }
  static KindDoc doc() {
    KindDoc d{"tuple (", kRefusesType};
    const char* sep = "";
    ((d.form += sep + Arg<Ts>::doc().form, d.refusals |= Arg<Ts>::doc().refusals, sep = "; "), ...);
    d.form += ")";
    return d;
  }

 private:
  template <size_t I>
  void load_item(PyObject* item) {
    Arg<std::tuple_element_t<I, std::tuple<Ts...>>> a;
    a.load(item);
    std::get<I>(value) = std::move(a.get());
  }
};

// An instance of a module class, borrowed for reading while the call runs.
template <class T>
struct Arg<const T&, std::enable_if_t<std::is_class_v<T>>> {
  Ref obj;
  ReadBorrow<T> borrow;
  void load(PyObject* o) {
    T* p = ClassInfo<T>::cast(o);
    if (!p) throw_cannot_convert(o, ClassInfo<T>::name);
    Py_INCREF(o);
    obj = Ref(o);
    borrow.acquire(o);
  }
  const T& get() const { return ClassInfo<T>::value(obj.get()); }
  static KindDoc doc() { return {class_name_or_record(ClassInfo<T>::name), kRefusesType}; }
};

// A module class taken by value: a deep copy of the instance.
template <class T, class>
struct Arg {
  static_assert(std::is_class_v<T>, "no conversion for this parameter type");
  static constexpr bool kModuleClass = true;
  std::optional<T> value;
  void load(PyObject* o) {
    T* p = ClassInfo<T>::cast(o);
    if (!p) throw_cannot_convert(o, ClassInfo<T>::name);
    ReadBorrow<T> borrow;
    borrow.acquire(o);
    value.emplace(*p);
  }
  T&& get() { return std::move(*value); }
  static KindDoc doc() {
    return {std::string(class_name_or_record(ClassInfo<T>::name)) + ", a deep copy", kRefusesType};
  }
};

// An argument the function converts itself, after every other argument and
// in the order it chooses; its conversion errors are raised as they are,
// without the "argument '{}': " prefix. Until then the object is borrowed.
template <class T>
struct Deferred {
  PyObject* obj = nullptr;
  T load() const {
    Arg<T> a;
    a.load(obj);
    return std::move(a.get());
  }
};

template <class T>
struct Arg<Deferred<T>> {
  Deferred<T> value;
  void load(PyObject* obj) { value.obj = obj; }
  Deferred<T> get() const { return value; }
  static KindDoc doc() { return Arg<T>::doc(); }
};

// A mapping key given as `bytes` or `str` (subclasses too): whether it is
// one, and the index of the ASCII name its text equals, or -1 (bytes compare
// raw, so invalid UTF-8 never equals a name; a str compares by code points).
inline bool is_text_key(PyObject* key) { return PyBytes_Check(key) || PyUnicode_Check(key); }
int match_text_key(PyObject* key, const char* const* names, size_t n);

// ---- ToPy<T>: one result -----------------------------------------------------

template <class T, class = void>
struct ToPy {
  // A module class: a new instance holding the value.
  static PyObject* cast(T&& v) { return ClassInfo<T>::wrap(std::move(v)); }
  static PyObject* cast(const T& v) { return ClassInfo<T>::wrap(T(v)); }
  static std::string doc() { return std::string(class_name_or_record(ClassInfo<T>::name)) + ", a deep copy"; }
};

template <class T>
struct ToPy<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static PyObject* cast(T v) {
    if constexpr (std::is_signed_v<T>)
      return check(PyLong_FromLongLong(v));
    else
      return check(PyLong_FromUnsignedLongLong(v));
  }
  static std::string doc() { return int_doc<T>().form; }
};

template <>
struct ToPy<bool> {
  static PyObject* cast(bool v) { return check(PyBool_FromLong(v)); }
  static std::string doc() { return "bool"; }
};

template <>
struct ToPy<double> {
  static PyObject* cast(double v) { return check(PyFloat_FromDouble(v)); }
  static std::string doc() { return "float"; }
};

template <>
struct ToPy<std::string> {
  static PyObject* cast(const std::string& v) {
    return check(PyBytes_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
  }
  static std::string doc() { return "bytes"; }
};

template <>
struct ToPy<std::string_view> {
  static PyObject* cast(std::string_view v) {
    return check(PyBytes_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
  }
  static std::string doc() { return "bytes"; }
};

template <>
struct ToPy<PyObject*> {
  static PyObject* cast(PyObject* v) { return check(v); }  // a new reference
  static std::string doc() { return "object"; }
};

template <>
struct ToPy<Ref> {
  static PyObject* cast(Ref&& v) { return check(v.release()); }
  static std::string doc() { return "object"; }
};

template <class T>
struct ToPy<std::vector<T>> {
  template <class V>
  static PyObject* cast(V&& v) {
    Ref list(check(run_python(PyList_New, static_cast<Py_ssize_t>(v.size()))));
    Py_ssize_t i = 0;
    for (auto&& item : v) {
      PyObject* o;
      if constexpr (std::is_rvalue_reference_v<V&&>)
        o = ToPy<T>::cast(std::move(item));
      else
        o = ToPy<T>::cast(item);
      PyList_SetItem(list.get(), i++, o);  // steals o
    }
    return list.release();
  }
  static std::string doc() { return "list of " + items_form(ToPy<T>::doc()); }
};

template <class K, class V>
struct ToPy<std::map<K, V>> {
  static PyObject* cast(const std::map<K, V>& m) {
    Ref dict(check(run_python(PyDict_New)));
    for (const auto& [k, v] : m) {
      Ref key(ToPy<K>::cast(k));
      Ref val(ToPy<V>::cast(v));
      if (run_python(PyDict_SetItem, dict.get(), key.get(), val.get()) < 0) throw ErrorAlreadySet{};
    }
    return dict.release();
  }
  static std::string doc() { return "dict of " + ToPy<K>::doc() + " to " + items_form(ToPy<V>::doc()); }
};

template <class... Ts>
struct ToPy<std::tuple<Ts...>> {
  template <class Tup>
  static PyObject* cast(Tup&& t) {
    Ref tuple(check(run_python(PyTuple_New, Py_ssize_t{sizeof...(Ts)})));
    fill(tuple.get(), std::forward<Tup>(t), std::index_sequence_for<Ts...>{});
    return tuple.release();
  }
  static std::string doc() {
    std::string d = "tuple (";
    const char* sep = "";
    ((d += sep + ToPy<std::decay_t<Ts>>::doc(), sep = "; "), ...);
    return d + ")";
  }

 private:
  template <class Tup, size_t... I>
  static void fill(PyObject* tuple, Tup&& t, std::index_sequence<I...>) {
    (PyTuple_SetItem(tuple, I, ToPy<std::decay_t<std::tuple_element_t<I, std::tuple<Ts...>>>>::cast(
                                   std::get<I>(std::forward<Tup>(t)))),
     ...);
  }
};

template <class T>
inline PyObject* to_py(T&& v) {
  return ToPy<std::decay_t<T>>::cast(std::forward<T>(v));
}

}  // namespace vdr::py
