// StructValue: the record, with its header accessors, container operations
// and the eight typed field get/set pairs.
#include "protocol/struct_value.h"

#include <stdexcept>

#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

// Binds the StructValue record to Python as a class. Header accessors convert between the
// Python-side ints and the unsigned header fields, and the container operations act on the fields
// vector. Eight get/set pairs reach slots of the FieldValue variant by alternative index.
// get_field and set_field share one order: check_field_pos runs first, so a bad pos raises before
// a slot is read or any argument text is converted. The typed pairs' docstrings are built at
// registration from kKindWord, so a docstring's kind word matches the one in the kind-mismatch
// error.
constexpr const char* kDoc =
    "A platform record: the header accessors (meta id, namespace, time tag, granularity, market,\n"
    "stock code), the container operations size, reset, resize, copy and is_empty, and the typed\n"
    "field get/set pairs for int, double, string, int64 and their vectors.\n\n"
    "Created with no arguments (no fields); resize(sz) gives it sz empty fields, which the typed\n"
    "set_ methods fill by position.";

// The kind words of "field {} is not {} (is {})", by FieldValue index.
constexpr const char* kKindWord[] = {"", "int", "double", "string", "int32_vector",
                                     "double_vector", "string_vector", "int64", "int64_vector"};

// The payload type of alternative K of FieldValue; alternative 0 is the empty slot that is_empty
// tests, so the typed pairs use K from 1 to 8.
template <size_t K>
using Payload = std::variant_alternative_t<K, FieldValue>;

// Returns a reference into the slot and leaves the conversion to Python to the binding. Example:
// after resize(3) and set_double(1, 2.5), get_int(1) passes the position check (1 < 3), but the
// slot's index is 2, not 1, so it raises "field 1 is not int (is ...)" with the name from kind_of.
template <size_t K>
const Payload<K>& get_field(const StructValue& s, uint64_t pos) {
  check_field_pos(s.fields.size(), pos);
  const FieldValue& f = s.fields[pos];
  // An empty slot (index 0) fails this test for every K, so reading an unset slot raises instead
  // of returning a default.
  if (f.index() != K)
    throw exception_from_string("field " + std::to_string(pos) + " is not " + kKindWord[K] + " (is " +
                                kind_name(kind_of(f)) + ")");
  return std::get<K>(f);
}

// The stored form of a setter's argument: text is checked as UTF-8 only after
// the position is known to be valid.
inline std::string stored(Bytes v) { return bytes_to_utf8_string(v); }
// For string vectors each element goes through collect_str_list. On a tie the non-template
// overloads win over the forwarding template, so only numbers and numeric vectors pass through
// unchanged.
inline std::vector<std::string> stored(std::vector<ByteVec>&& v) { return collect_str_list(v); }
template <class V>
inline V&& stored(V&& v) {
  return std::forward<V>(v);
}

// The new FieldValue is fully built before it is assigned, so a failed UTF-8 check in stored
// leaves the slot's old value in place, as the setter docstrings promise.
template <size_t K, class In>
void set_field(StructValue& s, uint64_t pos, In v) {
  check_field_pos(s.fields.size(), pos);
  s.fields[pos] = FieldValue(std::in_place_index<K>, stored(std::move(v)));
}

// The docstrings of the typed pairs: the slot's Python form (the payload's,
// or the form its text is checked as) and the position and kind checks.
constexpr const char* kPosRefusal =
    "Exception \"Invalid field length {size} (pos {pos})\" when pos is not below size()";

// Gives refusal_sentence the type and 64-bit range flags for pos, along with the position error
// text followed by the kind-mismatch text, so both errors appear in the getter's docstring.
std::string slot_get_doc(size_t k, const std::string& form) {
  const std::string kind = std::string("Exception \"field {pos} is not ") + kKindWord[k] +
                           " (is {kind})\" when the slot holds another kind";
  return wrap_paragraphs(std::string("Returns the ") + kKindWord[k] + " value in slot pos: " + form + ".\n\n" +
                         refusal_sentence(kRefusesType | kRefusesRange64, kPosRefusal + ("; " + kind)));
}
// Adds the 64-bit range refusal for pos to whatever the value's form already refuses.
std::string slot_set_doc(size_t k, const KindDoc& form) {
  return wrap_paragraphs(std::string("Stores v in slot pos as its ") + kKindWord[k] + " value: " + form.form +
                         ".\n\n" + refusal_sentence(form.refusals | kRefusesRange64, kPosRefusal) +
                         " The slot keeps its old value when this raises.");
}
template <size_t K>
std::string get_doc() {
  return slot_get_doc(K, ToPy<Payload<K>>::doc());
}
// The form a setter's value is stored as: texts are checked as UTF-8.
template <class In>
KindDoc stored_doc() {
  // Text setters are documented by their checked UTF-8 wire form rather than by the raw Bytes
  // argument, because stored converts them; every other argument is documented as it arrives.
  if constexpr (std::is_same_v<In, Bytes>)
    return PyForm<wire::Text>::doc();
  else if constexpr (std::is_same_v<In, std::vector<ByteVec>>)
    return PyForm<wire::VecText>::doc();
  else
    return Arg<In>::doc();
}
template <size_t K, class In>
std::string set_doc() {
  return slot_set_doc(K, stored_doc<In>());
}

