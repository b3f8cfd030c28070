// Field tables of flat messages: a message lists its fields once, in wire
// order, and the encoder and the decoder below walk that one list (the Python
// layer derives the accessors from it too, see py/binding.h).
//
//   struct Req { int32_t seq{}; std::string token; uint8_t op{}; std::vector<uint32_t> days; };
//   constexpr auto kReq = wire::table<Req>(
//       wire::rw<"seq", &Req::seq>,                          // get_seq / set_seq, 4 bytes
//       wire::w<"token", &Req::token>,                       // set_token, u32 length + UTF-8
//       wire::rw<"operation", &Req::op, wire::check<&op_from_i32>>,  // setter validates
//       wire::hidden<"days", &Req::days, wire::VecLE<uint32_t>>);    // no accessor
//
//   std::string out; wire::encode(kReq, req, out);
//   wire::Reader r(bytes);
//   wire::decode(kReq, req, r, {wire::Commit::FieldByField, /*raise=*/true});
//
// Nested records are fields of kind Rec<kTable>; lists, sets and maps of
// them are List<>, SetOf<> and MapOf<>. A field can reach into an embedded
// struct with path<&Msg::prefix, &Prefix::seq>, and off_wire marks an
// accessor that never travels.
//
// A field's wire kind follows from its member type (integers big-endian at
// their width, bool one byte, double as its big-endian bits, std::string as
// UTF-8 text, lists of numbers and texts in the big-endian-items form, sets
// and maps of them) unless an option names another kind. Decode failures are
// DecodeError: a label and the codec error ("scalar decode: ...", "string
// decode: ...", or the field's name for a list read as one codec list), so a
// class can show either the labelled text or the bare codec error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/codec.h"
#include "protocol/fixed_string.h"
#include "protocol/message_error.h"

namespace vdr::wire {

using ::vdr::CodecError;
using ::vdr::MessageError;
using ::vdr::Reader;

// ---- decode errors ------------------------------------------------------------

// The failure of one field: the label of the read that failed and its codec
// error, or a value the field refuses (a rejection text, no codec error). As
// a MessageError its text is the whole message ("scalar decode: ...").
class DecodeError : public MessageError {
 public:
  DecodeError(std::string label, CodecError cause)
      : MessageError(label + ": " + cause.text()), label_(std::move(label)), codec_(std::move(cause)) {}
  static DecodeError rejected(std::string text) { return DecodeError(std::move(text)); }

  const std::string& label() const { return label_; }
  // The codec error, or nothing for a rejected value.
  const std::optional<CodecError>& codec() const { return codec_; }
  // text(): "label: codec text" (e.g. "scalar decode: unexpected end of
  // input: ..."), or the rejection text.
  // The codec error's text alone, or the rejection text.
  std::string cause_text() const { return codec_ ? codec_->text() : label_; }

 private:
  explicit DecodeError(std::string text) : MessageError(text), label_(std::move(text)) {}
  std::string label_;
  std::optional<CodecError> codec_;
};

inline constexpr const char kScalarLabel[] = "scalar decode";
inline constexpr const char kStringLabel[] = "string decode";

// Runs one codec read; a CodecError becomes a DecodeError under `label`.
template <class F>
inline auto labelled(const char* label, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const CodecError& e) {
    throw DecodeError(label, e);
  }
}

// ---- kinds ----------------------------------------------------------------------
// A kind knows one wire form: `Value`, write(out, value) and read(reader,
// label) -> Value. `label` is the field's name; codec lists use it as their
// error label, single values use "scalar decode" / "string decode".

struct KindTag {};

template <class T>
inline T read_be(Reader& r) {
  static_assert(std::is_integral_v<T>);
  if constexpr (sizeof(T) == 1)
    return static_cast<T>(r.read_u8());
  else if constexpr (sizeof(T) == 2)
    return static_cast<T>(r.read_u16());
  else if constexpr (sizeof(T) == 4)
    return static_cast<T>(r.read_u32());
  else
    return static_cast<T>(r.read_u64());
}
template <class T>
inline void write_be(std::string& out, T v) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  if constexpr (sizeof(T) == 1)
    write_u8(out, static_cast<uint8_t>(v));
  else if constexpr (sizeof(T) == 2)
    write_u16(out, static_cast<uint16_t>(static_cast<U>(v)));
  else if constexpr (sizeof(T) == 4)
    write_u32(out, static_cast<uint32_t>(static_cast<U>(v)));
  else
    write_u64(out, static_cast<uint64_t>(static_cast<U>(v)));
}

