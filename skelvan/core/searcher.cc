/*
 * Turns a list of segment readers into one immutable snapshot and answers index-wide counts by
 * adding up what each segment reports. Searcher::create checks the readers against the given
 * generation, opens their document stores and freezes everything in a shared Inner, which the
 * other methods only read. Sums are recomputed on each call, and the ones that need an inverted
 * index stop at the first segment that fails, so a partial total is never returned.
 */
#include "skelvan/core/searcher.h"

#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::core {

SearcherGeneration SearcherGeneration::from_segment_readers(std::span<const SegmentReader> readers,
                                                            uint64_t generation_id) {
  SearcherGeneration generation{.segments = {}, .generation_id = generation_id};
  for (const SegmentReader& reader : readers) {
    // emplace leaves an existing entry alone, so if an id repeats, the first reader's stamp stays.
    generation.segments.emplace(reader.segment_id(), reader.delete_opstamp());
  }
  return generation;
}

SkelvanResult<Searcher> Searcher::create(index::Index index,
                                         std::vector<SegmentReader> segment_readers,
                                         std::shared_ptr<const SearcherGeneration> generation,
                                         size_t doc_store_cache_num_blocks) {
  // Only the segment maps are compared, so the 0 passed here is a throwaway number. The generation
  // is dereferenced and must not be null.
  SKELVAN_CHECK(
      SearcherGeneration::from_segment_readers(segment_readers, 0).segments == generation->segments,
      "Set of segments referenced by this Searcher and its SearcherGeneration must match");
  std::vector<store::StoreReader> store_readers;
  store_readers.reserve(segment_readers.size());
  for (const SegmentReader& reader : segment_readers) {
    // Stores are opened in reader order, so store_readers[i] serves the documents of
    // segment_readers[i].
    auto store = reader.get_store_reader(doc_store_cache_num_blocks);
    if (!store) return std::unexpected(std::move(store.error()));
    store_readers.push_back(std::move(*store));
  }
  return Searcher(std::make_shared<const Inner>(Inner{
      .index = std::move(index),
      .segment_readers = std::move(segment_readers),
      .store_readers = std::move(store_readers),
      .generation = std::move(generation),
  }));
}

const SegmentReader& Searcher::segment_reader(uint32_t ordinal) const {
  SKELVAN_CHECK(ordinal < inner_->segment_readers.size(),
                "a segment ordinal past the searcher's segments");
  return inner_->segment_readers[ordinal];
}

uint64_t Searcher::num_docs() const {
  uint64_t total = 0;
  for (const SegmentReader& reader : inner_->segment_readers) total += reader.num_docs();
  return total;
}

SkelvanResult<uint64_t> Searcher::doc_freq(const schema::Term& term) const {
  uint64_t total = 0;
  for (const SegmentReader& reader : inner_->segment_readers) {
    // A field that is not indexed in a segment gives an empty index here, not an error.
    auto inverted_index = reader.inverted_index(term.field());
    if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
    auto count = (*inverted_index)->doc_freq(term);
    if (!count) return std::unexpected(std::move(count.error()));
    total += *count;
  }
  return total;
}

SkelvanResult<uint64_t> Searcher::total_num_tokens(schema::Field field) const {
  uint64_t total = 0;
  for (const SegmentReader& reader : inner_->segment_readers) {
    auto inverted_index = reader.inverted_index(field);
    if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
    total += (*inverted_index)->total_num_tokens();
  }
  return total;
}

SkelvanResult<uint64_t> Searcher::total_num_docs() const {
  uint64_t total = 0;
  // Deleted documents must count here because doc_freq counts them too. With segments of 10
  // documents (3 deleted) and 1, a term found in all has a doc_freq of 11; summing num_docs would
  // give only 8.
  for (const SegmentReader& reader : inner_->segment_readers) total += reader.max_doc();
  return total;
}

}  // namespace skelvan::core
