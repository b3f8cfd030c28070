// The binding layer: a class lists its methods and accessors, and the
// templates below derive argument matching, conversions, borrow mode, text
// signatures and error messages from the C++ signatures.
//
//   Class<NetPackage>(m, "NetPackage", doc)
//       .def<"get_cmd", &get_cmd>()                 // const T& -> reading borrow
//       .def<"set_cmd", &set_cmd>({"v"})            // T&       -> writing borrow
//       .def<"decode", &decode>({"buf", "_len"});
//
// A method is a function whose first parameter is the instance (`const T&`
// or `T&`) or a member function of T; its other parameters are converted by
// Arg<> in order, and its result by ToPy<>. A parameter named "x=4" has a
// default; its C++ type is Opt<X> (nullopt when the caller left it out).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/field_table.h"
#include "protocol/fixed_string.h"
#include "py/convert.h"

namespace vdr::py {

using ::vdr::FixedString;

// A C function of any calling convention as the type a method table holds.
template <class F>
inline PyCFunction as_cfunction(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// The parameter list of a callable that takes none: `.def<"size", &size>({}, "doc")`.
struct NoParams {};

// ---- signatures and argument matching ----------------------------------------

// What the matcher and the messages need to know of one callable.
struct Signature {
  std::string full_name;              // "StructValue.get_int()" or "read_sv()"
  std::vector<std::string> names;     // parameter names
  std::vector<PyObject*> interned;    // the same, as interned str objects
  size_t required = 0;                // parameters without a default
  std::string doc;                    // "get_int($self, pos)\n--\n\n..."

  // `params` may carry defaults as "name=text" (shown in the text signature).
  void init(const char* cls, const char* name, const char* const* params, size_t n, const char* doc_text);
};

// ---- derived docstrings -------------------------------------------------------
// An accessor without a docstring of its own gets one built from its kinds
// (Arg<>::doc(), ToPy<>::doc(), PyForm<>::doc()): what it returns or takes,
// the meaning its declaration adds, and what a setter refuses. Every
// docstring, derived or written, is wrapped by wrap_paragraphs.

// Breaks each line wider than 92 columns at the last space within 88; a line
// written by hand up to 92 wide stays as it is.
std::string wrap_paragraphs(std::string text);
// "Raises A; B; C." for the refusals of a kind, then `refused` (a check's own).
std::string refusal_sentence(unsigned flags, std::string_view refused);
// "Returns <what>: <form>. <about>"
std::string derived_getter_doc(std::string_view what, std::string_view form, std::string_view about);
// "Sets <what>: <form>. <about>" and what it raises (the kind's refusals,
// then `refused`, a check's refusals); <what> keeps its value when it raises.
std::string derived_setter_doc(std::string_view what, const KindDoc& form, std::string_view about,
                       std::string_view refused);
// A property: its form and meaning, then what assigning it raises (`form`
// null: read-only).
std::string property_doc(std::string_view result, const KindDoc* form, std::string_view about);
// Any other get_/set_ method: its result (null: None) and each parameter.
std::string method_doc(std::string_view what, const std::string* result, const std::vector<std::string>& names,
                       const std::vector<KindDoc>& params);

// A derived docstring is built by a DocMaker from its context (a field's
// meaning as a C string, a FieldDoc, or nothing). One that names a class not created yet (a record
// class registered after the message holding it, see class_name_or_record)
// is built again once every class exists: resolve_late_docs() runs at the
// end of the module body. Plain functions keep the code each accessor adds
// small.
using DocMaker = std::string (*)(const void* context);

// What the docstrings of a table field's accessors are built from, as data
// (the functions are the kinds', shared by every field of a kind).
struct FieldDoc {
  std::string_view name;
  const char* about;
  const char* refuses;
  std::string (*result)();  // the getter's form
  KindDoc (*form)();        // the setter's form and refusals
};
std::string field_getter_doc(const void* field_doc);
std::string field_setter_doc(const void* field_doc);
// Whether a description fell back to "a record" since the last call.
bool take_unresolved_class_name();
void resolve_late_docs();

// The holder of one parameter's conversion (defined below) and its doc.
template <class A>
KindDoc param_doc();

// Matches positional and keyword arguments to `sig`'s parameters, filling
// `slots` (borrowed references, nullptr where a default applies). Returns
// false with the TypeError set. One matcher serves both calling conventions:
// an argument tuple and a keyword dict, or (fast call) a vector of arguments
// whose last len(kwnames) items are the keyword values, named by the tuple
// kwnames.
bool match_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots);
bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** slots);

// ---- calling conventions -------------------------------------------------------
// From 3.10 on, METH_FASTCALL | METH_KEYWORDS is part of the stable ABI (the
// flag's value and the vectorcall convention of a keyword-names tuple are
// fixed), so the one binary registers fast-call entry points when the running
// interpreter is 3.10 or later and the tuple-and-dict ones on 3.9. The 3.9
// limited API does not declare the flag nor the function type: they are
// spelled out here.
constexpr int kMethFastcall = 0x0080;
using FastCallWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// True when the running interpreter takes fast-call methods (read once).
bool use_fastcall();

