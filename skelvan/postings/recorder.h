// Recorders: the fixed-size record kept beside each term of a segment being
// written, holding where the term's occurrences go.
//
// A recorder is a value of the term index (indexing_context.h): it lives in
// the term arena beside its key and is copied in and out byte for byte. Its
// occurrences go to a byte list in the postings arena, appended as VInts
// (common/vint.h; VInt(0) is the single byte 0x80):
//
//   recorder                 members after the list       the list, per document
//   DocIdRecorder            current_doc                  VInt(doc - previous doc)
//   TermFrequencyRecorder    current_doc, current term    VInt(doc - previous doc), then
//                            frequency, term_doc_freq     VInt(term frequency) once the
//                                                         term's next document begins
//   TfAndPositionRecorder    current_doc, term_doc_freq   VInt(doc - previous doc), then
//                                                         VInt(position + 1) per occurrence,
//                                                         then VInt(0) once the term's next
//                                                         document begins
//
// The previous doc starts at 0, so the first delta is the document itself.
// The last document of a term is never closed: its frequency stays in the
// recorder and its positions run to the end of the list. Recording a
// position of 2^32 - 1 would write VInt(0), the end-of-document mark, so
// the text indexer never hands one over (postings_writer.h).
//
// Recorders belong to the one thread that builds the segment.
#ifndef SKELVAN_POSTINGS_RECORDER_H_
#define SKELVAN_POSTINGS_RECORDER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/vint.h"
#include "skelvan/postings/field_serializer.h"
#include "skelvan/stacker/exp_unrolled_linked_list.h"
#include "skelvan/stacker/memory_arena.h"

namespace skelvan::postings {

// The scratch vectors lent to every recorder a field serializes, so that
// serializing allocates only while they grow.
struct BufferLender {
  // One document of a term, gathered when a segment is renumbered.
  struct Doc {
    uint32_t doc;              // the new document id
    uint32_t term_freq;        // its frequency (0 for a term without)
    uint32_t positions_start;  // its positions' first index in `positions`
  };

  std::vector<uint32_t> positions;  // position deltas
  std::vector<Doc> docs;            // a renumbered term's documents
};

// The old-to-new table of a renumbered segment: entry n is the new id of the
// document added n-th. Absent when documents keep their order.
using OldToNew = std::optional<std::span<const uint32_t>>;

// VInt(value) as a word whose low `len` bytes hold it in list order (the
// lowest byte first), made in registers.
struct VIntWord {
  uint64_t bytes;
  size_t len;  // 1 to 5
};
// Without a branch on the byte count: every token makes one or two, and
// whether a position or a document gap takes one byte or two changes from
// token to token, which a loop would mispredict. Values below 2^14 (the
// positions of a note, the gaps between a segment's documents) are nearly
// all of them and take the short way, a branch that seldom changes its
// direction.
[[gnu::always_inline]] inline VIntWord vint_word(uint32_t value) {
  const uint64_t v = value;
  if (value < (1u << 14)) [[likely]] {
    // Two bytes: adding the bits above the low 7 once more moves them up a
    // bit, into the second byte (below 2^14 they stop short of its stop
    // bit), which is one address sum with that stop bit; a select between
    // the forms then costs less than shifting the stop bit by the length.
    const bool two = value >= (1u << 7);
    const uint64_t two_bytes = v + (v & ~uint64_t{0x7f}) + 0x8000;
    return {two ? two_bytes : v | 0x80, size_t{1} + two};
  }
  // Each 7-bit group of the value moved into a byte of its own.
  const uint64_t groups = (v & 0x7f) | (v << 1 & 0x7f00) | (v << 2 & 0x7f0000) |
                          (v << 3 & 0x7f000000) | (v << 4 & 0x7f00000000);
  const size_t len = 1 + size_t{value >= (1u << 7)} + size_t{value >= (1u << 14)} +
                     size_t{value >= (1u << 21)} + size_t{value >= (1u << 28)};
  // The stop bit on the last byte.
  return {groups | uint64_t{0x80} << (8 * (len - 1)), len};
}

// Appends VInt(value) to `list`. Forced inline, as append_vints below: the
// recorders' updates by value (a term's first occurrence, and a later one
// found by a full lookup) make one to three appends, and each call out of
// line kept the recorder in memory across it.
[[gnu::always_inline]] inline void append_vint(stacker::ExpUnrolledLinkedList& list,
                                               stacker::MemoryArena& arena, uint32_t value) {
  // A u32 takes at most 5 of the word's 8 bytes, lowest first.
  const VIntWord vint = vint_word(value);
  list.extend_from_word(arena, vint.bytes, vint.len);
}

// Appends `a` then `b` to `list`: as one word when both fit in eight bytes
// (the usual case), the same bytes either way.
[[gnu::always_inline]] inline void append_vints(stacker::ExpUnrolledLinkedList& list,
                                                stacker::MemoryArena& arena, VIntWord a,
                                                VIntWord b) {
  if (a.len + b.len <= 8) [[likely]] {
    list.extend_from_word(arena, a.bytes | b.bytes << (8 * a.len), a.len + b.len);
    return;
  }
  list.extend_from_word(arena, a.bytes, a.len);
  list.extend_from_word(arena, b.bytes, b.len);
}

// The same for the list stored at `list`.
inline void append_vints_stored(stacker::MemoryArena& arena, uint8_t* list, VIntWord a,
                                VIntWord b) {
  if (a.len + b.len <= 8) [[likely]] {
    stacker::ExpUnrolledLinkedList::extend_stored_from_word(
        arena, list, a.bytes | b.bytes << (8 * a.len), a.len + b.len);
    return;
  }
  stacker::ExpUnrolledLinkedList::extend_stored_from_word(arena, list, a.bytes, a.len);
  stacker::ExpUnrolledLinkedList::extend_stored_from_word(arena, list, b.bytes, b.len);
}

// The members of a recorder stored at `at` (its bytes in an arena, at any
// alignment), read and written one by one in place.
template <class T>
T load_member(const uint8_t* at, size_t offset) {
  T value;
  std::memcpy(&value, at + offset, sizeof(T));
  return value;
}
template <class T>
void store_member(uint8_t* at, size_t offset, T value) {
  std::memcpy(at + offset, &value, sizeof(T));
}

// Document ids only.
struct DocIdRecorder {
  static constexpr bool kHasTermFreqs = false;