// An integer, big-endian at its width (two's complement when signed).
template <class T>
struct Int : KindTag {
  using Value = T;
  static constexpr size_t kMinBytes = sizeof(T);
  static void write(std::string& out, T v) { write_be(out, v); }
  static T read(Reader& r, const char*) {
    return labelled(kScalarLabel, [&] { return read_be<T>(r); });
  }
};

// A flag: one byte, 1 or 0; any non-zero byte reads as true.
struct Bool : KindTag {
  using Value = bool;
  static void write(std::string& out, bool v) { write_u8(out, v ? 1 : 0); }
  static bool read(Reader& r, const char*) {
    return labelled(kScalarLabel, [&] { return r.read_u8() != 0; });
  }
};

// A 64-bit float: its IEEE 754 bits, big-endian.
struct F64 : KindTag {
  using Value = double;
  static void write(std::string& out, double v) { write_f64(out, v); }
  static double read(Reader& r, const char*) {
    return labelled(kScalarLabel, [&] { return r.read_f64(); });
  }
};

// An integer stored wider than it travels: only the low 8 bits are written,
// and a read gives 0 to 255.
template <class T>
struct Low8 : KindTag {
  using Value = T;
  static void write(std::string& out, T v) { write_u8(out, static_cast<uint8_t>(v)); }
  static T read(Reader& r, const char*) {
    return static_cast<T>(labelled(kScalarLabel, [&] { return r.read_u8(); }));
  }
};

// UTF-8 text: u32 byte length, then the bytes (checked on read).
struct Text : KindTag {
  using Value = std::string;
  static constexpr size_t kMinBytes = 4;
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static std::string read(Reader& r, const char*) {
    return labelled(kStringLabel, [&] { return r.read_string(); });
  }
};

// A byte string: u32 length, then the bytes as they are.
struct Blob : KindTag {
  using Value = std::string;
  static constexpr size_t kMinBytes = 4;
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static std::string read(Reader& r, const char*) {
    return labelled(kStringLabel, [&] { return r.read_bytes(); });
  }
};

// A list of numbers with big-endian items, read as one codec list (its errors
// are labelled with the field's name). The room reserved is bounded by the
// input left (Reader::reserve_list).
template <class T>
struct Vec : KindTag {
  using Value = std::vector<T>;
  static void write(std::string& out, const Value& v) {
    write_u32(out, checked_len32(v.size()));
    for (const T& x : v) {
      if constexpr (std::is_same_v<T, double>)
        write_f64(out, x);
      else
        write_be(out, x);
    }
  }
  static Value read(Reader& r, const char* label) {
    return labelled(label, [&] {
      const uint32_t n = r.read_u32();
      Value v;
      r.reserve_list(v, n, sizeof(T));
      for (uint32_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, double>)
          v.push_back(r.read_f64());
        else
          v.push_back(read_be<T>(r));
      }
      return v;
    });
  }
};

// A list of 4- or 8-byte items in raw little-endian order after a big-endian
// count. The whole list must be present (count x width checked in 64 bits)
// before anything is allocated.
template <class T>
struct VecLE : KindTag {
  using Value = std::vector<T>;
  static void write(std::string& out, const Value& v) { write_vec_le(out, v); }
  static Value read(Reader& r, const char* label) {
    return labelled(label, [&] { return r.read_vec_le<T>(); });
  }
};

// A list of texts read as one codec list (errors labelled with the field's name).
struct VecText : KindTag {
  using Value = std::vector<std::string>;
  static void write(std::string& out, const Value& v) { write_vec_string(out, v); }
  static Value read(Reader& r, const char* label) {
    return labelled(label, [&] { return r.read_vec_string(); });
  }
};

// The fewest bytes one value of a kind takes on the wire (a kind may say so
// with kMinBytes; otherwise one byte), for bounding reservations.
template <class K>
constexpr size_t min_bytes() {
  if constexpr (requires { K::kMinBytes; })
    return K::kMinBytes;
  else
    return 1;
}

// A list whose count and items are read one by one, each item with its own
// kind (and its own error label).
template <class E>
struct List : KindTag {
  using Value = std::vector<typename E::Value>;
  static void write(std::string& out, const Value& v) {
    write_u32(out, checked_len32(v.size()));
    for (const auto& x : v) E::write(out, x);
  }
  static Value read(Reader& r, const char* label) {
    const uint32_t n = Int<uint32_t>::read(r, label);
    Value v;
    r.reserve_list(v, n, min_bytes<E>());
    for (uint32_t i = 0; i < n; ++i) v.push_back(E::read(r, label));
    return v;
  }
};

