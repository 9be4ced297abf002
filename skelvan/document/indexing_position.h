// IndexingPosition and IndexingPositionsPerPath: where the indexing of one
// document's text stands, per field or per JSON path.
#ifndef SKELVAN_DOCUMENT_INDEXING_POSITION_H_
#define SKELVAN_DOCUMENT_INDEXING_POSITION_H_

#include <cstdint>
#include <unordered_map>

namespace skelvan::document {

// The running position state of the text values indexed under one field (or
// one JSON path) of one document, so that later values continue the
// positions of earlier ones. Zero when created.
struct IndexingPosition {
  uint32_t num_tokens = 0;    // tokens indexed so far
  uint32_t end_position = 0;  // the next free position

  friend bool operator==(const IndexingPosition&, const IndexingPosition&) = default;
};

// The position states of the paths of one JSON field of one document, by
// the path's numeric id. Made empty for every document and JSON field.
class IndexingPositionsPerPath {
 public:
  // The state of `path_id`, created at zero on first use. The reference
  // stays valid while the map lives (other ids may be added meanwhile).
  IndexingPosition& get_position_from_id(uint32_t path_id) { return positions_[path_id]; }

 private:
  std::unordered_map<uint32_t, IndexingPosition> positions_;  // by path id
};

}  // namespace skelvan::document

#endif  // SKELVAN_DOCUMENT_INDEXING_POSITION_H_
