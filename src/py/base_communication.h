// The accessors of the calculator prefix, shared by every message class that
// embeds a BaseCommunication: get_/set_ runtime, category, session_id, status,
// error_code and error_msg (UTF-8 text as bytes).
//
//   Class<TCComplete> c(m, "TCComplete", kDoc);
//   def_base_communication<&TCComplete::base>(c);
//   def_base_communication<&HistoricalReq::header, &HistoricalHeader::base>(h);
#pragma once

#include "protocol/base_communication.h"
#include "py/binding.h"

namespace vdr::py {

// Path: the member pointers from the class's struct to its BaseCommunication
// (one, or several for a prefix inside a nested struct).
template <auto... Path>
struct BaseAccess;
template <class T, class M, M T::*First, auto... Rest>
struct BaseAccess<First, Rest...> {
  static const BaseCommunication& of(const T& t) { return ((t.*First) .* ... .* Rest); }
  static BaseCommunication& of(T& t) { return ((t.*First) .* ... .* Rest); }
  static uint8_t get_runtime(const T& t) { return of(t).runtime; }
  static void set_runtime(T& t, uint8_t v) { of(t).runtime = v; }
  static uint32_t get_category(const T& t) { return of(t).category; }
  static void set_category(T& t, uint32_t v) { of(t).category = v; }
  static int64_t get_session_id(const T& t) { return of(t).session_id; }
  static void set_session_id(T& t, int64_t v) { of(t).session_id = v; }
  static int32_t get_status(const T& t) { return of(t).status; }
  static void set_status(T& t, int32_t v) { of(t).status = v; }
  static int32_t get_error_code(const T& t) { return of(t).error_code; }
  static void set_error_code(T& t, int32_t v) { of(t).error_code = v; }
  static const std::string& get_error_msg(const T& t) { return of(t).error_msg; }
  static void set_error_msg(T& t, Utf8 v) { of(t).error_msg = std::move(v.value); }
};

// Adds the twelve prefix accessors in field order.
template <auto... Path, class T>
Class<T>& def_base_communication(Class<T>& c) {
  using A = BaseAccess<Path...>;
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
