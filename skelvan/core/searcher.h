// Searcher: an immutable snapshot of an index for searching: the reader of
// every searchable segment, one document-store reader per segment, the
// index with its schema, and the identity of that set of segments (its
// generation).
//
// It is also the source of the collection statistics BM25 weights are built
// from. A segment's position among the segment readers is its ordinal in
// every DocAddress of a search on this searcher.
//
// Copies are cheap handles to the same snapshot, shared between threads
// without locks: everything in it is immutable or guards itself (the
// segment readers' inverted-index caches, the store readers' block caches).
#ifndef SKELVAN_CORE_SEARCHER_H_
#define SKELVAN_CORE_SEARCHER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/core/segment_reader.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/index.h"
#include "skelvan/index/segment_id.h"
#include "skelvan/index/segment_meta.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/schema.h"
#include "skelvan/schema/term.h"
#include "skelvan/scoring/bm25_statistics_provider.h"
#include "skelvan/store/store_reader.h"

namespace skelvan::core {

// The identity of a searcher's set of segments: each segment id with the
// stamp of the deletes its reader sees, and the number the index reader gave
// this generation.
struct SearcherGeneration {
  std::map<index::SegmentId, std::optional<index::OperationStamp>> segments;
  uint64_t generation_id = 0;

  // The generation of `readers`, numbered `generation_id`.
  static SearcherGeneration from_segment_readers(std::span<const SegmentReader> readers,
                                                 uint64_t generation_id);
};

class Searcher final : public scoring::Bm25StatisticsProvider {
 public:
  // A searcher over `segment_readers` (in segment order), opening one store
  // reader per segment with a cache of `doc_store_cache_num_blocks` blocks;
  // the first store that does not open is the error. REQUIRES: the readers'
  // segment ids and delete stamps are exactly those of `generation`
  // (checked: "Set of segments referenced by this Searcher and its
  // SearcherGeneration must match").
  static SkelvanResult<Searcher> create(index::Index index,
                                        std::vector<SegmentReader> segment_readers,
                                        std::shared_ptr<const SearcherGeneration> generation,
                                        size_t doc_store_cache_num_blocks);

  // Live documents over every segment.
  uint64_t num_docs() const;
  // The documents holding `term` over every segment, deleted ones included
  // (a term's count in a segment is that of its dictionary entry). The first
  // segment whose inverted index does not open is the error.
  SkelvanResult<uint64_t> doc_freq(const schema::Term& term) const override;
  // The tokens indexed in `field` over every segment, deleted documents'
  // included.
  SkelvanResult<uint64_t> total_num_tokens(schema::Field field) const override;
  // Documents over every segment, deleted ones included: no term's doc_freq
  // exceeds it.
  SkelvanResult<uint64_t> total_num_docs() const override;

  const schema::Schema& schema() const { return inner_->index.schema(); }
  const index::Index& index() const { return inner_->index; }
  std::span<const SegmentReader> segment_readers() const { return inner_->segment_readers; }
  // REQUIRES: ordinal < segment_readers().size() (checked).
  const SegmentReader& segment_reader(uint32_t ordinal) const;
  std::span<const store::StoreReader> store_readers() const { return inner_->store_readers; }
  const SearcherGeneration& generation() const { return *inner_->generation; }

 private:
  struct Inner {
    index::Index index;                                    // with its schema
    std::vector<SegmentReader> segment_readers;            // in segment order
    std::vector<store::StoreReader> store_readers;         // one per segment reader, same order
    std::shared_ptr<const SearcherGeneration> generation;  // tracked while the searcher lives
  };

  explicit Searcher(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const Inner> inner_;  // shared by every copy
};

}  // namespace skelvan::core

#endif  // SKELVAN_CORE_SEARCHER_H_