// Converts one argument; a TypeError is re-raised naming the parameter.
template <class A>
inline void load_argument(A& holder, PyObject* obj, const std::string& name) {
  try {
    holder.load(obj);
  } catch (...) {
    rethrow_as_argument_error(name.c_str());
  }
}

// ---- callable traits ---------------------------------------------------------

template <class F>
struct Callable;
template <class R, class... A>
struct Callable<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Callable<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<C&, A...>;
};
template <class R, class C, class... A>
struct Callable<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<const C&, A...>;
};

template <class Tuple>
struct DropFirst;
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};

// A module class: a type converted by the primary Arg template.
template <class T>
concept ModuleClass = requires { Arg<T>::kModuleClass; };

// The holder type of one parameter: a const reference to a module class
// borrows the instance; every other kind is converted into a value.
template <class A>
using ArgHolder = std::conditional_t<std::is_lvalue_reference_v<A> && std::is_const_v<std::remove_reference_t<A>> &&
                                         ModuleClass<std::decay_t<A>>,
                                     Arg<const std::decay_t<A>&>, Arg<std::decay_t<A>>>;

// Converts the slots into holders in parameter order, calls `fn(prefix...,
// args...)` and converts the result.
template <class Params, class Fn, class... Prefix>
PyObject* convert_and_call(const Signature& sig, PyObject** slots, Fn&& fn, Prefix&&... prefix) {
  return [&]<size_t... I>(std::index_sequence<I...>) -> PyObject* {
    std::tuple<ArgHolder<std::tuple_element_t<I, Params>>...> holders;
    (load_argument(std::get<I>(holders), slots[I], sig.names[I]), ...);
    using R = decltype(std::invoke(fn, std::forward<Prefix>(prefix)..., std::get<I>(holders).get()...));
    if constexpr (std::is_void_v<R>) {
      std::invoke(fn, std::forward<Prefix>(prefix)..., std::get<I>(holders).get()...);
      Py_RETURN_NONE;
    } else {
      return to_py(std::invoke(fn, std::forward<Prefix>(prefix)..., std::get<I>(holders).get()...));
    }
  }(std::make_index_sequence<std::tuple_size_v<Params>>{});
}

// ---- methods -----------------------------------------------------------------

template <class A>
KindDoc param_doc() {
  return ArgHolder<A>::doc();
}

// The docstring of a get_/set_ method derived from its C++ signature: a
// getter without parameters returns <name>, a setter of one parameter sets
// it, any other lists its parameters.
template <class Params, class R>
std::string derived_doc(std::string_view method, const std::vector<std::string>& names) {
  constexpr size_t n = std::tuple_size_v<Params>;
  const std::string_view what = method.substr(4);
  if constexpr (n == 0 && !std::is_void_v<R>) {
    return derived_getter_doc(what, ToPy<std::decay_t<R>>::doc(), "");
  } else if constexpr (n == 1 && std::is_void_v<R>) {
    if (method.substr(0, 4) == "set_")
      return derived_setter_doc(what, param_doc<std::tuple_element_t<0, Params>>(), "", "");
  }
  std::vector<KindDoc> params;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (params.push_back(param_doc<std::tuple_element_t<I, Params>>()), ...);
  }(std::make_index_sequence<n>{});
  if constexpr (std::is_void_v<R>) {
    return method_doc(what, nullptr, names, params);
  } else {
    const std::string result = ToPy<std::decay_t<R>>::doc();
    return method_doc(what, &result, names, params);
  }
}

template <class T, FixedString Name, auto Fn>
struct Method {
  using Traits = Callable<decltype(Fn)>;
  using Self = std::tuple_element_t<0, typename Traits::Args>;
  using Params = typename DropFirst<typename Traits::Args>::type;
  using Result = typename Traits::Result;
  static constexpr size_t kParams = std::tuple_size_v<Params>;
  static constexpr bool kWrites = !std::is_const_v<std::remove_reference_t<Self>>;
  static_assert(std::is_same_v<std::decay_t<Self>, T>, "a method's first parameter is its instance");

  static inline Signature sig;
  static constexpr auto kName = Name;

  static PyObject* call(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* slots[kParams ? kParams : 1] = {};
    if (!match_arguments(sig, args, kwargs, slots)) return nullptr;
    return invoke(self, slots);
  }
  static PyObject* call_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[kParams ? kParams : 1] = {};
    if (!match_arguments(sig, args, nargs, kwnames, slots)) return nullptr;
    return invoke(self, slots);
  }

 private:
  static PyObject* invoke(PyObject* self, PyObject** slots) {
    try {
      std::conditional_t<kWrites, WriteBorrow<T>, ReadBorrow<T>> borrow;
      borrow.acquire(self);
      return convert_and_call<Params>(sig, slots, Fn, ClassInfo<T>::value(self));
    } catch (...) {
      return translate_current_exception();
    }
  }
};

