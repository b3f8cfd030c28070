/*
 * Connects native C++ code to the Python C API. It turns C++ exceptions into Python errors,
 * converts Python objects into integers, floats, bools and byte strings, and matches call
 * arguments against a parsed signature in both the tuple/dict and vectorcall conventions.
 * Docstrings are composed from conversion texts and wrapped to a fixed width. Any docstring that
 * names a class not yet known is recorded, and resolve_late_docs rebuilds it once every class
 * exists. ClassBuilder collects method and getset entries; create() copies them into
 * process-lifetime tables, registers late docs against those tables and replaces __new__ with a
 * documented copy.
 */
#include "py/binding.h"

#include <structmember.h>

#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "protocol/codec.h"
#include "protocol/message_error.h"
#include "protocol/utf8.h"

namespace vdr::py {

// ---- errors ----------------------------------------------------------------

void Error::restore() const {
  // Decoding with "replace" turns a message holding invalid UTF-8 into text anyway. If the decode
  // itself fails, the error it raised stays set and nothing else is.
  PyObject* msg = PyUnicode_DecodeUTF8(message_.data(), static_cast<Py_ssize_t>(message_.size()), "replace");
  if (!msg) return;
  run_python(PyErr_SetObject, type_, msg);
  drop_ref(msg);
}

namespace {

// Setting an error may build the exception object.
void set_error(PyObject* type, const char* text) noexcept { run_python(PyErr_SetString, type, text); }

}  // namespace

// Classifies the in-flight exception by rethrowing it, so it must be called inside a catch
// handler. Every branch leaves a Python error set, and the nullptr result is what a C entry point
// hands back to the interpreter.
PyObject* translate_current_exception() {
  if (!std::current_exception()) throw;  // foreign: not ours to translate
  try {
    throw;
  } catch (const ErrorAlreadySet&) {
    // ErrorAlreadySet promises the indicator already holds an error. If it does not, a SystemError
    // is set so the nullptr return never comes without an exception.
    if (!PyErr_Occurred()) set_error(PyExc_SystemError, "error return without exception set");
  } catch (const Error& e) {
    e.restore();
  } catch (const MessageError& e) {
    // MessageError is rebuilt as an Error, so its text takes the same UTF-8-replacing restore
    // path.
    exception_from_string(e.text()).restore();
  } catch (const std::bad_alloc&) {
    run_python(PyErr_NoMemory);
  } catch (const std::length_error& e) {
    // length_error, overflow_error and out_of_range all derive from std::exception. They must be
    // caught before the generic branch below, which turns every remaining std::exception into
    // RuntimeError.
    set_error(PyExc_MemoryError, e.what());
  } catch (const std::overflow_error& e) {
    set_error(PyExc_OverflowError, e.what());
  } catch (const std::out_of_range& e) {
    set_error(PyExc_IndexError, e.what());
  } catch (const std::exception& e) {
    set_error(PyExc_RuntimeError, e.what());
  } catch (...) {
    set_error(PyExc_RuntimeError, "unknown native exception");
  }
  return nullptr;
}

namespace {

// The text of a str object (for messages).
std::string str_text(PyObject* s) {
  // When encoding fails (a str holding lone surrogates, for instance), the error is cleared and
  // "?" is used, so building a message never raises in turn.
  Ref b(PyUnicode_AsUTF8String(s));
  if (!b) {
    run_python(PyErr_Clear);
    return "?";
  }
  // The bytes are copied into the std::string before b drops its reference.
  return PyBytes_AsString(b.get());
}

}  // namespace

// Translates the current exception into a Python error. Only when that error is a TypeError is it
// rebuilt with a prefix, keeping the original cause; every other error passes unchanged. For name
// "v", "'str' object cannot be converted to 'PyBytes'" becomes "argument 'v': 'str' object cannot
// be converted to 'PyBytes'". The function always ends by throwing ErrorAlreadySet.
void rethrow_as_argument_error(const char* name) {
  translate_current_exception();
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalizing makes value a real exception instance, so str() and its cause can be read from
    // it.
    run_python(PyErr_NormalizeException, &type, &value, &tb);
    Ref t(type), v(value), trace(tb);
    std::string msg = std::string("argument '") + name + "': ";
    if (v) {
      Ref s(run_python(PyObject_Str, v.get()));
      if (s)
        msg += str_text(s.get());
      else
        run_python(PyErr_Clear);
    }
    // Only the cause carries over. The old traceback, held in trace, is released along with the
    // old exception.
    Ref cause(v ? PyException_GetCause(v.get()) : nullptr);
    Ref text(PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "replace"));
    Ref exc(text ? run_python([&] { return PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr); })
                 : nullptr);
    // If building the new exception failed, the error from that failure is the one left set.
    if (exc) {
      // release() hands the reference over, because PyException_SetCause steals it.
      if (cause) PyException_SetCause(exc.get(), cause.release());
      run_python(PyErr_SetObject, PyExc_TypeError, exc.get());
    }
  }
  throw ErrorAlreadySet{};
}