// An ordered set: a count, then the items in ascending order; a repeated item
// read is held once.
template <class E>
struct SetOf : KindTag {
  using Value = std::set<typename E::Value>;
  static void write(std::string& out, const Value& v) {
    write_u32(out, checked_len32(v.size()));
    for (const auto& x : v) E::write(out, x);
  }
  static Value read(Reader& r, const char* label) {
    const uint32_t n = Int<uint32_t>::read(r, label);
    Value v;
    for (uint32_t i = 0; i < n; ++i) v.insert(E::read(r, label));
    return v;
  }
};

// An ordered map: a count, then key and value per entry in ascending key
// order; a key read again replaces the earlier entry.
template <class K, class V>
struct MapOf : KindTag {
  using Value = std::map<typename K::Value, typename V::Value>;
  static void write(std::string& out, const Value& m) {
    write_u32(out, checked_len32(m.size()));
    for (const auto& [k, v] : m) {
      K::write(out, k);
      V::write(out, v);
    }
  }
  static Value read(Reader& r, const char* label) {
    const uint32_t n = Int<uint32_t>::read(r, label);
    Value m;
    for (uint32_t i = 0; i < n; ++i) {
      typename K::Value k = K::read(r, label);
      m.insert_or_assign(std::move(k), V::read(r, label));
    }
    return m;
  }
};

// Two values, first then second.
template <class A, class B>
struct PairOf : KindTag {
  using Value = std::pair<typename A::Value, typename B::Value>;
  static constexpr size_t kMinBytes = min_bytes<A>() + min_bytes<B>();
  static void write(std::string& out, const Value& v) {
    A::write(out, v.first);
    B::write(out, v.second);
  }
  static Value read(Reader& r, const char* label) {
    typename A::Value a = A::read(r, label);
    return Value(std::move(a), B::read(r, label));
  }
};

// A value at the end of a body that some senders leave out: it is read only
// when at least 4 bytes remain, and otherwise reads as its default (the
// bytes, fewer than 4, are left unread). Written always.
template <class K>
struct Trailing : KindTag {
  using Value = typename K::Value;
  static void write(std::string& out, const Value& v) { K::write(out, v); }
  static Value read(Reader& r, const char* label) {
    if (r.remaining() < 4) return Value{};
    return K::read(r, label);
  }
};

// A record embedded by value, in the form of its own table (defined below).
template <auto Table>
struct Rec;

// The kind a member type travels as when its field names none.
template <class V, class = void>
struct DefaultKind {
  static_assert(sizeof(V) == 0, "no default wire kind for this member type: name one");
};
template <>
struct DefaultKind<bool> {
  using type = Bool;
};
template <class V>
struct DefaultKind<V, std::enable_if_t<std::is_integral_v<V> && !std::is_same_v<V, bool>>> {
  using type = Int<V>;
};
template <>
struct DefaultKind<double> {
  using type = F64;
};
template <>
struct DefaultKind<std::string> {
  using type = Text;
};
template <>
struct DefaultKind<std::vector<std::string>> {
  using type = VecText;
};
template <class V>
struct DefaultKind<std::vector<V>, std::enable_if_t<std::is_arithmetic_v<V> && !std::is_same_v<V, bool>>> {
  using type = Vec<V>;
};
template <class V>
struct DefaultKind<std::set<V>> {
  using type = SetOf<typename DefaultKind<V>::type>;
};
template <class V>
struct DefaultKind<std::map<std::string, V>> {
  using type = MapOf<Text, typename DefaultKind<V>::type>;
};

// ---- field options ----------------------------------------------------------------

struct OptionTag {};
// The field is an accessor only: it never travels.
struct off_wire : OptionTag {};
// What a setter's check throws for a value it refuses; the Python layer
// raises a plain Exception with this text.
struct Refused {
  std::string text;
};
// The setter converts and validates: Stored Fn(In), which may throw; the
// Python parameter takes In.
template <auto Fn>
struct check : OptionTag {};
// The getter returns Fn(const Stored&) instead of the stored value.
template <auto Fn>
struct get_as : OptionTag {};
// Checks a value just read: void Fn(const Value&), throwing DecodeError::rejected.
template <auto Fn>
struct verify : OptionTag {};
// The setter's parameter name (default "v", "m" for maps).
template <FixedString Name>
struct param : OptionTag {};
// The setter's docstring (after its text signature; empty by default).
template <FixedString Text>
struct setter_doc : OptionTag {};
// What the field means (its unit, its range of meaningful values), for the
// accessors' docstrings: a sentence or two, appended after the field's type.
template <FixedString Text>
struct about : OptionTag {};
// The meaning of every time-tag field, written once.
inline constexpr FixedString kTimeTagAbout(
    "A time tag is the platform's own unsigned 64-bit number, carried as it is: not an epoch time, and "
    "nothing converts it.");
