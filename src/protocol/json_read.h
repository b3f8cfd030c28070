// Reading JSON documents with nlohmann-json: the one entry point of every JSON
// reader of the module.
// - A document nested deeper than kMaxJsonDepth is invalid JSON (its description
//   says so), whatever the parser could do with it.
// - The text is read by its full length: a NUL byte anywhere makes it invalid.
// - A number reads as the nearest double, as Python's json reads it: beyond the
//   double range that is the infinity of its sign.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vdr {

constexpr size_t kMaxJsonDepth = 512;

struct JsonParse {
  nlohmann::json value;  // discarded when `error` is set
  std::optional<std::string> error;
};

// Parses `text` as one JSON document; `error` holds the parser's description.
JsonParse parse_json(std::string_view text);

// The document, or nothing when the text is not valid JSON.
std::optional<nlohmann::json> parse_json_or_nothing(std::string_view text);

}  // namespace vdr
