// get_/set_ pairs over a member of a struct that a class holds by value
// (`msg.header.name`), with the conversions of MemberAccess: a std::string
// member is UTF-8 text, a list of strings a list of texts.
#pragma once

#include <string>
#include <vector>

#include "py/binding.h"

namespace vdr::py {

template <auto Part, auto Member>
struct NestedAccess;
template <class C, class P, P C::*Part, class V, V P::*Member>
struct NestedAccess<Part, Member> {
  static constexpr bool kText = std::is_same_v<V, std::string>;
  static constexpr bool kTexts = std::is_same_v<V, std::vector<std::string>>;
  using In = std::conditional_t<kText, Utf8, std::conditional_t<kTexts, Utf8List, V>>;
  static const V& get(const C& c) { return c.*Part.*Member; }
  static void set(C& c, In v) {
    if constexpr (kText)
      c.*Part.*Member = std::move(v.value);
    else if constexpr (kTexts)
      c.*Part.*Member = std::move(v.value);
    else
      c.*Part.*Member = std::move(v);
  }
};

// The same over a direct member that is a list of texts.
template <auto Member>
struct TextListAccess;
template <class C, std::vector<std::string> C::*Member>
struct TextListAccess<Member> {
  static const std::vector<std::string>& get(const C& c) { return c.*Member; }
  static void set(C& c, Utf8List v) { c.*Member = std::move(v.value); }
};

// Class<C>::def of the pair: get_<name>($self) and set_<name>($self, v).
template <FixedString Name, auto Part, auto Member, class C>
void def_nested(Class<C>& cls) {
  using A = NestedAccess<Part, Member>;
  cls.template def<FixedString("get_") + Name, &A::get>();
  cls.template def<FixedString("set_") + Name, &A::set>({"v"});
}

}  // namespace vdr::py