using time_tag = about<kTimeTagAbout>;
// The meaning of the market-state fields.
inline constexpr FixedString kMarketStateAbout(
    "The market state: market_state_open 0, market_state_close 1, market_state_trade_day_begin 2, "
    "market_state_trade_day_end 3 or market_state_tick 4; any 32-bit value is stored unchanged.");
using market_state = about<kMarketStateAbout>;
// What the setter's check refuses, for its docstring: named after the
// conversion's own refusals ("Raises TypeError ...; <text>").
template <FixedString Text>
struct refuses : OptionTag {};
// The body may end just before this field (a reply that stops after its
// prefix): when no byte is left here, this field and every later one take
// their defaults, and the decode succeeds.
struct optional_tail : OptionTag {};

// ---- members and paths ----------------------------------------------------------

template <auto... M>
struct Path {};
// A member of a member: path<&Msg::prefix, &Prefix::status>.
template <auto... M>
inline constexpr Path<M...> path{};

template <auto M, class = std::remove_cv_t<decltype(M)>>
struct MemberOf;
template <auto M, class T, class V>
struct MemberOf<M, V T::*> {
  using Owner = T;
  using Type = V;
  static V& ref(T& t) { return t.*M; }
  static const V& ref(const T& t) { return t.*M; }
};
template <auto P, auto First, auto... Rest>
struct MemberOf<P, Path<First, Rest...>> {
  using Head = MemberOf<First>;
  using Tail = MemberOf<path<Rest...>>;
  using Owner = typename Head::Owner;
  using Type = typename Tail::Type;
  static Type& ref(Owner& t) { return Tail::ref(Head::ref(t)); }
  static const Type& ref(const Owner& t) { return Tail::ref(Head::ref(t)); }
};
template <auto P, auto Last>
struct MemberOf<P, Path<Last>> : MemberOf<Last> {};

// ---- fields ------------------------------------------------------------------------

enum class Access { None, Get, Set, GetSet };

namespace detail {
template <template <auto> class Tmpl, class... Opts>
struct FindAuto {
  static constexpr bool found = false;
  static constexpr std::nullptr_t value = nullptr;
};
template <template <auto> class Tmpl, auto F, class... Rest>
struct FindAuto<Tmpl, Tmpl<F>, Rest...> {
  static constexpr bool found = true;
  static constexpr auto value = F;
};
template <template <auto> class Tmpl, class First, class... Rest>
struct FindAuto<Tmpl, First, Rest...> : FindAuto<Tmpl, Rest...> {};

// The kind an option names, or void.
template <class... Opts>
struct FindKind {
  using type = void;
};
template <class First, class... Rest>
struct FindKind<First, Rest...> {
  using type = std::conditional_t<std::is_base_of_v<KindTag, First>, First, typename FindKind<Rest...>::type>;
};

template <class... Opts>
struct FindParam {
  static constexpr const char* get(const char* fallback) { return fallback; }
};
template <FixedString P, class... Rest>
struct FindParam<param<P>, Rest...> {
  static constexpr const char* get(const char*) { return P.c_str(); }
};
template <class First, class... Rest>
struct FindParam<First, Rest...> : FindParam<Rest...> {};

template <class... Opts>
struct FindDoc {
  static constexpr const char* get() { return ""; }
};
template <FixedString D, class... Rest>
struct FindDoc<setter_doc<D>, Rest...> {
  static constexpr const char* get() { return D.c_str(); }
};
template <class First, class... Rest>
struct FindDoc<First, Rest...> : FindDoc<Rest...> {};

// The text of the first option made from Tmpl, or "".
template <template <FixedString> class Tmpl, class... Opts>
struct FindText {
  static constexpr const char* get() { return ""; }
};
template <template <FixedString> class Tmpl, FixedString D, class... Rest>
struct FindText<Tmpl, Tmpl<D>, Rest...> {
  static constexpr const char* get() { return D.c_str(); }
};
template <template <FixedString> class Tmpl, class First, class... Rest>
struct FindText<Tmpl, First, Rest...> : FindText<Tmpl, Rest...> {};

template <class K>
struct IsMapKind : std::false_type {};
template <class K, class V>
struct IsMapKind<MapOf<K, V>> : std::true_type {};
}  // namespace detail