// meta_id and granularity are unsigned in the header but int32 in Python; the casts keep the bits,
// so set_meta_id(-1) stores 4294967295 and get_meta_id then returns -1.
int32_t get_meta_id(const StructValue& s) { return static_cast<int32_t>(s.header.meta_id); }
void set_meta_id(StructValue& s, int32_t v) { s.header.meta_id = static_cast<uint32_t>(v); }
uint16_t get_namespace(const StructValue& s) { return s.header.namespace_id; }
void set_namespace(StructValue& s, uint16_t v) { s.header.namespace_id = v; }
uint64_t get_time_tag(const StructValue& s) { return s.header.time_tag; }
void set_time_tag(StructValue& s, uint64_t v) { s.header.time_tag = v; }
int32_t get_granularity(const StructValue& s) { return static_cast<int32_t>(s.header.granularity); }
void set_granularity(StructValue& s, int32_t v) { s.header.granularity = static_cast<uint32_t>(v); }
std::string get_market(const StructValue& s) { return s.header.market; }
// The Utf8 argument already holds the string; its value is moved into the header.
void set_market(StructValue& s, Utf8 v) { s.header.market = std::move(v.value); }
std::string get_stock_code(const StructValue& s) { return s.header.stock_code; }
void set_stock_code(StructValue& s, Utf8 v) { s.header.stock_code = std::move(v.value); }

uint64_t size(const StructValue& s) { return s.fields.size(); }
void reset(StructValue& s) { s.fields.clear(); }
void resize(StructValue& s, uint64_t sz) {
  // Guards the uint64_t-to-size_t cast below, so a count larger than max_size raises length_error
  // instead of being narrowed.
  if (sz > s.fields.max_size()) throw std::length_error("resize: too many fields");
  // New slots are default-constructed variants holding alternative 0, so is_empty is true for each
  // appended slot.
  s.fields.resize(static_cast<size_t>(sz));
}
// Assignment replaces the header and every field together.
void copy(StructValue& s, const StructValue& from) { s = from; }
bool is_empty(const StructValue& s, uint64_t pos) {
  check_field_pos(s.fields.size(), pos);
  return s.fields[pos].index() == 0;
}

}  // namespace

// The typed pairs map int, double, string and int64 to indices 1, 2, 3 and 7, and the vectors to
// 4, 5, 6 and 8, so the name order and the index order differ.
void register_struct_value(Module& m) {
  Class<StructValue>(m, "StructValue", kDoc)
      .def<"get_meta_id", &get_meta_id>()
      .def<"set_meta_id", &set_meta_id>({"v"})
      .def<"get_namespace", &get_namespace>()
      .def<"set_namespace", &set_namespace>({"v"})
      .def<"get_time_tag", &get_time_tag>(
          {}, derived_getter_doc("time_tag", ToPy<uint64_t>::doc(), wire::kTimeTagAbout.c_str()).c_str())
      .def<"set_time_tag", &set_time_tag>(
          {"v"}, derived_setter_doc("time_tag", Arg<uint64_t>::doc(), wire::kTimeTagAbout.c_str(), "").c_str())
      .def<"get_granularity", &get_granularity>()
      .def<"set_granularity", &set_granularity>({"v"})
      .def<"get_market", &get_market>()
      .def<"set_market", &set_market>({"v"})
      .def<"get_stock_code", &get_stock_code>()
      .def<"set_stock_code", &set_stock_code>({"v"})
      .def<"size", &size>({}, "The number of field slots.")
      .def<"reset", &reset>({}, "Removes every field slot; the header stays.")
      .def<"resize", &resize>({"sz"}, "Drops slots from sz on, or appends empty slots up to sz.")
      .def<"copy", &copy>({"s"}, "Replaces this record with a deep copy of s.")
      .def<"is_empty", &is_empty>({"pos"}, "True when the slot at pos holds no value.")
      .def<"get_int", &get_field<1>>({"pos"}, get_doc<1>().c_str())
      .def<"set_int", &set_field<1, int32_t>>({"pos", "v"}, set_doc<1, int32_t>().c_str())
      .def<"get_double", &get_field<2>>({"pos"}, get_doc<2>().c_str())
      .def<"set_double", &set_field<2, double>>({"pos", "v"}, set_doc<2, double>().c_str())
      .def<"get_string", &get_field<3>>({"pos"}, get_doc<3>().c_str())
      .def<"set_string", &set_field<3, Bytes>>({"pos", "v"}, set_doc<3, Bytes>().c_str())
      .def<"get_int_64", &get_field<7>>({"pos"}, get_doc<7>().c_str())
      .def<"set_int_64", &set_field<7, int64_t>>({"pos", "v"}, set_doc<7, int64_t>().c_str())
      .def<"get_int_32_vector", &get_field<4>>({"pos"}, get_doc<4>().c_str())
      .def<"set_int_32_vector", &set_field<4, std::vector<int32_t>>>(
          {"pos", "v"}, set_doc<4, std::vector<int32_t>>().c_str())
      .def<"get_double_vector", &get_field<5>>({"pos"}, get_doc<5>().c_str())
      .def<"set_double_vector", &set_field<5, std::vector<double>>>(
          {"pos", "v"}, set_doc<5, std::vector<double>>().c_str())
      .def<"get_string_vector", &get_field<6>>({"pos"}, get_doc<6>().c_str())
      .def<"set_string_vector", &set_field<6, std::vector<ByteVec>>>(
          {"pos", "v"}, set_doc<6, std::vector<ByteVec>>().c_str())
      .def<"get_int_64_vector", &get_field<8>>({"pos"}, get_doc<8>().c_str())
      .def<"set_int_64_vector", &set_field<8, std::vector<int64_t>>>(
          {"pos", "v"}, set_doc<8, std::vector<int64_t>>().c_str());
}

}  // namespace vdr::py
