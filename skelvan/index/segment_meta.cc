/*
 * Implements the handles to segment records and the inventory that lists them. Tracking wraps a
 * record together with a strong reference to the inventory's shared state, while that state holds
 * the record only weakly. Deriving a changed meta therefore needs no inventory argument: it builds
 * a new record and tracks it in the state found through the old one. File names are computed from
 * the id and delete stamp, so a new delete state means a new delete file name.
 */
#include "skelvan/index/segment_meta.h"

#include <fmt/format.h>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::index {

std::string DeleteMeta::debug_string() const {
  return fmt::format("DeleteMeta {{ num_deleted_docs: {}, opstamp: {} }}", num_deleted_docs,
                     opstamp);
}

// Each call allocates its own flag, so clearing the temporary-store flag of one record leaves
// records derived from it unaffected.
InnerSegmentMeta InnerSegmentMeta::make(SegmentId id, uint32_t max_doc,
                                        std::optional<DeleteMeta> deletes, bool temp_store) {
  return InnerSegmentMeta{
      .segment_id = id,
      .max_doc = max_doc,
      .deletes = deletes,
      .include_temp_doc_store = std::make_shared<std::atomic<bool>>(temp_store)};
}

std::string InnerSegmentMeta::debug_string() const {
  // A record not yet tracked may have no flag at all; it prints as false.
  const bool temp =
      include_temp_doc_store && include_temp_doc_store->load(std::memory_order_relaxed);
  return fmt::format(
      "InnerSegmentMeta {{ segment_id: {}, max_doc: {}, deletes: {}, include_temp_doc_store: {} "
      "}}",
      segment_id.debug_string(), max_doc,
      deletes ? fmt::format("Some({})", deletes->debug_string()) : std::string("None"), temp);
}

// The references returned here point into the shared record and are valid only while some handle
// to it lives.
const SegmentId& SegmentMeta::id() const { return tracked_->inner.segment_id; }
uint32_t SegmentMeta::max_doc() const { return tracked_->inner.max_doc; }
const std::optional<DeleteMeta>& SegmentMeta::deletes() const { return tracked_->inner.deletes; }
const InnerSegmentMeta& SegmentMeta::inner() const { return tracked_->inner; }

uint32_t SegmentMeta::num_deleted_docs() const {
  return deletes() ? deletes()->num_deleted_docs : 0;
}

std::optional<OperationStamp> SegmentMeta::delete_opstamp() const {
  if (!deletes()) return std::nullopt;
  return deletes()->opstamp;
}

std::string SegmentMeta::relative_path(SegmentFileKind kind) const {
  return segment_file_name(id(), kind, delete_opstamp().value_or(0));
}

// Names come from the record alone, without looking at the directory, so a listed file need not
// exist. With the flag set there are 8 names, without it 7; a segment without deletes still lists
// "<id>.0.del".
std::unordered_set<std::string> SegmentMeta::list_files() const {
  // A relaxed load: a flag cleared concurrently only keeps the temporary
  // store one collection longer.
  const bool temp_store = tracked_->inner.include_temp_doc_store->load(std::memory_order_relaxed);
  std::unordered_set<std::string> files;
  for (const SegmentFileKind kind : kSegmentFileKinds) {
    if (kind == SegmentFileKind::kTempStore && !temp_store) continue;
    files.insert(relative_path(kind));
  }
  return files;
}

// The check keeps a segment's document count from being changed once set, and from dropping
// deletes, since the new record is built with none.
SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  SKELVAN_CHECK(this->max_doc() == 0 && !deletes(),
                "with_max_doc needs a meta with no documents and no deletes");
  return SegmentMetaInventory(tracked_->inventory)
      .track(InnerSegmentMeta::make(id(), max_doc, std::nullopt, true));
}

// The new delete state replaces any earlier one rather than adding to it, so the count must be the
// total. A count equal to max_doc() is allowed and leaves num_docs() at 0; a larger one would make
// that unsigned subtraction wrap.
SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, OperationStamp opstamp) const {
  SKELVAN_CHECK(num_deleted_docs <= max_doc(),
                "There cannot be more deleted docs than there are docs.");
  return SegmentMetaInventory(tracked_->inventory)
      .track(InnerSegmentMeta::make(id(), max_doc(), DeleteMeta{num_deleted_docs, opstamp}, true));
}

// Can be const because the flag sits behind a pointer; the record itself does not change.
void SegmentMeta::untrack_temp_docstore() const {
  tracked_->inner.include_temp_doc_store->store(false, std::memory_order_relaxed);
}

std::string SegmentMeta::debug_string() const {
  return fmt::format("Tracked({})", tracked_->inner.debug_string());
}

SegmentMetaInventory::SegmentMetaInventory() : state_(std::make_shared<State>()) {}

SegmentMeta SegmentMetaInventory::track(InnerSegmentMeta meta) const {
  // list_files() and untrack_temp_docstore() dereference the flag unchecked, so every tracked
  // record must have one.
  if (!meta.include_temp_doc_store) {
    meta.include_temp_doc_store = std::make_shared<std::atomic<bool>>(false);
  }
  // The record owns the state but the state's entry is weak; a strong entry would form a cycle and
  // keep every meta listed forever.
  auto tracked =
      std::make_shared<const SegmentMeta::Tracked>(SegmentMeta::Tracked{std::move(meta), state_});
  std::lock_guard lock(state_->mutex);
  // Dead entries go now, so the list stays as long as the live metas.
  std::erase_if(state_->entries, [](const auto& entry) { return entry.expired(); });
  state_->entries.push_back(tracked);
  return SegmentMeta(std::move(tracked));
}

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  std::vector<SegmentMeta> metas;
  std::lock_guard lock(state_->mutex);
  // One pass both prunes and collects. Locking the weak reference either yields a handle that
  // keeps the record alive or shows it is gone, with no gap between test and use. The returned
  // handles themselves keep their metas listed until the caller drops them.
  std::erase_if(state_->entries, [&](const auto& entry) {
    auto tracked = entry.lock();
    if (!tracked) return true;
    metas.push_back(SegmentMeta(std::move(tracked)));
    return false;
  });
  return metas;
}

}  // namespace skelvan::index
