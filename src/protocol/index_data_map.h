// A snapshot of a catalogue from qualified name to the (namespace, meta id)
// of the name's highest revision; among equal revisions the meta that comes
// last in key order wins.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "protocol/catalog.h"

namespace vdr {

class IndexDataMap {
 public:
  struct Entry {
    uint32_t revision;
    uint16_t namespace_id;
    uint32_t meta_id;
  };

  static IndexDataMap build(const IndexSchemaCatalog& catalog) {
    IndexDataMap m;
    for (const auto& [key, meta] : catalog.metas) {
      Entry e{meta.revision, meta.namespace_id, meta.id};
      auto [it, inserted] = m.entries_.try_emplace(meta.name, e);
      if (!inserted && meta.revision >= it->second.revision) it->second = e;
    }
    return m;
  }

  size_t size() const { return entries_.size(); }
  // The first qualified name in bytewise order, or nothing when empty.
  const std::string* first_name() const { return entries_.empty() ? nullptr : &entries_.begin()->first; }
  // The key of `name`'s latest revision, or nothing.
  std::optional<SchemaKey> find(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return SchemaKey{it->second.namespace_id, it->second.meta_id};
  }

 private:
  std::map<std::string, Entry> entries_;
};

}  // namespace vdr