// Module functions: no instance. One without parameters takes no arguments
// at all (the interpreter refuses any); methods always go through the matcher.
template <FixedString Name, auto Fn>
struct Function {
  using Traits = Callable<decltype(Fn)>;
  using Params = typename Traits::Args;
  static constexpr size_t kParams = std::tuple_size_v<Params>;

  static inline Signature sig;

  static PyObject* call(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* slots[kParams ? kParams : 1] = {};
    if (!match_arguments(sig, args, kwargs, slots)) return nullptr;
    return invoke(slots);
  }
  static PyObject* call_fast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[kParams ? kParams : 1] = {};
    if (!match_arguments(sig, args, nargs, kwnames, slots)) return nullptr;
    return invoke(slots);
  }
  static PyObject* call_noargs(PyObject*, PyObject*) {
    try {
      return convert_and_call<Params>(sig, nullptr, Fn);
    } catch (...) {
      return translate_current_exception();
    }
  }

 private:
  static PyObject* invoke(PyObject** slots) {
    try {
      return convert_and_call<Params>(sig, slots, Fn);
    } catch (...) {
      return translate_current_exception();
    }
  }
};

// ---- properties -----------------------------------------------------------------

template <class T, auto Getter, auto Setter>
struct Property {
  // Its docstring: the getter's result, the setter's parameter (or
  // read-only), and `about`.
  static std::string doc(const void* context) {
    const char* about = static_cast<const char*>(context);
    using R = std::decay_t<typename Callable<decltype(Getter)>::Result>;
    if constexpr (std::is_same_v<decltype(Setter), std::nullptr_t>) {
      return property_doc(ToPy<R>::doc(), nullptr, about);
    } else {
      using SetParams = typename DropFirst<typename Callable<decltype(Setter)>::Args>::type;
      const KindDoc form = param_doc<std::tuple_element_t<0, SetParams>>();
      return property_doc(ToPy<R>::doc(), &form, about);
    }
  }

  // closure: the setter's parameter name, used in conversion messages.
  static PyObject* get(PyObject* self, void*) {
    try {
      ReadBorrow<T> borrow;
      borrow.acquire(self);
      return to_py(std::invoke(Getter, std::as_const(ClassInfo<T>::value(self))));
    } catch (...) {
      return translate_current_exception();
    }
  }
  static int set(PyObject* self, PyObject* value, void* closure) {
    try {
      if (!value) throw cannot_delete_attribute_error();
      using SetParams = typename DropFirst<typename Callable<decltype(Setter)>::Args>::type;
      static_assert(std::tuple_size_v<SetParams> == 1, "a property setter takes one value");
      WriteBorrow<T> borrow;
      borrow.acquire(self);
      ArgHolder<std::tuple_element_t<0, SetParams>> holder;
      try {
        holder.load(value);
      } catch (...) {
        rethrow_as_argument_error(static_cast<const char*>(closure));
      }
      std::invoke(Setter, ClassInfo<T>::value(self), holder.get());
      return 0;
    } catch (...) {
      translate_current_exception();
      return -1;
    }
  }
};

// len(obj)
template <class T, auto Fn>
struct Length {
  static Py_ssize_t call(PyObject* self) {
    try {
      ReadBorrow<T> borrow;
      borrow.acquire(self);
      return Fn(ClassInfo<T>::value(self));
    } catch (...) {
      translate_current_exception();
      return -1;
    }
  }
};

// ---- value slots ------------------------------------------------------------------

// repr(obj): Fn(const T&) -> std::string, decoded as UTF-8 with every invalid
// sequence shown as U+FFFD.
template <class T, auto Fn>
struct Repr {
  static PyObject* call(PyObject* self) {
    try {
      ReadBorrow<T> borrow;
      borrow.acquire(self);
      std::string text = Fn(ClassInfo<T>::value(self));
      return check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    } catch (...) {
      return translate_current_exception();
    }
  }
};

// hash(obj): Fn(const T&) -> a 64-bit value, read as signed; -1 (which Python
// reserves for errors) becomes -2.
template <class T, auto Fn>
struct Hash {
  static Py_hash_t call(PyObject* self) {
    try {
      ReadBorrow<T> borrow;
      borrow.acquire(self);
      auto h = static_cast<Py_hash_t>(Fn(ClassInfo<T>::value(self)));
      return h == -1 ? -2 : h;
    } catch (...) {
      translate_current_exception();
      return -1;
    }
  }
};

// == and != by Fn(const T&, const T&) -> bool. Against another type, or an
// instance that cannot be borrowed, == answers NotImplemented (so Python falls
// back to identity); != is the negation of Python's ==; the ordering
// operators answer NotImplemented.
template <class T, auto Fn>
struct Equality {
  static PyObject* call(PyObject* self, PyObject* other, int op) {
    if (op == Py_NE) {
      int eq = run_python(PyObject_RichCompareBool, self, other, Py_EQ);
      if (eq < 0) return nullptr;
      return PyBool_FromLong(!eq);
    }
    if (op != Py_EQ || !ClassInfo<T>::cast(other)) Py_RETURN_NOTIMPLEMENTED;
    try {
      ReadBorrow<T> a, b;
      a.acquire(self);
      b.acquire(other);
      return PyBool_FromLong(Fn(ClassInfo<T>::value(self), ClassInfo<T>::value(other)));
    } catch (const Error&) {
      Py_RETURN_NOTIMPLEMENTED;  // a borrow conflict
    } catch (...) {
      return translate_current_exception();
    }
  }
};

