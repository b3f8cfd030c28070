// The Python face of a schema catalogue, shared with the classes that take
// one as their compressor.
#pragma once

#include <string_view>

#include "protocol/catalog.h"

namespace vdr::py {

// Loads a compressed catalogue; a failure raises "<prefix>: <SchemaError>".
CatalogPtr load_catalog(std::string_view blob, const char* prefix);

// A catalogue never changes once loaded: a new load replaces the pointer, so
// everyone who took a copy keeps seeing the catalogue as it was.
struct IndexSchema {
  CatalogPtr catalog = empty_catalog();
};

// The batch codec with its catalogue: the `compressor` argument of every
// message that carries records. Messages keep its catalogue by sharing the
// pointer.
struct Compressor {
  CatalogPtr catalog = empty_catalog();
};

}  // namespace vdr::py