  stacker::ExpUnrolledLinkedList list;
  uint32_t current_doc = 0;

  // The recorder of a new term whose first occurrence is in `doc` (at
  // `position`): what new_doc and record_position give on an empty one.
  static DocIdRecorder first_occurrence(uint32_t doc, uint32_t /*position*/,
                                        stacker::MemoryArena& arena) {
    DocIdRecorder recorder;
    recorder.new_doc(doc, arena);
    return recorder;
  }
  void new_doc(uint32_t doc, stacker::MemoryArena& arena) {
    append_vint(list, arena, doc - current_doc);
    current_doc = doc;
  }
  void record_position(uint32_t /*position*/, stacker::MemoryArena& /*arena*/) {}
  void close_doc(stacker::MemoryArena& /*arena*/) {}

  // Records an occurrence in `doc` (at `position`) into the recorder stored
  // at `at`: what close_doc, new_doc and record_position on a copy of it
  // would do, touching only the members that change.
  [[gnu::always_inline]] static void record_at(uint8_t* at, uint32_t doc, uint32_t /*position*/,
                                               stacker::MemoryArena& arena) {
    const auto current = load_member<uint32_t>(at, offsetof(DocIdRecorder, current_doc));
    if (current == doc) return;
    const VIntWord delta = vint_word(doc - current);
    stacker::ExpUnrolledLinkedList::extend_stored_from_word(
        arena, at + offsetof(DocIdRecorder, list), delta.bytes, delta.len);
    store_member(at, offsetof(DocIdRecorder, current_doc), doc);
  }
  // The recorder keeps no count of documents.
  std::optional<uint32_t> term_doc_freq() const { return std::nullopt; }

  // Writes the term's documents, each with frequency 0 and no positions.
  void serialize(const stacker::MemoryArena& arena, OldToNew old_to_new, FieldSerializer& out,
                 BufferLender& buffers) const;
};

// Document ids and term frequencies.
struct TermFrequencyRecorder {
  static constexpr bool kHasTermFreqs = true;

  stacker::ExpUnrolledLinkedList list;
  uint32_t current_doc = 0;
  uint32_t current_term_freq = 0;  // occurrences in current_doc so far
  uint32_t doc_freq = 0;           // documents holding the term

  // As DocIdRecorder::first_occurrence.
  static TermFrequencyRecorder first_occurrence(uint32_t doc, uint32_t /*position*/,
                                                stacker::MemoryArena& arena) {
    TermFrequencyRecorder recorder;
    recorder.new_doc(doc, arena);
    recorder.current_term_freq = 1;
    return recorder;
  }
  void new_doc(uint32_t doc, stacker::MemoryArena& arena) {
    ++doc_freq;
    append_vint(list, arena, doc - current_doc);
    current_doc = doc;
  }
  void record_position(uint32_t /*position*/, stacker::MemoryArena& /*arena*/) {
    ++current_term_freq;
  }
  void close_doc(stacker::MemoryArena& arena) {
    append_vint(list, arena, current_term_freq);
    current_term_freq = 0;
  }