// ---- field tables --------------------------------------------------------------------
// The Python face of a field of a wire table (protocol/field_table.h): what a
// setter takes (PyForm<Kind>::In, converted like any parameter) and how that
// becomes the stored value (convert, which checks texts as UTF-8).

// Each form describes what its setter takes (doc(), with the refusals) and
// what its getter returns (result()).
template <class Kind>
struct PyForm {  // numbers, flags and lists of numbers: taken as they are
  using In = typename Kind::Value;
  static In convert(In&& v) { return std::move(v); }
  static KindDoc doc() { return Arg<In>::doc(); }
  static std::string result() { return ToPy<In>::doc(); }
};
template <>
struct PyForm<wire::Text> {
  using In = Bytes;
  static std::string convert(Bytes v) { return bytes_to_utf8_string(v); }
  static KindDoc doc() { return {"bytes, UTF-8 checked", kRefusesType | kRefusesUtf8}; }
  static std::string result() { return "bytes, UTF-8 text"; }
};
template <>
struct PyForm<wire::Blob> {
  using In = Bytes;
  static std::string convert(Bytes v) { return v.str(); }
  static KindDoc doc() { return {"bytes, stored as given", kRefusesType}; }
  static std::string result() { return "bytes"; }
};
template <>
struct PyForm<wire::VecText> {
  using In = std::vector<ByteVec>;
  static std::vector<std::string> convert(std::vector<ByteVec>&& v) { return collect_str_list(v); }
  static KindDoc doc() { return {"list of bytes, each UTF-8 checked", kRefusesType | kRefusesRange | kRefusesUtf8}; }
  static std::string result() { return "list of bytes, UTF-8 texts"; }
};
template <class T>
struct PyForm<wire::Trailing<T>> : PyForm<T> {};
template <class E>
struct PyForm<wire::List<E>> {
  static KindDoc doc() { return compose_doc("list of ", PyForm<E>::doc()); }
  static std::string result() { return "list of " + items_form(PyForm<E>::result()); }
  using In = std::vector<typename PyForm<E>::In>;
  static typename wire::List<E>::Value convert(In&& v) {
    typename wire::List<E>::Value out;
    out.reserve(v.size());
    for (auto& x : v) out.push_back(PyForm<E>::convert(std::move(x)));
    return out;
  }
};
template <class E>
struct PyForm<wire::SetOf<E>> {
  static KindDoc doc() { return compose_doc("set of ", PyForm<E>::doc()); }
  static std::string result() { return "set of " + items_form(PyForm<E>::result()); }
  using In = SetItems<typename PyForm<E>::In>;
  static typename wire::SetOf<E>::Value convert(In&& v) {
    typename wire::SetOf<E>::Value out;
    for (auto& x : v.items) out.insert(PyForm<E>::convert(std::move(x)));
    return out;
  }
};
// A set of texts: its items are copied (an owned byte vector each) and
// ordered by their bytes, then checked in that order, so the first failure
// in ascending order raises whatever order Python iterated the set in.
template <>
struct PyForm<wire::SetOf<wire::Text>> {
  static KindDoc doc() { return {"set of bytes, each UTF-8 checked", kRefusesType | kRefusesRange | kRefusesUtf8}; }
  using In = SetItems<ByteVec>;
  static std::set<std::string> convert(In&& v) {
    std::set<std::string> out;
    for (ByteVec& x : v.items) out.insert(std::move(x.data));
    for (const std::string& x : out) check_utf8_text(x);
    return out;
  }
};
// A map keyed by text: the keys' bytes are gathered first (the later of two
// equal keys wins), then each key and its value are converted in ascending
// key order; the first failure leaves nothing stored.
template <class V>
struct PyForm<wire::MapOf<wire::Text, V>> {
  static KindDoc doc() {
    KindDoc d = compose_doc("dict of bytes (UTF-8 checked) to ", PyForm<V>::doc());
    d.refusals |= kRefusesRange | kRefusesUtf8;
    return d;
  }
  static std::string result() { return "dict of bytes to " + items_form(PyForm<V>::result()); }
  using In = KeyedDict<typename PyForm<V>::In>;
  static typename wire::MapOf<wire::Text, V>::Value convert(In&& v) {
    typename wire::MapOf<wire::Text, V>::Value out;
    for (auto& [k, x] : v.entries) {
      std::string key = bytes_to_utf8_string(k);
      out.emplace_hint(out.end(), std::move(key), PyForm<V>::convert(std::move(x)));
    }
    return out;
  }
};
template <auto Tab>
struct PyForm<wire::Rec<Tab>> {  // an instance of the record's class, deep-copied
  using In = typename wire::Rec<Tab>::Value;
  static In convert(In&& v) { return std::move(v); }
  static KindDoc doc() { return Arg<In>::doc(); }
  static std::string result() { return ToPy<In>::doc(); }
};

