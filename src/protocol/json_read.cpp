#include "protocol/json_read.h"

#include <cstring>

namespace vdr {

namespace {

// The byte offset at which the nesting first exceeds the limit, if it does.
// Brackets inside strings do not count.
std::optional<size_t> too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

JsonParse parse_json(std::string_view text) {
  JsonParse out;
  if (auto at = too_deep(text)) {
    out.error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels at byte " + std::to_string(*at);
    return out;
  }
  try {
    out.value = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    out.error = e.what();
    return out;
  }
  // The parser takes a NUL for the end of the text: the document parsed is then
  // only what stands before it, and a NUL is never JSON.
  if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size())) {
    out.error = "NUL byte at byte " + std::to_string(static_cast<const char*>(nul) - text.data());
    out.value = nullptr;
  }
  return out;
}

std::optional<nlohmann::json> parse_json_or_nothing(std::string_view text) {
  JsonParse p = parse_json(text);
  if (p.error) return std::nullopt;
  return std::move(p.value);
}

}  // namespace vdr
