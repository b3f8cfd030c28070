// Shared pieces of the platform message classes.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/exchange_error.h"
#include "protocol/field_table.h"
#include "py/binding.h"

namespace vdr::py {

// decode(buf) of a request or reply read whole (every field, or nothing
// stored): a failure raises "{Prefix}" followed by the text of the exchange
// error family's Codec case ("codec: " and the codec error).
template <auto Tab, FixedString Prefix, class Family>
struct ExchangeDecoder {
  using T = typename std::remove_cv_t<decltype(Tab)>::Type;
  static int64_t zero(T& v, Bytes buf) {
    wire::Reader r(buf.view);
    std::optional<wire::DecodeError> e = wire::decode(Tab, v, r, wire::Policy{wire::Commit::AllOrNothing, false});
    if (e) {
      if (!e->codec()) throw exception_from_string(std::string(Prefix.c_str()) + e->text());
      throw exception_from_string(std::string(Prefix.c_str()) + Family(*e->codec()).text());
    }
    return 0;
  }
};

// decode(buf) of a reply read by a hand-written decoder `Decode` (body ->
// value, throwing Family): the value is replaced only when the whole body
// reads; a failure raises "{Prefix}" followed by the error's text.
template <auto Decode, FixedString Prefix, class Family>
struct ReplyDecoder {
  using T = std::invoke_result_t<decltype(Decode), std::string_view>;
  static int64_t zero(T& v, Bytes buf) {
    try {
      v = Decode(buf.view);
    } catch (const Family& e) {
      throw exception_from_string(std::string(Prefix.c_str()) + e.text());
    }
    return 0;
  }
};

}  // namespace vdr::py