// A parameter converted as a field of kind K is (its PyForm: texts checked as
// UTF-8, records copied), and documented so: a hand-written setter of a text,
// a list of texts or a map of them takes Form<K>.
template <class K>
struct Form {
  typename K::Value value;
};
template <class K>
struct Arg<Form<K>> {
  Form<K> value;
  void load(PyObject* obj) {
    Arg<typename PyForm<K>::In> in;
    in.load(obj);
    value.value = PyForm<K>::convert(std::move(in.get()));
  }
  Form<K>&& get() { return std::move(value); }
  static KindDoc doc() { return PyForm<K>::doc(); }
};
using Utf8 = Form<wire::Text>;
using Utf8List = Form<wire::VecText>;

// ---- accessor sugar ---------------------------------------------------------------

// get_/set_ pairs over a data member: MemberAccess checks the new value of a
// std::string member, or each text of a list of them, as UTF-8; BlobAccess
// stores bytes as given.
template <auto Member>
struct MemberAccess;
template <class T, class V, V T::*Member>
struct MemberAccess<Member> {
  static constexpr bool kText = std::is_same_v<V, std::string> || std::is_same_v<V, std::vector<std::string>>;
  using In = std::conditional_t<std::is_same_v<V, std::string>, Utf8, std::conditional_t<kText, Utf8List, V>>;
  static const V& get(const T& t) { return t.*Member; }
  static void set(T& t, In v) {
    if constexpr (kText)
      t.*Member = std::move(v.value);
    else
      t.*Member = std::move(v);
  }
};
template <auto Member>
struct BlobAccess;
template <class T, std::string T::*Member>
struct BlobAccess<Member> {
  static const std::string& get(const T& t) { return t.*Member; }
  static void set(T& t, Bytes v) { t.*Member = v.str(); }
};

template <class F>
struct CheckParam;
template <class R, class A>
struct CheckParam<R (*)(A)> {
  using type = std::decay_t<A>;
};
template <class R, class A>
struct CheckParam<R (*)(A) noexcept> {
  using type = std::decay_t<A>;
};

// get_<name> and set_<name> of one field.
template <class F>
struct FieldAccess {
  using T = typename F::Owner;
  using In = typename std::conditional_t<F::has_check, CheckParam<std::remove_cv_t<decltype(F::check_fn)>>,
                                         std::type_identity<typename PyForm<typename F::Kind>::In>>::type;

  static decltype(auto) get(const T& t) {
    if constexpr (F::has_get_as)
      return F::get_as_fn(F::ref(t));
    else
      return static_cast<const typename F::Stored&>(F::ref(t));
  }
  // The field keeps its value when the conversion or the check fails.
  static void set(T& t, In v) {
    if constexpr (F::has_check) {
      try {
        F::ref(t) = F::check_fn(std::move(v));
      } catch (const wire::Refused& e) {
        throw exception_from_string(e.text);
      }
    } else
      F::ref(t) = PyForm<typename F::Kind>::convert(std::move(v));
  }

  // What the docstrings are derived from: the field's kind, check and meaning.
  static constexpr FieldDoc kDoc{
      F::name.view(), F::about_text, F::refuses_text,
      []() -> std::string (*)() {
        if constexpr (F::access != wire::Access::Get && F::access != wire::Access::GetSet)
          return nullptr;
        else if constexpr (F::has_get_as)
          return &ToPy<std::decay_t<decltype(get(std::declval<const T&>()))>>::doc;
        else
          return &PyForm<typename F::Kind>::result;
      }(),
      []() -> KindDoc (*)() {
        if constexpr (F::access != wire::Access::Set && F::access != wire::Access::GetSet)
          return nullptr;
        else if constexpr (F::has_check)
          return &Arg<In>::doc;
        else
          return &PyForm<typename F::Kind>::doc;
      }()};
};

// A field of a record's own table, reached from the enclosing class through
// its member Outer and named Prefix + the field's name: the accessors of an
// embedded record (set_ep_ref_account of an ExecutionPattern inside a request).
template <auto Outer, FixedString Prefix, class F>
struct NestedField;
template <auto Outer, FixedString Prefix, FixedString Name, auto Member, wire::Access A, class... Opts>
struct NestedField<Outer, Prefix, wire::Field<Name, Member, A, Opts...>> {
  using type = wire::Field<Prefix + Name, wire::path<Outer, Member>, A, Opts...>;
};

// encode: the table's byte form as `bytes`.
template <auto Tab>
struct Encoder {
  using T = typename std::remove_cv_t<decltype(Tab)>::Type;
  static std::string call(const T& v) { return wire::encode(Tab, v); }
};