// ---- text ------------------------------------------------------------------

void check_utf8_text(std::string_view bytes) {
  // utf8_check runs only after utf8_valid has said no, so its result is dereferenced as the
  // description of the error.
  if (!utf8_valid(bytes)) throw exception_from_string("invalid utf-8: " + utf8_check(bytes)->text());
}

std::string bytes_to_utf8_string(std::string_view bytes) {
  check_utf8_text(bytes);
  return std::string(bytes);
}

// The first invalid item raises and ends the loop. The partly filled out is dropped with the
// exception.
std::vector<std::string> collect_str_list(const std::vector<ByteVec>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const ByteVec& item : items) out.push_back(bytes_to_utf8_string(item.data));
  return out;
}

// pos must be strictly below len. For example, pos 4 in a field of length 4 raises "Invalid field
// length 4 (pos 4)".
void check_field_pos(size_t len, uint64_t pos) {
  if (pos >= len)
    throw exception_from_string("Invalid field length " + std::to_string(len) + " (pos " + std::to_string(pos) +
                                ")");
}

// ---- derived docstrings ----------------------------------------------------------

std::string int_form(bool is_signed, int bits) {
  static const char* const kSigned[] = {
      "int, 8-bit signed (-2**7 to 2**7 - 1)", "int, 16-bit signed (-2**15 to 2**15 - 1)",
      "int, 32-bit signed (-2**31 to 2**31 - 1)", "int, 64-bit signed (-2**63 to 2**63 - 1)"};
  static const char* const kUnsigned[] = {
      "int, 8-bit unsigned (0 to 2**8 - 1)", "int, 16-bit unsigned (0 to 2**16 - 1)",
      "int, 32-bit unsigned (0 to 2**32 - 1)", "int, 64-bit unsigned (0 to 2**64 - 1)"};
  // Any bit count other than 8, 16 or 32 selects the 64-bit text. For example, bits 32 selects
  // index 2.
  const int i = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3;
  return is_signed ? kSigned[i] : kUnsigned[i];
}

namespace {

// Set by class_name_or_record when a name is not yet known, then read and reset by
// take_unresolved_class_name. Doc builders clear it before calling a maker and read it afterwards.
bool unresolved_name = false;

// A docstring to build again when every class exists, and where the type
// reads it from.
struct LateDoc {
  // The address the type reads its docstring pointer from. resolve_late_docs rewrites it after
  // rebuilding owner.
  const char** slot;
  std::string* owner;
  // How many leading characters of owner to keep, such as a method's signature header; only the
  // text after them is rebuilt.
  size_t prefix;
  DocMaker make;
  const void* context;
};
std::vector<LateDoc>& late_docs() {
  // Being a function-local static, the list exists before the first registration, whatever the
  // initialization order of other files.
  static std::vector<LateDoc> docs;
  return docs;
}

}  // namespace

// A null or empty name gives "a record" and flags the docstring being built for a rebuild later.
const char* class_name_or_record(const char* name) {
  if (name && *name) return name;
  unresolved_name = true;
  return "a record";
}

bool take_unresolved_class_name() { return std::exchange(unresolved_name, false); }

void resolve_late_docs() {
  for (LateDoc& d : late_docs()) {
    // Truncating to the prefix drops the text of the first pass before the rebuilt text is
    // appended.
    d.owner->resize(d.prefix);
    *d.owner += d.make(d.context);
    *d.slot = d.owner->c_str();
  }
  // Clearing the list makes a second call do nothing.
  late_docs().clear();
}

namespace {
constexpr size_t kDocWidth = 88;
// A line written by hand up to this wide is left as it is: wrapping it at
// kDocWidth would leave a word or two on a line of their own.
constexpr size_t kDocSlack = 92;
}  // namespace