// The kind of an accessor-only field: it never travels.
template <class V>
struct NoWire : KindTag {
  using Value = V;
};

namespace detail {
// The named kind, else the member type's default (looked up only then).
template <class Named, class V, bool OnWire>
struct KindOr {
  using type = Named;
};
template <class V>
struct KindOr<void, V, true> {
  using type = typename DefaultKind<V>::type;
};
template <class V>
struct KindOr<void, V, false> {
  using type = NoWire<V>;
};
}  // namespace detail

template <FixedString Name, auto Member, Access A, class... Opts>
struct Field {
  using M = MemberOf<Member>;
  using Owner = typename M::Owner;
  using Stored = typename M::Type;
  static constexpr bool on_wire = !(std::is_same_v<Opts, off_wire> || ...);
  static constexpr bool starts_optional_tail = (std::is_same_v<Opts, optional_tail> || ...);
  using Kind = typename detail::KindOr<typename detail::FindKind<Opts...>::type, Stored, on_wire>::type;
  static_assert(std::is_same_v<typename Kind::Value, Stored>, "the wire kind does not hold the member's type");
  static_assert(((std::is_base_of_v<KindTag, Opts> || std::is_base_of_v<OptionTag, Opts>) && ...),
                "a field option is a kind or one of off_wire, check, get_as, verify, param, setter_doc, "
                "about, refuses, optional_tail");

  static constexpr auto name = Name;
  static constexpr Access access = A;
  static constexpr bool has_check = detail::FindAuto<check, Opts...>::found;
  static constexpr auto check_fn = detail::FindAuto<check, Opts...>::value;
  static constexpr bool has_get_as = detail::FindAuto<get_as, Opts...>::found;
  static constexpr auto get_as_fn = detail::FindAuto<get_as, Opts...>::value;
  static constexpr bool has_verify = detail::FindAuto<verify, Opts...>::found;
  static constexpr auto verify_fn = detail::FindAuto<verify, Opts...>::value;
  static constexpr const char* param_name = detail::FindParam<Opts...>::get(detail::IsMapKind<Kind>::value ? "m" : "v");
  static constexpr const char* setter_doc = detail::FindDoc<Opts...>::get();
  static constexpr const char* about_text = detail::FindText<about, Opts...>::get();
  static constexpr const char* refuses_text = detail::FindText<refuses, Opts...>::get();

  static Stored& ref(Owner& o) { return M::ref(o); }
  static const Stored& ref(const Owner& o) { return M::ref(o); }

  static void write(const Owner& o, std::string& out) {
    if constexpr (on_wire) Kind::write(out, ref(o));
  }
  // Reads the value (does not store it).
  static Stored read(Reader& r) {
    Stored v = Kind::read(r, Name.c_str());
    if constexpr (has_verify) verify_fn(std::as_const(v));
    return v;
  }
  // Reads the value into `o` (an accessor-only field reads nothing).
  static void read_into(Owner& o, Reader& r) {
    if constexpr (on_wire) ref(o) = read(r);
  }
  static void reset(Owner& o) {
    if constexpr (on_wire) ref(o) = Stored{};
  }
};

// Getter and setter / getter only / setter only / no accessor.
template <FixedString Name, auto Member, class... Opts>
inline constexpr Field<Name, Member, Access::GetSet, Opts...> rw{};
template <FixedString Name, auto Member, class... Opts>
inline constexpr Field<Name, Member, Access::Get, Opts...> r{};
template <FixedString Name, auto Member, class... Opts>
inline constexpr Field<Name, Member, Access::Set, Opts...> w{};
template <FixedString Name, auto Member, class... Opts>
inline constexpr Field<Name, Member, Access::None, Opts...> hidden{};

// ---- tables ----------------------------------------------------------------------------

template <class T, class... F>
struct Table {
  using Type = T;
  using Fields = std::tuple<F...>;
  static_assert((std::is_same_v<typename F::Owner, T> && ...), "every field of a table is a member of its type");
};

// The table of T: its fields in wire order.
template <class T, class... F>
constexpr Table<T, F...> table(F...) {
  return {};
}

