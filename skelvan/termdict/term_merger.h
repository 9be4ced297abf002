// TermMerger: the terms of several segments' dictionaries of one field, in
// increasing byte order, each once, with the segments that hold it.
//
// The index merger walks it to write the merged dictionary: for each term it
// reads each holding segment's TermInfo with that segment's ordinal.
#ifndef SKELVAN_TERMDICT_TERM_MERGER_H_
#define SKELVAN_TERMDICT_TERM_MERGER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/fst/stream.h"
#include "skelvan/fst/stream_union.h"
#include "skelvan/termdict/term_info_store.h"
#include "skelvan/termdict/term_streamer.h"

namespace skelvan::termdict {

// A segment holding the current term, and the term's ordinal there.
struct SegmentTermOrd {
  size_t segment;  // the streamer's position in the list given to the merger
  uint64_t term_ord;

  friend bool operator==(const SegmentTermOrd&, const SegmentTermOrd&) = default;
};

class TermMerger {
 public:
  // Merges `streamers`, one per segment in segment order, none advanced yet.
  explicit TermMerger(std::vector<TermStreamer<>> streamers);

  // Moves to the next term held by any segment; false once all are
  // exhausted, or when a dictionary turns out damaged (see error()).
  bool advance();

  // The current term's bytes, valid until the next advance().
  std::span<const uint8_t> key() const { return key_; }
  // The segments holding the current term, by increasing segment index.
  std::span<const SegmentTermOrd> matching_segments() const { return matching_; }
  // The term-info store of segment `segment`, to read a holder's TermInfo.
  // REQUIRES: segment below the number of streamers merged (checked: aborts).
  const TermInfoStore& term_info_store(size_t segment) const;
  // The TermInfo of a holder of the current term, as its segment's store
  // gives it; read through a cursor per segment, since each segment's
  // ordinals come in ascending order. REQUIRES: `holder` is one of
  // matching_segments() (checked: aborts on a segment outside the merge or
  // an ordinal outside its store).
  TermInfo term_info(const SegmentTermOrd& holder) {
    // Inline, as the cursor's next ordinal is: asked once per holder.
    if (holder.segment >= cursors_.size()) [[unlikely]] {
      segment_outside(holder.segment);
    }
    return cursors_[holder.segment].get(holder.term_ord);
  }

  // Why the merge ended early, or nothing while it is sound.
  const std::optional<IoError>& error() const { return error_; }

 private:
  // Aborts: `segment` is not one of the merge's.
  [[noreturn]] void segment_outside(size_t segment) const;

  // Over the concrete stream type: its walk is inlined into the union's
  // pulls, where an abstract stream cost an indirect call per key.
  fst::StreamUnion<fst::Stream<fst::AlwaysMatch>> union_;
  std::vector<TermInfoStore> stores_;     // one per segment, in segment order
  std::vector<TermInfoCursor> cursors_;   // over stores_, same order
  std::span<const uint8_t> key_;          // the current term, in its stream's buffer
  std::vector<SegmentTermOrd> matching_;  // the current term's holders
  std::optional<IoError> error_;
  bool done_ = false;
};

}  // namespace skelvan::termdict

#endif  // SKELVAN_TERMDICT_TERM_MERGER_H_