std::string wrap_paragraphs(std::string out) {
  // Greedy, in place and a line at a time: in a line wider than kDocSlack,
  // the last space that leaves a line of at most kDocWidth columns becomes a
  // line break (a longer word stays whole and breaks after it).
  const std::string_view view(out);
  size_t start = 0;
  // Only a remainder longer than kDocSlack is examined. A newline within its first 93 characters
  // means the current line fits, so scanning moves past it. A hand-written line of 90 columns is
  // therefore left whole.
  while (out.size() - start > kDocSlack) {
    const size_t nl = view.substr(start, kDocSlack + 1).find('\n');
    if (nl != std::string_view::npos) {
      start += nl + 1;
      continue;
    }
    // The space at position start + 88 is the farthest allowed: turning it into a newline leaves
    // exactly 88 columns. A space found before start belongs to an earlier line and is rejected
    // below.
    size_t cut = view.rfind(' ', start + kDocWidth);
    if (cut == std::string_view::npos || cut < start) {
      // No usable space lies within the width, so the break falls at the first space or newline
      // after column 88. A word with neither after it ends the wrapping.
      cut = view.find_first_of(" \n", start + kDocWidth);
      if (cut == std::string_view::npos) break;
    }
    // The replacement keeps the string's length, so view, which points into out, stays valid.
    out[cut] = '\n';
    start = cut + 1;
  }
  return out;
}

// Joins the chosen texts in flag order as "Raises A; B; C.". For example, kRefusesType |
// kRefusesUtf8 gives "Raises TypeError for a value of another type; Exception ... for bytes that
// are not UTF-8." No flags and an empty refused give "".
std::string refusal_sentence(unsigned flags, std::string_view refused) {
  std::string out;
  auto part = [&](std::string_view text) {
    out += out.empty() ? "Raises " : "; ";
    out += text;
  };
  if (flags & kRefusesType) part("TypeError for a value of another type");
  if (flags & kRefusesRange)
    part("OverflowError \"out of range integral type conversion attempted\" for an int out of range");
  if (flags & kRefusesRange64) part("OverflowError for an int out of the 64-bit range");
  if (flags & kRefusesUtf8) part("Exception \"invalid utf-8: ...\" for bytes that are not UTF-8");
  if (!refused.empty()) part(refused);
  if (!out.empty()) out += '.';
  return out;
}

namespace {

std::string with_about(std::string text, std::string_view about) {
  if (!about.empty()) (text += ' ') += about;
  return text;
}

// "<verb> <what>: <form>. <about>", room reserved for what follows.
std::string lead(std::string_view verb, std::string_view what, std::string_view form, std::string_view about) {
  std::string text;
  text.reserve(320);
  ((((text += verb) += what) += ": ") += form) += '.';
  return with_about(std::move(text), about);
}

}  // namespace

std::string derived_getter_doc(std::string_view what, std::string_view form, std::string_view about) {
  return wrap_paragraphs(lead("Returns ", what, form, about));
}

std::string derived_setter_doc(std::string_view what, const KindDoc& form, std::string_view about,
                               std::string_view refused) {
  std::string text = lead("Sets ", what, form.form, about);
  const std::string raises = refusal_sentence(form.refusals, refused);
  if (!raises.empty()) ((text += "\n\n") += raises) += " The old value stays when this raises.";
  return wrap_paragraphs(std::move(text));
}

std::string field_getter_doc(const void* field_doc) {
  const auto& f = *static_cast<const FieldDoc*>(field_doc);
  return derived_getter_doc(f.name, f.result(), f.about);
}

std::string field_setter_doc(const void* field_doc) {
  const auto& f = *static_cast<const FieldDoc*>(field_doc);
  return derived_setter_doc(f.name, f.form(), f.about, f.refuses);
}

std::string property_doc(std::string_view result, const KindDoc* form, std::string_view about) {
  // Without a setter form the property is described as read-only, and no Raises sentence is added.
  if (!form) return wrap_paragraphs(with_about(std::string(result) + ", read-only.", about));
  std::string text = with_about(std::string(result) + ".", about);
  if (form->form != result) text += "\n\nTakes " + form->form + ".";
  const std::string raises = refusal_sentence(form->refusals, "");
  if (!raises.empty())  // "Raises ..." -> "Assigning raises ..."
    text += "\n\nAssigning r" + raises.substr(1) + " The old value stays when this raises.";
  return wrap_paragraphs(std::move(text));
}

std::string method_doc(std::string_view what, const std::string* result, const std::vector<std::string>& names,
                       const std::vector<KindDoc>& params) {
  // A result selects the "Returns what: result." form; a null result selects the setter-style
  // "Sets what.".
  std::string text = result ? "Returns " + std::string(what) + ": " + *result + "." : "Sets " + std::string(what) + ".";
  unsigned flags = 0;
  // Names and parameter forms are paired up to the shorter list. The refusals of every parameter
  // are OR-ed into one shared Raises sentence.
  for (size_t i = 0; i < params.size() && i < names.size(); ++i) {
    text += (i ? " " : "\n\nTakes ") + names[i] + ": " + params[i].form + (i + 1 < params.size() ? ";" : ".");
    flags |= params[i].refusals;
  }
  const std::string raises = refusal_sentence(flags, "");
  if (!raises.empty()) text += "\n\n" + raises + " Nothing changes when a conversion raises.";
  return wrap_paragraphs(text);
}