// How a decode failure reads after the class's prefix: the labelled text
// ("scalar decode: ..."), the codec error's text alone, the text of the
// platform's exchange errors ("codec: " and the codec error's text, or the
// text of a refused value), or nothing raised.
enum class DecodeText { Labelled, Cause, Exchange, Silent };

inline std::string decode_error_text(const wire::DecodeError& e, DecodeText how) {
  switch (how) {
    case DecodeText::Labelled: return e.text();
    case DecodeText::Exchange: return e.codec() ? "codec: " + e.cause_text() : e.cause_text();
    default: return e.cause_text();
  }
}

// decode(buf) over a table: `Prefix` + the failure's text, under `C`.
template <auto Tab, FixedString Prefix, wire::Commit C = wire::Commit::AllOrNothing,
          DecodeText Text = DecodeText::Cause>
struct Decoder {
  using T = typename std::remove_cv_t<decltype(Tab)>::Type;
  // Returns the number of bytes read.
  static uint64_t run(T& v, std::string_view bytes) {
    wire::Reader r(bytes);
    std::optional<wire::DecodeError> e = wire::decode(Tab, v, r, wire::Policy{C, false});
    if (e && Text != DecodeText::Silent)
      throw exception_from_string(std::string(Prefix.c_str()) + decode_error_text(*e, Text));
    return bytes.size() - r.remaining();
  }
  static void none(T& v, Bytes b) { run(v, b.view); }
  static int64_t zero(T& v, Bytes b) {
    run(v, b.view);
    return 0;
  }
};

// ---- the module ---------------------------------------------------------------------

// The module under construction: every addition goes through add(), which
// appends the name to __all__.
class Module {
 public:
  explicit Module(PyObject* m) : m_(m) {}
  PyObject* get() const { return m_; }

  // Adds `obj` (a new reference, stolen) under `name`.
  void add(const char* name, PyObject* obj);
  // Adds an integer constant.
  template <class I>
  void constant(const char* name, I value) {
    add(name, to_py(value));
  }

  template <FixedString Name, auto Fn>
  void def(NoParams = {}, const char* doc = "") {
    def_impl<Name, Fn>(nullptr, 0, doc);
  }
  template <FixedString Name, auto Fn, size_t K>
  void def(const char* const (&params)[K], const char* doc = "") {
    def_impl<Name, Fn>(params, K, doc);
  }

 private:
  template <FixedString Name, auto Fn>
  void def_impl(const char* const* params, size_t k, const char* doc) {
    using F = Function<Name, Fn>;
    if (k != F::kParams) throw Error(PyExc_SystemError, std::string("parameter names of ") + Name.c_str());
    F::sig.init(nullptr, Name.c_str(), params, k, doc);
    if (k == 0)
      add_function(Name.c_str(), as_cfunction(&F::call_noargs), METH_NOARGS, F::sig.doc.c_str());
    else if (use_fastcall())
      add_function(Name.c_str(), as_cfunction(&F::call_fast), kMethFastcall | METH_KEYWORDS, F::sig.doc.c_str());
    else
      add_function(Name.c_str(), as_cfunction(&F::call), METH_VARARGS | METH_KEYWORDS, F::sig.doc.c_str());
  }
  void add_function(const char* name, PyCFunction fn, int flags, const char* doc);

  PyObject* m_;
};

// ---- classes -----------------------------------------------------------------------

// Collects the method table of one class and creates its type.
class ClassBuilder {
 public:
  ClassBuilder(const char* name, const char* doc, bool creatable);
  // The entry point of the running interpreter's convention (see use_fastcall).
  // `sig` holds the text signature and `doc`; a method without a docstring
  // gets make(about)'s appended (built again later when it names a class not
  // created yet).
  void add_method(const char* name, PyCFunction call, PyCFunction call_fast, Signature& sig, const char* doc,
                  DocMaker make, const void* context);
  // The docstring is make(about)'s.
  void add_property(const char* name, getter get, setter set, const char* setter_param, DocMaker make,
                    const void* context);
  void add_slot(int slot, void* fn) { slots_.push_back({slot, fn}); }
  // Creates the type ("builtins.<name>") from the collected tables.
  PyTypeObject* create(size_t basicsize, destructor dealloc, newfunc tp_new, Py_ssize_t dict_offset);

  const char* name() const { return name_; }

 private:
  const char* name_;
  std::string doc_;
  bool creatable_;
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getset_;
  struct Late {
    bool method;
    size_t index;
    std::string* owner;
    size_t prefix;
    DocMaker make;
    const void* context;
  };
  std::vector<Late> late_;
  std::vector<PyType_Slot> slots_;
};

template <class T>
class Class {
 public:
  // A class whose instances Python creates with no arguments, or (creatable
  // false) only the module does.
  Class(Module& m, const char* name, const char* doc = "", bool creatable = true)
      : module_(m), builder_(name, doc, creatable), creatable_(creatable) {
    ClassInfo<T>::name = name;
    new_sig_.init(name, "__new__", nullptr, 0, "");
  }
  Class(const Class&) = delete;
  ~Class() noexcept(false) {
    if (!finished_ && std::uncaught_exceptions() == 0) finish();
  }

