/*
 * Tests IndexDataMap::build, which maps each schema name in a catalog to one SchemaKey. The chosen
 * key is the meta with the highest revision, and on a tie the one met last in key order. find
 * looks a name up, and first_name gives the bytewise-smallest name, or nullptr for an empty
 * catalog.
 */
#include "protocol/index_data_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace vdr {
namespace {

// Shorthand for the four IndexMeta fields these tests set.
struct Meta {
  uint16_t ns;
  uint32_t id;
  const char* name;
  uint32_t revision;
};

IndexSchemaCatalog catalog_of(const std::vector<Meta>& metas) {
  IndexSchemaCatalog c;
  for (const Meta& m : metas) {
    IndexMeta meta;
    meta.namespace_id = m.ns;
    meta.id = m.id;
    meta.name = m.name;
    meta.revision = m.revision;
    // Because this is an operator[] assignment, a later Meta with the same key replaces an earlier
    // one.
    c.metas[SchemaKey{m.ns, m.id}] = meta;
  }
  return c;
}

struct Case {
  const char* what;
  std::vector<Meta> metas;
  SchemaKey expected;
};

TEST(IndexDataMap, NameMapsToItsHighestRevisionLastInKeyOrderOnTies) {
  // In the last case (1, 1) beats (0, 99) at equal revision because namespace 1 sorts after
  // namespace 0.
  const Case cases[] = {
      {"tie at the highest revision: the last in key order",
       {{0, 10, "global::x", 2}, {0, 11, "global::x", 5}, {0, 12, "global::x", 5}}, {0, 12}},
      {"a later lower revision does not replace",
       {{0, 10, "global::x", 2}, {0, 11, "global::x", 5}, {0, 12, "global::x", 4}}, {0, 11}},
      {"key order is namespace first", {{1, 1, "global::x", 3}, {0, 99, "global::x", 3}}, {1, 1}},
  };
  for (const Case& c : cases) {
    const IndexDataMap m = IndexDataMap::build(catalog_of(c.metas));
    // All metas in a case share one name, so the map holds one entry.
    ASSERT_EQ(m.size(), 1u) << c.what;
    const auto key = m.find("global::x");
    ASSERT_TRUE(key.has_value()) << c.what;
    EXPECT_EQ(key->namespace_id, c.expected.namespace_id) << c.what;
    EXPECT_EQ(key->meta_id, c.expected.meta_id) << c.what;
  }
}

TEST(IndexDataMap, NamesInBytewiseOrderAndMissesAreEmpty) {
  // Bytes compare unsigned, so 0xC3 sorts after 'b' and the order is g, global::a, global::b, then
  // the high-byte name.
  const IndexDataMap m = IndexDataMap::build(
      catalog_of({{0, 1, "global::b", 1}, {0, 2, "global::\xC3\xA9", 1}, {0, 3, "global::a", 1}, {0, 4, "g", 1}}));
  EXPECT_EQ(m.size(), 4u);
  ASSERT_NE(m.first_name(), nullptr);
  EXPECT_EQ(*m.first_name(), "g");  // shorter first on a common prefix
  EXPECT_FALSE(m.find("global::c").has_value());
  EXPECT_EQ(IndexDataMap::build(IndexSchemaCatalog{}).first_name(), nullptr);
}

}  // namespace
}  // namespace vdr