// ---- conversions -------------------------------------------------------------

std::string type_name_of(PyObject* obj) {
  // Reads the type's __qualname__. A missing or non-str value gives "?" with the error cleared, so
  // the message built from it never fails.
  Ref name(run_python(PyObject_GetAttrString, reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
  if (!name || !PyUnicode_Check(name.get())) {
    run_python(PyErr_Clear);
    return "?";
  }
  return str_text(name.get());
}

void throw_cannot_convert(PyObject* obj, const char* target) {
  throw Error(PyExc_TypeError, "'" + type_name_of(obj) + "' object cannot be converted to '" + target + "'");
}

namespace {

// Where `long` has 64 bits its converters are the faster ones for ints of
// more than one digit (a digit loop rather than the byte-array path of the
// long-long converters). A value they refuse goes through the long-long
// converter again, so the error raised is that converter's own.
int64_t as_i64(PyObject* o) {
  // On a failure PyLong_AsLong returns -1 with an error set. A genuine -1 comes with no error, so
  // it returns directly.
  if constexpr (sizeof(long) == 8) {
    const long v = PyLong_AsLong(o);
    // An int such as 2**63 fails here; the error is cleared, and PyLong_AsLongLong then sets its
    // own OverflowError.
    if (v != -1 || !PyErr_Occurred()) return v;
    run_python(PyErr_Clear);
  }
  return PyLong_AsLongLong(o);
}
uint64_t as_u64(PyObject* o) {
  if constexpr (sizeof(unsigned long) == 8) {
    const unsigned long v = PyLong_AsUnsignedLong(o);
    // Same pattern for the unsigned converters. A negative int fails both, and the second one's
    // error is the one kept.
    if (v != static_cast<unsigned long>(-1) || !PyErr_Occurred()) return v;
    run_python(PyErr_Clear);
  }
  return PyLong_AsUnsignedLongLong(o);
}

}  // namespace

namespace {

// The value of an object that is not an int, through its __index__: out of
// line, so that the path of an int keeps a frame of its own size.
template <class R, R (*As)(PyObject*)>
[[gnu::noinline]] R through_index(PyObject* obj) {
  // check throws if __index__ fails. index keeps the resulting int alive while it is converted.
  Ref index(check(run_python(PyNumber_Index, obj)));
  return As(index.get());
}

}  // namespace

int64_t load_i64(PyObject* obj) {
  // Exact ints and int subclasses go straight to the converter. Any other object is converted
  // through its __index__, so a float raises TypeError.
  const int64_t v = Py_IS_TYPE(obj, &PyLong_Type) || PyLong_Check(obj) ? as_i64(obj)
                                                                        : through_index<int64_t, as_i64>(obj);
  // -1 together with a set error is the C API's failure signal. It becomes ErrorAlreadySet so the
  // error stays in the indicator.
  if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return v;
}

uint64_t load_u64(PyObject* obj) {
  const uint64_t v = Py_IS_TYPE(obj, &PyLong_Type) || PyLong_Check(obj) ? as_u64(obj)
                                                                         : through_index<uint64_t, as_u64>(obj);
  if (v == static_cast<uint64_t>(-1) && PyErr_Occurred()) throw ErrorAlreadySet{};
  return v;
}

double load_f64(PyObject* obj) {
  // PyFloat_AsDouble also accepts objects that define __float__. The failure test mirrors
  // load_i64.
  double v = run_python(PyFloat_AsDouble, obj);
  if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return v;
}

namespace {

// NumPy's boolean scalar: a type named "bool_" or "bool" in module "numpy".
bool is_numpy_bool(PyObject* obj) {
  // The type is matched by its module and name, so numpy is never imported here.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  Ref module(run_python(PyObject_GetAttrString, type, "__module__"));
  Ref name(module ? run_python(PyObject_GetAttrString, type, "__name__") : nullptr);
  if (!module || !name) {
    run_python(PyErr_Clear);
    return false;
  }
  return PyUnicode_Check(module.get()) && PyUnicode_Check(name.get()) &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

}  // namespace

bool load_bool(PyObject* obj) {
  // Only the two singletons and NumPy's bool scalar are accepted. An int such as 1, or any other
  // object with a truth value, is refused.
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (is_numpy_bool(obj)) {
    if (!run_python(PyObject_HasAttrString, reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__bool__"))
      throw Error(PyExc_TypeError,
                  "object of type '" + type_name_of(obj) + "' does not define a '__bool__' conversion");
    // A negative result means __bool__ raised, and that error is kept.
    int truth = run_python(PyObject_IsTrue, obj);
    if (truth < 0) throw ErrorAlreadySet{};
    return truth != 0;
  }
  throw_cannot_convert(obj, "PyBool");
}

// The view borrows obj's buffer, so it is valid only as long as obj lives.
std::string_view load_bytes(PyObject* obj) {
  if (!PyBytes_Check(obj)) throw_cannot_convert(obj, "PyBytes");
  char* data;
  Py_ssize_t len;
  if (PyBytes_AsStringAndSize(obj, &data, &len) < 0) throw ErrorAlreadySet{};
  return {data, static_cast<size_t>(len)};
}

void check_list_arg(PyObject* obj) {
  // Exact lists and tuples pass at once. str is refused by name because it is itself a sequence;
  // bytes, bytearray and other sequences pass.
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return;
  if (PyUnicode_Check(obj)) throw type_error_from_static_str("Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj)) throw_cannot_convert(obj, "Sequence");
}

// Returns the index of the first name equal to key, or -1. bytes keys are compared byte for byte,
// other keys as str against the ASCII names.
int match_text_key(PyObject* key, const char* const* names, size_t n) {
  if (PyBytes_Check(key)) {
    const std::string_view v = load_bytes(key);
    for (size_t i = 0; i < n; ++i)
      if (v == names[i]) return static_cast<int>(i);
    return -1;
  }
  for (size_t i = 0; i < n; ++i)
    if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) return static_cast<int>(i);
  return -1;
}

size_t sequence_size_hint(PyObject* seq) {
  // A length that cannot be read gives 0. The value is only a reserve hint: items are still read
  // one by one, and the cap of 2**20 limits what a huge reported length can reserve.
  Py_ssize_t n = run_python(PySequence_Size, seq);
  if (n < 0) {
    run_python(PyErr_Clear);
    return 0;
  }
  return std::min<size_t>(static_cast<size_t>(n), size_t{1} << 20);
}

namespace {

// Copies a byte string's bytes: flattened, so that the copy is inlined here
// whatever the inliner decides for the rest of this file (a call of the
// string's general replace costs a byte list's conversion about a sixth).
[[gnu::flatten]] void assign_bytes(std::string& out, std::string_view bytes) { out.assign(bytes); }

}  // namespace

// bytes and bytearray are copied whole. Any other accepted sequence converts each item through
// Arg<uint8_t>, so [1, 2, 255] gives three bytes while 256 or -1 raise. A raising item leaves out
// holding the items before it.
void load_byte_vec(PyObject* obj, std::string& out) {
  if (PyBytes_Check(obj)) {
    assign_bytes(out, load_bytes(obj));
    return;
  }
  if (PyByteArray_Check(obj)) {
    out.assign(PyByteArray_AsString(obj), static_cast<size_t>(PyByteArray_Size(obj)));
    return;
  }
  check_list_arg(obj);
  out.clear();
  out.reserve(sequence_size_hint(obj));
  for_each_item(obj, [&](PyObject* item) {
    Arg<uint8_t> a;
    a.load(item);
    out.push_back(static_cast<char>(a.get()));
  });
}

// ---- signatures and matching ---------------------------------------------------

void Signature::init(const char* cls, const char* name, const char* const* params, size_t n, const char* doc_text) {
  // A parameter written "name=default" and every one after it count as optional. For example,
  // {"a", "b=1", "c"} gives required 1 and the header "f($self, a, b=1, c)", which is the
  // text-signature form help() reads.
  full_name = cls ? std::string(cls) + "." + name + "()" : std::string(name) + "()";
  names.clear();
  interned.clear();
  required = 0;
  bool seen_default = false;
  doc = std::string(name) + (cls ? "($self" : "(");
  for (size_t i = 0; i < n; ++i) {
    const char* p = params[i];
    const char* eq = std::strchr(p, '=');
    std::string pname = eq ? std::string(p, eq) : std::string(p);
    if (eq)
      seen_default = true;
    else if (!seen_default)
      ++required;
    if (cls || i > 0) doc += ", ";
    doc += p;
    // Interned names let find_parameter match a keyword by pointer before comparing text.
    PyObject* s = PyUnicode_InternFromString(pname.c_str());
    if (!s) throw ErrorAlreadySet{};
    interned.push_back(s);  // lives for the whole process
    names.push_back(std::move(pname));
  }
  doc += ")\n--\n\n";
  doc += wrap_paragraphs(doc_text);  // readable in help(): no line much over 88 columns
}

namespace {

[[noreturn]] void raise_type_error(const std::string& msg) { throw Error(PyExc_TypeError, msg); }

// Tries pointer identity first, a cheap hit when the key is the interned object itself, then
// compares text. A non-str key gives -1.
int find_parameter(const Signature& sig, PyObject* key) {
  const size_t n = sig.interned.size();
  for (size_t i = 0; i < n; ++i)
    if (sig.interned[i] == key) return static_cast<int>(i);
  if (!PyUnicode_Check(key)) return -1;
  for (size_t i = 0; i < n; ++i)
    if (PyUnicode_CompareWithASCIIString(key, sig.names[i].c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// The arguments of one call in either convention: positional ones from a
// tuple or a vector, keyword ones from a dict or from a names tuple whose
// values follow the positional ones in the vector.
struct CallArgs {
  PyObject* tuple = nullptr;
  PyObject* const* vec = nullptr;
  size_t nargs = 0;
  PyObject* kwargs = nullptr;
  PyObject* kwnames = nullptr;

  // PyTuple_GetItem returns a borrowed reference, so slots hold borrowed pointers that stay valid
  // for the call.
  PyObject* positional(size_t i) const {
    return vec ? vec[i] : PyTuple_GetItem(tuple, static_cast<Py_ssize_t>(i));
  }
  // Calls f(key, value) for each keyword argument, in the caller's order.
  template <class F>
  void each_keyword(F&& f) const {
    if (kwnames) {
      const Py_ssize_t k = PyTuple_Size(kwnames);
      // In the vectorcall convention the keyword values sit in the same array, right after the
      // nargs positional ones.
      for (Py_ssize_t i = 0; i < k; ++i) f(PyTuple_GetItem(kwnames, i), vec[nargs + static_cast<size_t>(i)]);
    } else if (kwargs) {
      Py_ssize_t pos = 0;
      PyObject *key, *value;
      while (PyDict_Next(kwargs, &pos, &key, &value)) f(key, value);
    }
  }
};

// Missing parameters are detected through null slots, so the caller must pass slots cleared to
// nullptr. Optional parameters left unset stay null.
void match_or_throw(const Signature& sig, const CallArgs& call, PyObject** slots) {
  const size_t n = sig.names.size();
  const size_t nargs = call.nargs;
  if (nargs > n) {
    const char* was = nargs == 1 ? "was" : "were";
    // For example, with n 2, required 1 and 3 given, the message is "X.f() takes from 1 to 2
    // positional arguments but 3 were given".
    if (sig.required != n)
      raise_type_error(sig.full_name + " takes from " + std::to_string(sig.required) + " to " + std::to_string(n) +
                       " positional arguments but " + std::to_string(nargs) + " " + was + " given");
    raise_type_error(sig.full_name + " takes " + std::to_string(n) + " positional arguments but " +
                     std::to_string(nargs) + " " + was + " given");
  }
  for (size_t i = 0; i < nargs; ++i) slots[i] = call.positional(i);
  call.each_keyword([&](PyObject* key, PyObject* value) {
    int j = find_parameter(sig, key);
    if (j < 0) raise_type_error(sig.full_name + " got an unexpected keyword argument '" + str_text(key) + "'");
    // A keyword naming a parameter already filled by position raises instead of overwriting it.
    if (static_cast<size_t>(j) < nargs)
      raise_type_error(sig.full_name + " got multiple values for argument '" + sig.names[j] + "'");
    slots[j] = value;
  });
  // With at least the required count given by position, every required slot is filled.
  if (nargs >= sig.required) return;  // nothing can be missing
  std::vector<const std::string*> missing;
  for (size_t i = nargs; i < sig.required; ++i)
    if (!slots[i]) missing.push_back(&sig.names[i]);
  if (!missing.empty()) {
    std::string msg = sig.full_name + " missing " + std::to_string(missing.size()) + " required positional " +
                      (missing.size() == 1 ? "argument" : "arguments") + ": ";
    // Three missing names read "'a', 'b', and 'c'", and two read "'a' and 'b'".
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i != 0) {
        if (missing.size() > 2) msg += ',';
        msg += i + 1 == missing.size() ? " and " : " ";
      }
      msg += "'" + *missing[i] + "'";
    }
    raise_type_error(msg);
  }
}

}  // namespace

// Tuple/dict convention. On a mismatch the Python error is set and false is returned.
bool match_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots) {
  try {
    CallArgs call;
    call.tuple = args;
    call.nargs = args ? static_cast<size_t>(PyTuple_Size(args)) : 0;
    call.kwargs = kwargs;
    match_or_throw(sig, call, slots);
    return true;
  } catch (...) {
    translate_current_exception();
    return false;
  }
}

bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** slots) {
  // The common call: every parameter given by position.
  if (!kwnames && static_cast<size_t>(nargs) == sig.names.size()) {
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    return true;
  }
  try {
    CallArgs call;
    call.vec = args;
    call.nargs = static_cast<size_t>(nargs);
    // An empty kwnames tuple is treated as no keywords at all.
    call.kwnames = kwnames && PyTuple_Size(kwnames) > 0 ? kwnames : nullptr;
    match_or_throw(sig, call, slots);
    return true;
  } catch (...) {
    translate_current_exception();
    return false;
  }
}

bool use_fastcall() {
  // Computed once per process. Any failure to read sys.hexversion selects the tuple/dict
  // convention.
  static const bool yes = [] {
    // sys.hexversion: Py_Version is not part of the 3.9 limited API.
    PyObject* v = PySys_GetObject("hexversion");  // borrowed
    if (!v) return false;
    const long hex = PyLong_AsLong(v);
    if (hex == -1 && PyErr_Occurred()) {
      run_python(PyErr_Clear);
      return false;
    }
    return hex >= 0x030A0000;
  }();
  return yes;
}

// ---- module --------------------------------------------------------------------------

void Module::add(const char* name, PyObject* obj) {
  // owned takes the reference before anything can throw, so obj is released on every path,
  // including a null obj caught by check.
  Ref owned(obj);
  check(obj);
  Ref all(run_python(PyObject_GetAttrString, m_, "__all__"));
  // A module without __all__ gets an empty list first. The name is appended to it before the
  // attribute is set.
  if (!all) {
    run_python(PyErr_Clear);
    all = Ref(check(run_python(PyList_New, 0)));
    if (run_python(PyObject_SetAttrString, m_, "__all__", all.get()) < 0) throw ErrorAlreadySet{};
  }
  Ref pyname(check(PyUnicode_FromString(name)));
  if (PyList_Append(all.get(), pyname.get()) < 0) throw ErrorAlreadySet{};
  if (run_python(PyObject_SetAttr, m_, pyname.get(), obj) < 0) throw ErrorAlreadySet{};
}

void Module::add_function(const char* name, PyCFunction fn, int flags, const char* doc) {
  // Method definitions live for the whole process.
  auto* def = new PyMethodDef{name, fn, flags, doc};
  // Passing the module's name makes it the new function's __module__.
  Ref modname(check(PyModule_GetNameObject(m_)));
  add(name, run_python(PyCFunction_NewEx, def, m_, modname.get()));
}

// ---- classes --------------------------------------------------------------------------

ClassBuilder::ClassBuilder(const char* name, const char* doc, bool creatable) : name_(name), creatable_(creatable) {
  // A creatable class gets a "Name()" signature line in front of its wrapped text.
  doc_ = (creatable ? std::string(name) + "()\n--\n\n" : std::string()) + wrap_paragraphs(doc);
}

void ClassBuilder::add_method(const char* name, PyCFunction call, PyCFunction call_fast, Signature& sig,
                              const char* doc, DocMaker make, const void* context) {
  // Generated text is used only when no explicit doc was given. It is appended after the
  // signature, and prefix marks where it starts so that a late rebuild replaces only that part.
  if (!*doc && make) {
    const size_t prefix = sig.doc.size();
    take_unresolved_class_name();
    sig.doc += make(context);
    if (take_unresolved_class_name()) late_.push_back({true, methods_.size(), &sig.doc, prefix, make, context});
  }
  // The entry stores sig.doc.c_str(), so sig must outlive the type and keep that buffer until
  // resolve_late_docs rewrites the pointer.
  if (use_fastcall())
    methods_.push_back({name, call_fast, kMethFastcall | METH_KEYWORDS, sig.doc.c_str()});
  else
    methods_.push_back({name, call, METH_VARARGS | METH_KEYWORDS, sig.doc.c_str()});
}

void ClassBuilder::add_property(const char* name, getter get, setter set, const char* setter_param, DocMaker make,
                                const void* context) {
  take_unresolved_class_name();
  // Allocating the text on the heap keeps its pointer valid while getset_ grows.
  auto* text = new std::string(make(context));  // lives for the whole process
  if (take_unresolved_class_name()) late_.push_back({false, getset_.size(), text, 0, make, context});
  getset_.push_back({name, get, set, text->c_str(), const_cast<char*>(setter_param)});
}

namespace {

// `__dict__` of an instance with a dict slot at the offset in `closure`
// (PyObject_GenericGetDict is not in the 3.9 limited API).
PyObject* instance_dict_get(PyObject* self, void* closure) {
  // closure carries the byte offset of the instance's dict pointer. The dict is created on first
  // access, and a new reference is returned.
  PyObject** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + reinterpret_cast<Py_ssize_t>(closure));
  if (!*slot && !(*slot = run_python(PyDict_New))) return nullptr;
  Py_INCREF(*slot);
  return *slot;
}

int instance_dict_set(PyObject* self, PyObject* value, void* closure) {
  // A null value means the attribute is being deleted.
  if (!value) {
    set_error(PyExc_TypeError, "cannot delete __dict__");
    return -1;
  }
  if (!PyDict_Check(value)) {
    const std::string text = "__dict__ must be set to a dictionary, not a '" + type_name_of(value) + "'";
    set_error(PyExc_TypeError, text.c_str());
    return -1;
  }
  PyObject** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + reinterpret_cast<Py_ssize_t>(closure));
  // The new dict gains a reference before the old one is dropped, so assigning an instance its own
  // dict keeps that dict alive.
  Py_INCREF(value);
  PyObject* old = *slot;
  *slot = value;
  drop_ref(old);
  return 0;
}

// The interpreter gives every type the same __new__ text ("Create and return a
// new object"). It is replaced by an entry of the same C function, flags and
// type (so creating instances works as before, and the interpreter keeps the
// type's own tp_new), whose text says what this class's constructor does.
void document_new(PyObject* type, const char* name, bool creatable) {
  Ref old(check(run_python(PyObject_GetAttrString, type, "__new__")));
  // Only a C function __new__ is re-documented; anything else is left as it is.
  if (!PyCFunction_Check(old.get())) return;
  const std::string text =
      creatable ? std::string("Creates a new ") + name + ". It takes no arguments: any raises TypeError."
                 : std::string("Raises TypeError \"No constructor defined for ") + name +
                       "\": instances come only from the module's own functions and methods.";
  auto* doc = new std::string("__new__(type, /)\n--\n\n" + wrap_paragraphs(text));  // lives for the whole process
  auto* def = new PyMethodDef{"__new__", PyCFunction_GetFunction(old.get()), PyCFunction_GetFlags(old.get()),
                              doc->c_str()};
  Ref documented(check(run_python(PyCFunction_NewEx, def, type, nullptr)));
  if (run_python(PyObject_SetAttrString, type, "__new__", documented.get()) < 0) throw ErrorAlreadySet{};
}

}  // namespace

PyTypeObject* ClassBuilder::create(size_t basicsize, destructor dealloc, newfunc tp_new, Py_ssize_t dict_offset) {
  // A nonzero dict_offset means instances carry a dict pointer at that offset. It is exposed both
  // through a __dict__ getset and through the __dictoffset__ member read by PyType_FromSpec.
  if (dict_offset)
    getset_.push_back({"__dict__", &instance_dict_get, &instance_dict_set, nullptr,
                       reinterpret_cast<void*>(dict_offset)});
  // Everything the type refers to lives for the whole process.
  auto* methods = new PyMethodDef[methods_.size() + 1]();
  std::copy(methods_.begin(), methods_.end(), methods);
  auto* getset = new PyGetSetDef[getset_.size() + 1]();
  std::copy(getset_.begin(), getset_.end(), getset);
  auto* members = new PyMemberDef[2]();
  // The part of the name before the last dot becomes the type's __module__, so the class reports
  // "builtins".
  auto* qualified = new std::string(std::string("builtins.") + name_);

  std::vector<PyType_Slot> slots = {
      {Py_tp_doc, const_cast<char*>(doc_.c_str())},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_new, reinterpret_cast<void*>(tp_new)},
      {Py_tp_methods, methods},
  };
  if (!getset_.empty()) slots.push_back({Py_tp_getset, getset});
  // Slots collected on the builder come after the standard ones.
  slots.insert(slots.end(), slots_.begin(), slots_.end());
  if (dict_offset) {
    members[0] = PyMemberDef{"__dictoffset__", T_PYSSIZET, dict_offset, READONLY, nullptr};
    slots.push_back({Py_tp_members, members});
  }
  slots.push_back({0, nullptr});
  // Late docs are registered against the copied tables, because those are what the type reads. The
  // indices recorded against methods_ and getset_ stay valid there since the copies keep the same
  // order.
  for (Late& l : late_) {
    const char** slot = l.method ? &methods[l.index].ml_doc : const_cast<const char**>(&getset[l.index].doc);
    late_docs().push_back({slot, l.owner, l.prefix, l.make, l.context});
  }
  // Py_TPFLAGS_DEFAULT without Py_TPFLAGS_BASETYPE, so Python code cannot subclass these types.
  PyType_Spec spec{qualified->c_str(), static_cast<int>(basicsize), 0, Py_TPFLAGS_DEFAULT, slots.data()};
  Ref type(check(run_python(PyType_FromSpec, &spec)));
  document_new(type.get(), name_, creatable_);
  // release() hands the type's reference over to the caller.
  return reinterpret_cast<PyTypeObject*>(type.release());
}

}  // namespace vdr::py