  template <FixedString Name, auto Fn>
  Class& def(NoParams = {}, const char* doc = "") {
    return def_impl<Name, Fn>(nullptr, 0, doc);
  }
  template <FixedString Name, auto Fn, size_t K>
  Class& def(const char* const (&params)[K], const char* doc = "") {
    return def_impl<Name, Fn>(params, K, doc);
  }

  // get_<name>($self) and set_<name>($self, v) over a data member; `about`
  // says what it means (for the docstrings).
  template <FixedString Name, auto Member>
  Class& field(const char* about = "") {
    return pair<Name, MemberAccess<Member>, Arg<typename MemberAccess<Member>::In>>(about);
  }
  // The same for a byte-string member that is not text.
  template <FixedString Name, auto Member>
  Class& blob(const char* about = "") {
    return pair<Name, BlobAccess<Member>, PyForm<wire::Blob>>(about);
  }

  // The accessors of the fields of a wire table: for each field its
  // get_<name>($self), then its set_<name>($self, v) (the parameter is "m" for
  // a map unless the field names another). In table order; or, for a class
  // whose methods come in another order than the wire's, in the order of
  // `Names`, which must name every field that has accessors.
  template <auto Tab, FixedString... Names>
  Class& message() {
    using Tb = std::remove_cv_t<decltype(Tab)>;
    using Fields = typename Tb::Fields;
    if constexpr (sizeof...(Names) == 0) {
      [&]<size_t... I>(std::index_sequence<I...>) {
        (accessors_of<std::tuple_element_t<I, Fields>>(), ...);
      }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
    } else {
      static_assert(sizeof...(Names) == accessor_count<Fields>(),
                    "name every field that has accessors exactly once");
      (accessors_of<typename wire::FieldNamed<Tb, Names>::type>(), ...);
    }
    return *this;
  }

  // The accessors of the fields of an embedded record's table, in its order,
  // each named Prefix + the field's name and reaching the record through the
  // member Outer.
  template <auto Outer, auto Tab, FixedString Prefix>
  Class& message_of() {
    using Fields = typename std::remove_cv_t<decltype(Tab)>::Fields;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (accessors_of<typename NestedField<Outer, Prefix, std::tuple_element_t<I, Fields>>::type>(), ...);
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
    return *this;
  }

  // A Python attribute; a conversion TypeError names `setter_param`. Its
  // docstring is derived from the getter and the setter, with `about`.
  template <FixedString Name, auto Getter, auto Setter>
  Class& property(const char* setter_param, const char* about = "") {
    using P = Property<T, Getter, Setter>;
    builder_.add_property(Name.c_str(), &P::get, &P::set, setter_param, &P::doc, about);
    return *this;
  }
  // The same over a data member (MemberAccess).
  template <FixedString Name, auto Member>
  Class& member_property(const char* setter_param, const char* about = "") {
    return property<Name, &MemberAccess<Member>::get, &MemberAccess<Member>::set>(setter_param, about);
  }

  // A read-only Python attribute: assigning it raises the AttributeError the
  // interpreter gives for an attribute without a setter, deleting it
  // AttributeError "can't delete attribute" as for every property.
  template <FixedString Name, auto Getter>
  Class& readonly_property(const char* about = "") {
    using P = Property<T, Getter, nullptr>;
    builder_.add_property(Name.c_str(), &P::get, &refuse_assignment, Name.c_str(), &P::doc, about);
    return *this;
  }

  // len(obj): Fn(const T&) -> Py_ssize_t.
  template <auto Fn>
  Class& len() {
    builder_.add_slot(Py_sq_length, reinterpret_cast<void*>(&Length<T, Fn>::call));
    return *this;
  }

  // repr(obj), hash(obj) and ==/!= (see Repr, Hash and Equality).
  template <auto Fn>
  Class& repr() {
    builder_.add_slot(Py_tp_repr, reinterpret_cast<void*>(&Repr<T, Fn>::call));
    return *this;
  }
  template <auto Fn>
  Class& hash() {
    builder_.add_slot(Py_tp_hash, reinterpret_cast<void*>(&Hash<T, Fn>::call));
    return *this;
  }
  template <auto Fn>
  Class& equality() {
    builder_.add_slot(Py_tp_richcompare, reinterpret_cast<void*>(&Equality<T, Fn>::call));
    return *this;
  }

  // Gives instances a __dict__.
  Class& with_dict() {
    dict_ = true;
    return *this;
  }

  // Creates the type and adds it to the module. A type created by an earlier,
  // failed import is reused as it is.
  void finish() {
    finished_ = true;
    if (PyTypeObject* existing = ClassInfo<T>::type) {
      Py_INCREF(existing);
      module_.add(builder_.name(), reinterpret_cast<PyObject*>(existing));
      return;
    }
    Py_ssize_t dict_offset = 0;
    size_t size = sizeof(Instance<T>);
    if (dict_) {
      size = (size + alignof(PyObject*) - 1) / alignof(PyObject*) * alignof(PyObject*);
      dict_offset = static_cast<Py_ssize_t>(size);
      size += sizeof(PyObject*);
    }
    dict_offset_ = dict_offset;
    PyTypeObject* type = builder_.create(size, &dealloc, creatable_ ? &tp_new : &no_constructor, dict_offset);
    ClassInfo<T>::type = type;
    Py_INCREF(type);  // the registry's reference lives for the whole process
    module_.add(builder_.name(), reinterpret_cast<PyObject*>(type));
  }