  // As DocIdRecorder::record_at. A repeat in the same document only counts.
  [[gnu::always_inline]] static void record_at(uint8_t* at, uint32_t doc, uint32_t /*position*/,
                                               stacker::MemoryArena& arena) {
    constexpr size_t kFreq = offsetof(TermFrequencyRecorder, current_term_freq);
    const auto current = load_member<uint32_t>(at, offsetof(TermFrequencyRecorder, current_doc));
    const auto freq = load_member<uint32_t>(at, kFreq);
    if (current == doc) {
      store_member(at, kFreq, freq + 1);
      return;
    }
    // The previous document's frequency, then the new document's delta.
    append_vints_stored(arena, at + offsetof(TermFrequencyRecorder, list), vint_word(freq),
                        vint_word(doc - current));
    constexpr size_t kDocFreq = offsetof(TermFrequencyRecorder, doc_freq);
    store_member(at, kDocFreq, load_member<uint32_t>(at, kDocFreq) + 1);
    store_member(at, offsetof(TermFrequencyRecorder, current_doc), doc);
    store_member(at, kFreq, uint32_t{1});
  }
  std::optional<uint32_t> term_doc_freq() const { return doc_freq; }

  // Writes the term's documents with their frequencies.
  void serialize(const stacker::MemoryArena& arena, OldToNew old_to_new, FieldSerializer& out,
                 BufferLender& buffers) const;
  // serialize for a list of a few blocks (recorder.cc): the tail made from
  // its bytes in one pass.
  void serialize_small(const stacker::MemoryArena& arena, FieldSerializer& out) const;
};

// Document ids, term frequencies and positions.
struct TfAndPositionRecorder {
  static constexpr bool kHasTermFreqs = true;

  stacker::ExpUnrolledLinkedList list;
  uint32_t current_doc = 0;
  uint32_t doc_freq = 0;  // documents holding the term

  // As DocIdRecorder::first_occurrence: the document (its delta from 0)
  // and the position go to the new list in one append, which starts its
  // first block and stores them with one move. REQUIRES: position < 2^32 - 1.
  static TfAndPositionRecorder first_occurrence(uint32_t doc, uint32_t position,
                                                stacker::MemoryArena& arena) {
    TfAndPositionRecorder recorder;
    recorder.current_doc = doc;
    recorder.doc_freq = 1;
    append_vints(recorder.list, arena, vint_word(doc), vint_word(position + 1));
    return recorder;
  }
  void new_doc(uint32_t doc, stacker::MemoryArena& arena) {
    ++doc_freq;
    append_vint(list, arena, doc - current_doc);
    current_doc = doc;
  }
  // REQUIRES: position < 2^32 - 1.
  void record_position(uint32_t position, stacker::MemoryArena& arena) {
    append_vint(list, arena, position + 1);
  }
  void close_doc(stacker::MemoryArena& arena) { append_vint(list, arena, 0); }

  // As DocIdRecorder::record_at. REQUIRES: position < 2^32 - 1.
  [[gnu::always_inline]] static void record_at(uint8_t* at, uint32_t doc, uint32_t position,
                                               stacker::MemoryArena& arena) {
    uint8_t* const list = at + offsetof(TfAndPositionRecorder, list);
    const VIntWord value = vint_word(position + 1);
    const auto current = load_member<uint32_t>(at, offsetof(TfAndPositionRecorder, current_doc));
    if (current == doc) {
      stacker::ExpUnrolledLinkedList::extend_stored_from_word(arena, list, value.bytes, value.len);
      return;
    }
    // The previous document's end (VInt(0), one byte), the new document's
    // delta, then the position.
    const VIntWord delta = vint_word(doc - current);
    append_vints_stored(arena, list, {0x80 | delta.bytes << 8, delta.len + 1}, value);
    constexpr size_t kDocFreq = offsetof(TfAndPositionRecorder, doc_freq);
    store_member(at, kDocFreq, load_member<uint32_t>(at, kDocFreq) + 1);
    store_member(at, offsetof(TfAndPositionRecorder, current_doc), doc);
  }
  std::optional<uint32_t> term_doc_freq() const { return doc_freq; }

  // Writes the term's documents with their frequencies (the number of
  // positions) and position deltas (the first position, then differences).
  void serialize(const stacker::MemoryArena& arena, OldToNew old_to_new, FieldSerializer& out,
                 BufferLender& buffers) const;
  // serialize for a list of a few blocks (recorder.cc): both tails made
  // from its bytes in one pass.
  void serialize_small(const stacker::MemoryArena& arena, FieldSerializer& out) const;
};

static_assert(std::is_trivially_copyable_v<DocIdRecorder>);
static_assert(std::is_trivially_copyable_v<TermFrequencyRecorder>);
static_assert(std::is_trivially_copyable_v<TfAndPositionRecorder>);
static_assert(sizeof(DocIdRecorder) == 16);
static_assert(sizeof(TermFrequencyRecorder) == 24);
static_assert(sizeof(TfAndPositionRecorder) == 20);

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_RECORDER_H_
