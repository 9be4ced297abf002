#include "skelvan/reader/index_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/common/utf8.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/lock.h"
#include "skelvan/index/index_meta.h"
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
  // Whether `text` is the text of "meta.json" last found to list exactly the
  // segments and deletes of generation `generation_id`.
  bool seen_unchanged(uint64_t generation_id, std::span<const uint8_t> text);

  const index::Index index;                              // a copy of the index
  const size_t doc_store_cache_num_blocks;               // per document-store reader
  const std::shared_ptr<GenerationInventory> inventory;  // live generations
  const std::shared_ptr<WarmingState> warming;           // dormant without warmers
  std::atomic<uint64_t> next_generation_id;              // the next searcher's generation
  SearcherSlot current;                                  // replaced whole by reloads

  // The text of "meta.json" that was parsed and found to list exactly the
  // segments and deletes of one generation: the same text again, while that
  // generation is current, needs no parse. The text is kept whole, not a
  // digest of it, so that a commit is never taken for another.
  struct SeenMeta {
    uint64_t generation_id;
    std::vector<uint8_t> text;
  };
  std::mutex seen_mu;            // guards seen
  std::optional<SeenMeta> seen;  // none until a check found no change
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

std::optional<index::OperationStamp> delete_opstamp(const index::SegmentMeta& meta) {
  return meta.delete_opstamp();
}

std::optional<index::OperationStamp> delete_opstamp(const index::InnerSegmentMeta& meta) {
  if (!meta.deletes) return std::nullopt;
  return meta.deletes->opstamp;
}

const index::SegmentId& segment_id(const index::SegmentMeta& meta) { return meta.id(); }
const index::SegmentId& segment_id(const index::InnerSegmentMeta& meta) { return meta.segment_id; }

// Whether `metas` name exactly the segments of `generation`, each with the
// deletes its reader sees: then a searcher built from them would search
// the same documents.
template <class Meta>
bool same_segments(std::span<const Meta> metas, const core::SearcherGeneration& generation) {
  if (metas.size() != generation.segments.size()) return false;
  return std::ranges::all_of(metas, [&](const Meta& meta) {
    const auto seen = generation.segments.find(segment_id(meta));
    return seen != generation.segments.end() && seen->second == delete_opstamp(meta);
  });
}

// The segments `text` lists, or none when it is not a readable
// "meta.json" (load_metas then says why).
std::optional<std::vector<index::InnerSegmentMeta>> listed_segments(std::span<const uint8_t> text) {
  const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  if (!common::is_valid_utf8(view)) return std::nullopt;
  auto meta = index::parse_untracked_index_meta(view);
  if (!meta) return std::nullopt;
  return std::move(meta->segments);
}

}  // namespace

bool IndexReader::Inner::seen_unchanged(uint64_t generation_id, std::span<const uint8_t> text) {
  std::lock_guard lock(seen_mu);
  return seen && seen->generation_id == generation_id && std::ranges::equal(seen->text, text);
}

SkelvanResult<bool> IndexReader::Inner::reload_if_changed() {
  // Read without the meta lock: nothing is opened here, and "meta.json" is
  // replaced whole, so the comparison sees one commit or the next. Every
  // search asks, and most find the commit they found before: the file's
  // text is compared with the one last parsed before any parse.
  auto text = index.directory().atomic_read(directory::kMetaFilepath);
  if (!text) return std::unexpected(SkelvanError::open_read_error(std::move(text.error())));
  const core::Searcher searcher = current.load();
  const core::SearcherGeneration& generation = searcher.generation();
  if (seen_unchanged(generation.generation_id, *text)) return false;
  if (std::optional<std::vector<index::InnerSegmentMeta>> listed = listed_segments(*text)) {
    if (same_segments(std::span<const index::InnerSegmentMeta>(*listed), generation)) {
      std::lock_guard lock(seen_mu);
      seen = SeenMeta{generation.generation_id, std::move(*text)};
      return false;
    }
  } else {
    // An unreadable file: the index's own reader gives the error (or the
    // next commit's segments, should one have replaced the file since).
    auto metas = index.searchable_segment_metas();
    if (!metas) return std::unexpected(std::move(metas.error()));
    if (same_segments(std::span<const index::SegmentMeta>(*metas), generation)) return false;
  }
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