 private:
  template <class F>
  void accessors_of() {
    static_assert(std::is_same_v<typename F::Owner, T>, "a field of another class's table");
    using A = FieldAccess<F>;
    if constexpr (F::access == wire::Access::Get || F::access == wire::Access::GetSet)
      def_impl<FixedString("get_") + F::name, &A::get>(nullptr, 0, "", &field_getter_doc, &A::kDoc);
    if constexpr (F::access == wire::Access::Set || F::access == wire::Access::GetSet) {
      const char* const params[1] = {F::param_name};
      def_impl<FixedString("set_") + F::name, &A::set>(params, 1, F::setter_doc, &field_setter_doc, &A::kDoc);
    }
  }
  // get_<Name> and set_<Name> of accessor struct A, documented from the
  // setter's parameter kind (Form::doc()) and `about`.
  template <FixedString Name, class A, class Form>
  Class& pair(const char* about) {
    def_impl<FixedString("get_") + Name, &A::get>(nullptr, 0, "", &PairDoc<Name, A, Form>::get, about);
    const char* const params[1] = {"v"};
    return def_impl<FixedString("set_") + Name, &A::set>(params, 1, "", &PairDoc<Name, A, Form>::set, about);
  }
  template <FixedString Name, class A, class Form>
  struct PairDoc {
    static std::string get(const void* about) {
      using R = std::decay_t<decltype(A::get(std::declval<const T&>()))>;
      return derived_getter_doc(Name.view(), ToPy<R>::doc(), static_cast<const char*>(about));
    }
    static std::string set(const void* about) {
      return derived_setter_doc(Name.view(), Form::doc(), static_cast<const char*>(about), "");
    }
  };
  // The docstring of a get_/set_ method derived from its C++ signature.
  template <class M>
  static std::string signature_doc(const void*) {
    return derived_doc<typename M::Params, typename M::Result>(M::kName.view(), M::sig.names);
  }
  template <class Fields>
  static constexpr size_t accessor_count() {
    return []<size_t... I>(std::index_sequence<I...>) {
      return ((std::tuple_element_t<I, Fields>::access != wire::Access::None ? size_t{1} : size_t{0}) + ... + 0);
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
  }

  // A method without a docstring gets make()'s, or, for a get_/set_ method,
  // one derived from its C++ signature.
  template <FixedString Name, auto Fn>
  Class& def_impl(const char* const* params, size_t k, const char* doc, DocMaker make = nullptr,
                  const void* context = nullptr) {
    using M = Method<T, Name, Fn>;
    if (k != M::kParams) throw Error(PyExc_SystemError, std::string("parameter names of ") + Name.c_str());
    M::sig.init(builder_.name(), Name.c_str(), params, k, doc);
    constexpr std::string_view name = Name.view();
    if constexpr (name.starts_with("get_") || name.starts_with("set_"))
      if (!*doc && !make) make = &signature_doc<M>;
    static_assert(std::is_same_v<decltype(&M::call_fast), FastCallWithKeywords>);
    builder_.add_method(Name.c_str(), as_cfunction(&M::call), as_cfunction(&M::call_fast), M::sig, doc, make,
                        context);
    return *this;
  }

  static inline Signature new_sig_;

  static int refuse_assignment(PyObject*, PyObject* value, void* closure) {
    if (!value) {
      cannot_delete_attribute_error().restore();
    } else {
      run_python([&] {
        PyErr_Format(PyExc_AttributeError, "attribute '%s' of 'builtins.%s' objects is not writable",
                     static_cast<const char*>(closure), ClassInfo<T>::name);
      });
    }
    return -1;
  }

  static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* slot = nullptr;
    if (!match_arguments(new_sig_, args, kwargs, &slot)) return nullptr;
    (void)type;  // the classes cannot be subclassed
    try {
      return ClassInfo<T>::wrap(T{});
    } catch (...) {
      return translate_current_exception();
    }
  }
  static PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
    run_python([] { PyErr_Format(PyExc_TypeError, "No constructor defined for %s", ClassInfo<T>::name); });
    return nullptr;
  }
  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (dict_offset_) {
      PyObject** dict = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + dict_offset_);
      drop_ref(std::exchange(*dict, nullptr));
    }
    ClassInfo<T>::value(self).~T();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    drop_ref(reinterpret_cast<PyObject*>(type));
  }
  static inline Py_ssize_t dict_offset_ = 0;

  Module& module_;
  ClassBuilder builder_;
  bool creatable_;
  bool dict_ = false;
  bool finished_ = false;
};

}  // namespace vdr::py
