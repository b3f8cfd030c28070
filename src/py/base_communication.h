// The accessors of the calculator prefix, shared by every message class that
// embeds a BaseCommunication: get_/set_ runtime, category, session_id, status,
// error_code and error_msg (UTF-8 text as bytes).
//
//   Class<TCComplete> c(m, "TCComplete", kDoc);
//   def_base_communication<&TCComplete::base>(c);
#pragma once

#include "protocol/base_communication.h"
#include "py/binding.h"

namespace vdr::py {

template <auto Base>
struct BaseAccess;
template <class T, BaseCommunication T::*Base>
struct BaseAccess<Base> {
  static uint8_t get_runtime(const T& t) { return (t.*Base).runtime; }
  static void set_runtime(T& t, uint8_t v) { (t.*Base).runtime = v; }
  static uint32_t get_category(const T& t) { return (t.*Base).category; }
  static void set_category(T& t, uint32_t v) { (t.*Base).category = v; }
  static int64_t get_session_id(const T& t) { return (t.*Base).session_id; }
  static void set_session_id(T& t, int64_t v) { (t.*Base).session_id = v; }
  static int32_t get_status(const T& t) { return (t.*Base).status; }
  static void set_status(T& t, int32_t v) { (t.*Base).status = v; }
  static int32_t get_error_code(const T& t) { return (t.*Base).error_code; }
  static void set_error_code(T& t, int32_t v) { (t.*Base).error_code = v; }
  static const std::string& get_error_msg(const T& t) { return (t.*Base).error_msg; }
  static void set_error_msg(T& t, Bytes v) { (t.*Base).error_msg = bytes_to_utf8_string(v); }
};

// Adds the twelve prefix accessors in field order.
template <auto Base, class T>
Class<T>& def_base_communication(Class<T>& c) {
  using A = BaseAccess<Base>;
  return c.template def<"get_runtime", &A::get_runtime>()
      .template def<"set_runtime", &A::set_runtime>({"v"})
      .template def<"get_category", &A::get_category>()
      .template def<"set_category", &A::set_category>({"v"})
      .template def<"get_session_id", &A::get_session_id>()
      .template def<"set_session_id", &A::set_session_id>({"v"})
      .template def<"get_status", &A::get_status>()
      .template def<"set_status", &A::set_status>({"v"})
      .template def<"get_error_code", &A::get_error_code>()
      .template def<"set_error_code", &A::set_error_code>({"v"})
      .template def<"get_error_msg", &A::get_error_msg>()
      .template def<"set_error_msg", &A::set_error_msg>({"v"});
}

}  // namespace vdr::py
