// Segment metas: the record of one committed or in-progress segment, the
// shared handle that tracks it, and the per-index inventory of live handles.
//
// A SegmentMeta is a reference-counted handle; copies share one immutable
// record, except for its temporary-store flag. The inventory holds only weak
// references, so a meta is listed for exactly as long as some handle to it
// exists; garbage collection keeps the files of every listed meta.
#ifndef SKELVAN_INDEX_SEGMENT_META_H_
#define SKELVAN_INDEX_SEGMENT_META_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "skelvan/index/segment_file.h"
#include "skelvan/index/segment_id.h"

namespace skelvan::index {

using OperationStamp = uint64_t;

// The delete state of a segment.
struct DeleteMeta {
  uint32_t num_deleted_docs = 0;  // how many of the segment's documents are deleted
  OperationStamp opstamp = 0;     // deletes applied up to here; names the delete file

  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
  // DeleteMeta { num_deleted_docs: 3, opstamp: 17 }
  std::string debug_string() const;
};

// The plain record of one segment.
struct InnerSegmentMeta {
  SegmentId segment_id;
  uint32_t max_doc = 0;  // documents in the segment, deleted ones included
  std::optional<DeleteMeta> deletes;
  // Whether the ".store.temp" file still belongs to the segment; shared by
  // every handle to the record, never written to "meta.json".
  std::shared_ptr<std::atomic<bool>> include_temp_doc_store;

  // A record with a new flag holding `temp_store`.
  static InnerSegmentMeta make(SegmentId id, uint32_t max_doc, std::optional<DeleteMeta> deletes,
                               bool temp_store);

  // Same id, count and deletes (the flag is not compared).
  friend bool operator==(const InnerSegmentMeta& a, const InnerSegmentMeta& b) {
    return a.segment_id == b.segment_id && a.max_doc == b.max_doc && a.deletes == b.deletes;
  }
  // InnerSegmentMeta { segment_id: Seg("..."), max_doc: 5, deletes: None,
  // include_temp_doc_store: false }
  std::string debug_string() const;
};

class SegmentMetaInventory;

class SegmentMeta {
 public:
  const SegmentId& id() const;
  uint32_t max_doc() const;
  // 0 without deletes.
  uint32_t num_deleted_docs() const;
  uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  // The delete stamp; none without deletes.
  std::optional<OperationStamp> delete_opstamp() const;
  const std::optional<DeleteMeta>& deletes() const;
  const InnerSegmentMeta& inner() const;

  // The file name of `kind`: the full id and the kind's ending (the delete
  // file carries the delete stamp, 0 without deletes).
  std::string relative_path(SegmentFileKind kind) const;
  // Every kind's file name, the temporary store only while the flag is set.
  std::unordered_set<std::string> list_files() const;

  // A copy with `max_doc` documents, no deletes and a new set flag, tracked
  // by the same inventory. REQUIRES: this meta has 0 documents, no deletes.
  SegmentMeta with_max_doc(uint32_t max_doc) const;
  // A copy with the given delete state and a new set flag, tracked by the
  // same inventory. REQUIRES: num_deleted_docs <= max_doc().
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, OperationStamp opstamp) const;
  // Clears the temporary-store flag for every handle to this record.
  void untrack_temp_docstore() const;

  // Tracked(InnerSegmentMeta { ... })
  std::string debug_string() const;

  // Handles to the same record.
  bool same_record(const SegmentMeta& other) const { return tracked_ == other.tracked_; }

 private:
  friend class SegmentMetaInventory;
  struct Tracked;

  explicit SegmentMeta(std::shared_ptr<const Tracked> tracked) : tracked_(std::move(tracked)) {}

  std::shared_ptr<const Tracked> tracked_;  // the record and its inventory
};

// The register of live segment metas of one index; copies share it.
class SegmentMetaInventory {
 public:
  SegmentMetaInventory();

  // Wraps `meta` in a new handle listed by all() while the handle lives.
  SegmentMeta track(InnerSegmentMeta meta) const;
  // A handle to every registered meta still alive, in no particular order.
  std::vector<SegmentMeta> all() const;

 private:
  friend class SegmentMeta;
  struct State {
    std::mutex mutex;                                                // guards entries
    std::vector<std::weak_ptr<const SegmentMeta::Tracked>> entries;  // one per tracked record
  };

  explicit SegmentMetaInventory(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

struct SegmentMeta::Tracked {
  InnerSegmentMeta inner;
  std::shared_ptr<SegmentMetaInventory::State> inventory;  // kept alive by every handle
};

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_SEGMENT_META_H_
