// TermMerger: the k-way merge of the term streams of several dictionaries,
// giving each distinct term once with the (source, term ordinal) pairs that
// hold it.
#ifndef SKELVAN_COLUMNAR_TERM_MERGER_H_
#define SKELVAN_COLUMNAR_TERM_MERGER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/sstable/sstable.h"
#include "skelvan/sstable/streamer.h"

namespace skelvan::columnar {

using TermStreamer = sstable::Streamer<sstable::VoidSSTable>;

// A source positioned on the current term: its segment ordinal (its place in
// the list given to the merger) and the term's ordinal in its dictionary.
struct TermOrdinal {
  uint32_t segment_ord;
  uint64_t term_ord;
};

class TermMerger {
 public:
  // One stream per source, in source order; an absent stream is an empty
  // one. Nothing is read yet.
  explicit TermMerger(std::vector<std::optional<TermStreamer>> streams);

  // Moves to the next distinct term in byte order (a proper prefix first):
  // true when there is one, false once every stream is exhausted. A stream
  // that fails, or whose keys do not strictly increase, ends the merge with
  // its error (invalid data "Invalid data" for keys out of order).
  IoResult<bool> advance();

  // The current term. REQUIRES: the last advance() gave true.
  std::span<const uint8_t> key() const;
  // The sources holding it, by ascending segment ordinal.
  std::span<const TermOrdinal> current() const { return current_ordinals_; }

 private:
  // Whether the stream of `a` comes out of the heap after that of `b`.
  bool after(uint32_t a, uint32_t b) const;

  std::vector<std::optional<TermStreamer>> streams_;  // one per source
  std::vector<uint32_t> heap_;                        // sources not on the current term
  std::vector<uint32_t> current_;                     // sources on it, ascending
  std::vector<TermOrdinal> current_ordinals_;         // their term ordinals
  std::vector<uint8_t> previous_key_;                 // the term before the current one
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_TERM_MERGER_H_
