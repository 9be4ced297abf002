// DocAddress: where a document is among the segments of one searcher.
#ifndef SKELVAN_ERROR_DOC_ADDRESS_H_
#define SKELVAN_ERROR_DOC_ADDRESS_H_

#include <compare>
#include <cstdint>
#include <string>

namespace skelvan {

// Meaningful only with the searcher that produced it: after a reload the same
// document may have another address. Addresses order by segment, then id.
struct DocAddress {
  uint32_t segment_ord = 0;  // the segment's ordinal in the searcher
  uint32_t doc_id = 0;       // the document's id inside that segment

  // "DocAddress { segment_ord: 1, doc_id: 9 }".
  std::string debug_string() const;

  friend auto operator<=>(const DocAddress&, const DocAddress&) = default;
};

}  // namespace skelvan

#endif  // SKELVAN_ERROR_DOC_ADDRESS_H_
