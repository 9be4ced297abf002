#include "skelvan/reader/index_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/lock.h"
#include "skelvan/index/segment.h"
#include "skelvan/reader/generation_inventory.h"
#include "skelvan/reader/searcher_slot.h"
#include "skelvan/reader/warming_state.h"

namespace skelvan::reader {

struct IndexReader::Inner {
  Inner(index::Index index, size_t doc_store_cache_num_blocks,
        std::shared_ptr<GenerationInventory> inventory, std::shared_ptr<WarmingState> warming,
        uint64_t next_generation_id, core::Searcher first)
      : index(std::move(index)),
        doc_store_cache_num_blocks(doc_store_cache_num_blocks),
        inventory(std::move(inventory)),
        warming(std::move(warming)),
        next_generation_id(next_generation_id),
        current(std::move(first)) {}

  // Builds a searcher and makes it current.
  SkelvanResult<void> reload();
  // reload when the last commit differs from the current searcher's view.
  SkelvanResult<bool> reload_if_changed();

  const index::Index index;                              // a copy of the index
  const size_t doc_store_cache_num_blocks;               // per document-store reader
  const std::shared_ptr<GenerationInventory> inventory;  // live generations
  const std::shared_ptr<WarmingState> warming;           // dormant without warmers
  std::atomic<uint64_t> next_generation_id;              // the next searcher's generation
  SearcherSlot current;                                  // replaced whole by reloads
};

namespace {

// The readers of the last commit's segments, opened under the meta lock so
// that garbage collection (which takes it too) cannot delete their files
// between reading "meta.json" and opening them.
SkelvanResult<std::vector<core::SegmentReader>> open_segment_readers(const index::Index& index) {
  auto meta_lock = index.directory().acquire_lock(directory::kMetaLock);
  if (!meta_lock) {
    return std::unexpected(SkelvanError::lock_failure(std::move(meta_lock.error()), std::nullopt));
  }
  auto metas = index.searchable_segment_metas();
  if (!metas) return std::unexpected(std::move(metas.error()));
  std::vector<core::SegmentReader> readers;
  readers.reserve(metas->size());
  for (index::SegmentMeta& meta : *metas) {
    auto reader = core::SegmentReader::open(index.segment(std::move(meta)));
    if (!reader) return std::unexpected(std::move(reader.error()));
    readers.push_back(std::move(*reader));
  }
  return readers;
}

// A searcher over the last commit of `index`, numbered from `next_id`,
// tracked in `inventory` and warmed by `warming`; see IndexReader::reload.
SkelvanResult<core::Searcher> create_searcher(const index::Index& index,
                                              size_t doc_store_cache_num_blocks,
                                              GenerationInventory& inventory, WarmingState& warming,
                                              std::atomic<uint64_t>& next_id) {
  auto readers = open_segment_readers(index);
  if (!readers) return std::unexpected(std::move(readers.error()));
  // An id is used up by every build that gets this far, even one that fails
  // below: ids only ever grow.
  const uint64_t generation_id = next_id.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<const core::SearcherGeneration> generation =
      inventory.track(core::SearcherGeneration::from_segment_readers(*readers, generation_id));
  auto searcher = core::Searcher::create(index, std::move(*readers), std::move(generation),
                                         doc_store_cache_num_blocks);
  if (!searcher) return std::unexpected(std::move(searcher.error()));
  if (SkelvanResult<void> warmed = warming.warm_new_searcher_generation(*searcher); !warmed) {
    return std::unexpected(std::move(warmed.error()));
  }
  return searcher;
}

// Whether `metas` name exactly the segments of `generation`, each with the
// deletes its reader sees: then a searcher built from them would search
// the same documents.
bool same_segments(std::span<const index::SegmentMeta> metas,
                   const core::SearcherGeneration& generation) {
  if (metas.size() != generation.segments.size()) return false;
  return std::ranges::all_of(metas, [&](const index::SegmentMeta& meta) {
    const auto seen = generation.segments.find(meta.id());
    return seen != generation.segments.end() && seen->second == meta.delete_opstamp();
  });
}

}  // namespace

SkelvanResult<bool> IndexReader::Inner::reload_if_changed() {
  // Read without the meta lock: nothing is opened here, and "meta.json" is
  // replaced whole, so the comparison sees one commit or the next.
  auto metas = index.searchable_segment_metas();
  if (!metas) return std::unexpected(std::move(metas.error()));
  if (same_segments(*metas, current.load().generation())) return false;
  if (SkelvanResult<void> reloaded = reload(); !reloaded) {
    return std::unexpected(std::move(reloaded.error()));
  }
  return true;
}

SkelvanResult<void> IndexReader::Inner::reload() {
  auto searcher =
      create_searcher(index, doc_store_cache_num_blocks, *inventory, *warming, next_generation_id);
  if (!searcher) return std::unexpected(std::move(searcher.error()));
  current.store(std::move(*searcher));
  return {};
}

SkelvanResult<IndexReader> try_into(IndexReaderBuilder builder) {
  auto inventory = std::make_shared<GenerationInventory>();
  std::shared_ptr<WarmingState> warming =
      WarmingState::create(builder.num_warming_threads(), builder.warmers(), inventory);
  std::atomic<uint64_t> next_id = 0;
  auto first = create_searcher(builder.index(), builder.doc_store_cache_num_blocks(), *inventory,
                               *warming, next_id);
  if (!first) return std::unexpected(std::move(first.error()));
  auto inner = std::make_shared<IndexReader::Inner>(
      builder.index(), builder.doc_store_cache_num_blocks(), std::move(inventory),
      std::move(warming), next_id.load(), std::move(*first));
  if (builder.reload_policy() == ReloadMode::kManualReload) return IndexReader(inner, nullptr);

  // The callback holds the reader's state, not the reader: the state lives
  // while a broadcast runs it, and the subscription, held by the reader's
  // copies, goes with the last of them. A failed reload after a commit is
  // dropped: the engine has no log to record it in and writes nothing to
  // standard error; the previous searcher stays current. A commit that
  // changed nothing (a rescan that found every note as indexed) opens no
  // segment reader.
  auto watch = inner->index.directory().watch([inner] { (void)inner->reload_if_changed(); });
  if (!watch) return std::unexpected(std::move(watch.error()));
  return IndexReader(inner,
                     std::make_shared<const directory::WatchSubscription>(std::move(*watch)));
}

SkelvanResult<void> IndexReader::reload() const { return inner_->reload(); }

SkelvanResult<bool> IndexReader::reload_if_changed() const { return inner_->reload_if_changed(); }

core::Searcher IndexReader::searcher() const { return inner_->current.load(); }

}  // namespace skelvan::reader
