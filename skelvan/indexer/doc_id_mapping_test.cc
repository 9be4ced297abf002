// The renumbering of a sorted segment's documents.
#include "skelvan/indexer/doc_id_mapping.h"

#include <gtest/gtest.h>

#include <vector>

namespace skelvan::indexer {
namespace {

// The first case is not its own inverse, so swapped tables would fail it. Identity and reversal
// are their own inverses, and the empty list must give two empty tables and a count of 0.
TEST(DocIdMappingTest, OldToNewIsTheInverseOfNewToOld) {
  const struct {
    std::vector<uint32_t> new_to_old;
    std::vector<uint32_t> old_to_new;
  } cases[] = {
      {{2, 0, 1}, {1, 2, 0}},
      {{0, 1, 2, 3}, {0, 1, 2, 3}},
      {{3, 2, 1, 0}, {3, 2, 1, 0}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // The mapping gets a copy of the list, which leaves the case intact for the comparisons below.
    const DocIdMapping mapping = DocIdMapping::from_new_id_to_old_id(c.new_to_old);
    EXPECT_EQ(std::vector<uint32_t>(mapping.new_doc_id_to_old().begin(),
                                    mapping.new_doc_id_to_old().end()),
              c.new_to_old);
    EXPECT_EQ(std::vector<uint32_t>(mapping.old_doc_id_to_new().begin(),
                                    mapping.old_doc_id_to_new().end()),
              c.old_to_new);
    EXPECT_EQ(mapping.num_docs(), c.new_to_old.size());
  }
}

}  // namespace
}  // namespace skelvan::indexer