// The field of a table named `Name` (a compile error when there is none).
template <class Tab, FixedString Name>
struct FieldNamed : FieldNamed<std::remove_cv_t<Tab>, Name> {};
template <class T, class... F, FixedString Name>
struct FieldNamed<Table<T, F...>, Name> {
  static constexpr size_t count = ((F::name.view() == Name.view() ? 1 : 0) + ... + 0);
  static_assert(count == 1, "the table has no field of this name, or more than one");
  static constexpr size_t index = [] {
    size_t i = 0, found = 0;
    ((F::name.view() == Name.view() ? (found = i, ++i) : ++i), ...);
    return found;
  }();
  using type = std::tuple_element_t<index, std::tuple<F...>>;
};

// ---- the walker ----------------------------------------------------------------------

// Appends every on-wire field of `v` in table order. Cannot fail (but for a
// length beyond 32 bits, LengthTooLarge).
template <class T, class... F>
void encode(Table<T, F...>, const T& v, std::string& out) {
  (F::write(v, out), ...);
}
template <class T, class... F>
std::string encode(Table<T, F...> t, const T& v) {
  std::string out;
  encode(t, v, out);
  return out;
}

// How a decode stores what it reads into an existing object:
enum class Commit {
  AllOrNothing,  // every field is read first; the object changes only when all were read
  FieldByField,  // each field is stored as soon as it is read; the first failure stops
  Lenient,       // each field is stored when it reads; a failing one is skipped and the
                 // next is tried from where the reader stands; never fails
  ClearFirst,    // the on-wire fields are reset to their defaults, then field by field
  UntilCut,      // each field is stored when it reads; a value refused (not UTF-8,
                 // rejected) is skipped and the next field is read after it; the first
                 // read that runs out of input stops, since what follows would be read
                 // from inside the cut field; never fails (the end-of-input failure is
                 // returned, never thrown, so the caller can tell a cut body)
};
struct Policy {
  Commit commit = Commit::AllOrNothing;
  bool raise = true;  // false: the error is returned, never thrown
};

// Reads the on-wire fields in table order into `obj` under `policy`. Returns
// the first failure (none on success, always none for Lenient); throws it
// instead when policy.raise. The reader stands after the last field read
// (bytes after the last field are left to the caller).
template <class T, class... F>
std::optional<DecodeError> decode(Table<T, F...>, T& obj, Reader& r, Policy policy = {}) {
  std::optional<DecodeError> failure;
  bool ended = false;  // the body stopped before an optional tail
  auto one = [&]<class G>(T& into) -> bool {
    if constexpr (G::starts_optional_tail) ended = ended || r.empty();
    if (ended) {
      G::reset(into);
      return true;
    }
    try {
      G::read_into(into, r);
    } catch (DecodeError& e) {
      failure.emplace(std::move(e));
      return false;
    }
    return true;
  };
  switch (policy.commit) {
    case Commit::AllOrNothing: {
      T tmp(obj);
      if ((one.template operator()<F>(tmp) && ...)) obj = std::move(tmp);
      break;
    }
    case Commit::ClearFirst:
      (F::reset(obj), ...);
      [[fallthrough]];
    case Commit::FieldByField:
      (void)(one.template operator()<F>(obj) && ...);
      break;
    case Commit::Lenient:
      ((void)one.template operator()<F>(obj), ...);
      failure.reset();
      break;
    case Commit::UntilCut: {
      auto cut = [&]<class G>() -> bool {
        if (one.template operator()<G>(obj)) return true;
        const bool eof = failure->codec() && failure->codec()->kind() == CodecError::Kind::UnexpectedEof;
        if (!eof) failure.reset();
        return !eof;
      };
      (void)(cut.template operator()<F>() && ...);
      return failure;
    }
  }
  if (failure && policy.raise) throw std::move(*failure);
  return failure;
}
template <class T, class... F>
std::optional<DecodeError> decode(Table<T, F...> t, T& obj, std::string_view bytes, Policy policy = {}) {
  Reader r(bytes);
  return decode(t, obj, r, policy);
}

// A new value read whole (every field, failures thrown).
template <class T, class... F>
T read_record(Table<T, F...>, Reader& r) {
  T v{};
  bool ended = false;
  ((ended = ended || (F::starts_optional_tail && r.empty()), ended ? void() : F::read_into(v, r)), ...);
  return v;
}

template <auto Tab>
struct Rec : KindTag {
  using Value = typename decltype(Tab)::Type;
  static void write(std::string& out, const Value& v) { encode(Tab, v, out); }
  static Value read(Reader& r, const char*) { return read_record(Tab, r); }
};

}  // namespace vdr::wire
