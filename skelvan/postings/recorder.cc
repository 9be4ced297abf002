#include "skelvan/postings/recorder.h"

#include <algorithm>
#include <cstring>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {
namespace {

// A cursor over the VInts of a byte list this process wrote, read in place
// block by block: well formed by construction, so only running out is
// checked. A VInt may run across the end of a block.
class ListReader {
 public:
  ListReader(const stacker::ExpUnrolledLinkedList& list, const stacker::MemoryArena& arena)
      : blocks_(list, arena) {}

  // Hands each next value to take(uint32_t) up to a 0, which is read and
  // not handed over, or to the list's end. Within a block the position is
  // kept in a register rather than in the reader: a document's positions
  // are most of a list's values.
  template <class F>
  void read_until_zero(F&& take) {
    for (;;) {
      const uint8_t* p = p_;
      const uint8_t* const unchecked_end = unchecked_end_;
      while (p < unchecked_end) {
        const uint32_t value = decode_at(p);
        if (value == 0) {
          p_ = p;
          return;
        }
        take(value);
      }
      p_ = p;
      uint32_t value;
      if (!next(value) || value == 0) return;
      take(value);
    }
  }

  // Reads the next value into `value`; false once the list is read. One
  // test of the position for most values, where a test of the end and one
  // of the room for a whole VInt would be two.
  bool next(uint32_t& value) {
    if (p_ < unchecked_end_) [[likely]] {
      value = decode_unchecked();
      return true;
    }
    if (p_ == end_) {
      next_block();
      if (p_ == end_) return false;
      if (p_ < unchecked_end_) {
        value = decode_unchecked();
        return true;
      }
    }
    value = next_across_blocks();
    return true;
  }

 private:
  // The VInt at p_, which ends before the block does.
  uint32_t decode_unchecked() { return decode_at(p_); }

  // The VInt at `p`, which moves past it and ends before the block does:
  // unrolled, so the usual one or two bytes take no loop.
  static uint32_t decode_at(const uint8_t*& p) {
    uint32_t b = *p++;
    uint32_t value = b & 0x7f;
    if (b & 0x80) return value;
    b = *p++;
    value |= (b & 0x7f) << 7;
    if (b & 0x80) return value;
    for (int shift = 14;; shift += 7) {
      b = *p++;
      value |= (b & 0x7f) << shift;
      if (b & 0x80) return value;
    }
  }

  // A VInt near the end of a block that another block follows, byte by byte.
  [[gnu::noinline]] uint32_t next_across_blocks() {
    uint32_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (p_ == end_) next_block();
      SKELVAN_CHECK(p_ != end_, "in-memory postings: a byte list ends inside a VInt");
      const uint8_t b = *p_++;
      value |= static_cast<uint32_t>(b & 0x7f) << shift;
      if (b & 0x80) return value;
    }
  }

  // Moves to the next block once the current one is read; stays at the end
  // after the last.
  void next_block() {
    const std::span<const uint8_t> block = blocks_.next();
    p_ = block.data();
    end_ = block.data() + block.size();
    // Appends write whole VInts, so within the last block every VInt ends
    // before its end; in an earlier one, only those that start 5 bytes
    // (a u32's longest VInt) or more before it surely do.
    unchecked_end_ = blocks_.done() ? end_ : end_ - std::min<size_t>(block.size(), 4);
  }

  stacker::ExpUnrolledLinkedList::BlockReader blocks_;
  const uint8_t* p_ = nullptr;              // the next byte of the current block
  const uint8_t* end_ = nullptr;            // the current block's end
  const uint8_t* unchecked_end_ = nullptr;  // where a VInt may start with no end check
};

// A list of at most this many blocks (8 + 16 + 32 + 64 bytes) holds at most
// kSmallListBytes bytes, so fewer than 128 documents and fewer than 128
// positions, each taking a byte or more: its term is a tail alone in the
// postings and positions files, which can be made from the list's bytes in
// one pass, without gathering its documents one by one. Most terms of a
// segment are such: a word of one or two notes.
constexpr uint16_t kSmallListBlocks = 6;
constexpr size_t kSmallListBytes = 120;

// Whether `list` is a small list (above) with a byte, and the term may be
// written without renumbering.
bool is_small(const stacker::ExpUnrolledLinkedList& list, OldToNew old_to_new) {
  return !old_to_new && !list.is_empty() && list.block_num() <= kSmallListBlocks;
}

// Copies the bytes of a small list into `out` (room for kSmallListBytes)
// and returns how many there are. Each block is copied whole, eight bytes
// at a time (the last block's room past its bytes too, which `out` has
// room for): copies of a fixed size, where the list's few bytes would make
// a call to memcpy each.
size_t copy_small_list(const stacker::ExpUnrolledLinkedList& list,
                       const stacker::MemoryArena& arena, uint8_t* out) {
  stacker::Addr block = list.head();
  size_t n = 0;
  for (uint32_t k = 3;; ++k) {
    const uint32_t size = stacker::ExpUnrolledLinkedList::block_size(k);
    // A block's bytes are followed by the 4 bytes of its link.
    const uint8_t* data = arena.data_at(block, size + 4);
    for (uint32_t i = 0; i < size; i += 8) std::memcpy(out + n + i, data + i, 8);
    if (k == list.block_num()) return n + size - list.remaining_cap();
    n += size;
    block = stacker::ExpUnrolledLinkedList::load_link(data + size);
  }
}

// The VInt at `p`, which moves past it. REQUIRES: it ends within the bytes
// (a list holds whole VInts).
uint32_t read_vint(const uint8_t*& p) {
  uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    value |= static_cast<uint32_t>(b & 0x7f) << shift;
    if (b & 0x80) return value;
  }
}

// Copies the VInt at `p` to `out` as it is; both move past it.
void copy_vint(const uint8_t*& p, uint8_t*& out) {
  uint8_t b;
  do {
    b = *p++;
    *out++ = b;
  } while (!(b & 0x80));
}

// Writes VInt(value) at `out`, which moves past it.
void put_vint(uint32_t value, uint8_t*& out) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value & 0x7f);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value | 0x80);
}

uint32_t new_id(OldToNew old_to_new, uint32_t old_doc) {
  SKELVAN_CHECK(old_doc < old_to_new->size(),
                "in-memory postings: a document is missing from the renumbering");
  return (*old_to_new)[old_doc];
}

// Writes the gathered documents of a renumbered term by increasing new id.
void write_sorted(BufferLender& buffers, FieldSerializer& out, bool with_positions) {
  std::sort(buffers.docs.begin(), buffers.docs.end(),
            [](const BufferLender::Doc& a, const BufferLender::Doc& b) { return a.doc < b.doc; });
  for (const BufferLender::Doc& d : buffers.docs) {
    const std::span<const uint32_t> deltas =
        with_positions
            ? std::span<const uint32_t>(buffers.positions).subspan(d.positions_start, d.term_freq)
            : std::span<const uint32_t>();
    out.write_doc(d.doc, d.term_freq, deltas);
  }
}

}  // namespace

void DocIdRecorder::serialize(const stacker::MemoryArena& arena, OldToNew old_to_new,
                              FieldSerializer& out, BufferLender& buffers) const {
  if (is_small(list, old_to_new) && !out.term_has_freqs()) {
    // The list is the tail itself: the documents' differences from 0,
    // copied straight into the postings. A positions field (a JSON value
    // other than text) takes an empty positions tail.
    const FieldSerializer::TailRoom room = out.begin_encoded_tail(kSmallListBytes, 0);
    const size_t n = copy_small_list(list, arena, room.postings);
    uint32_t docs = 0;
    for (size_t i = 0; i < n; ++i) docs += room.postings[i] >> 7;
    out.end_encoded_tail(docs, room.postings + n, room.positions);
    return;
  }
  ListReader reader(list, arena);
  uint32_t doc = 0;
  uint32_t delta;
  if (!old_to_new) {
    while (reader.next(delta)) {
      doc += delta;
      out.write_doc(doc, 0, {});
    }
    return;
  }
  buffers.docs.clear();
  while (reader.next(delta)) {
    doc += delta;
    buffers.docs.push_back({new_id(old_to_new, doc), 0, 0});
  }
  write_sorted(buffers, out, false);
}

void TermFrequencyRecorder::serialize(const stacker::MemoryArena& arena, OldToNew old_to_new,
                                      FieldSerializer& out, BufferLender& buffers) const {
  if (is_small(list, old_to_new) && out.term_has_freqs() && !out.has_positions()) {
    serialize_small(arena, out);
    return;
  }
  ListReader reader(list, arena);
  uint32_t doc = 0;
  uint32_t delta;
  if (!old_to_new) {
    // A block's worth of documents at a time, handed over as one run: the
    // run's checks are folded over it and its documents copied into the
    // postings' block at once, where a write_doc for each would check and
    // store them one by one.
    uint32_t docs[kBlockLen];
    uint32_t term_freqs[kBlockLen];
    size_t n = 0;
    while (reader.next(delta)) {
      doc += delta;
      docs[n] = doc;
      // The last document was never closed: its frequency is still here.
      if (!reader.next(term_freqs[n])) term_freqs[n] = current_term_freq;
      if (++n == kBlockLen) {
        out.write_docs(docs, term_freqs, {});
        n = 0;
      }
    }
    if (n != 0) out.write_docs({docs, n}, {term_freqs, n}, {});
    return;
  }
  buffers.docs.clear();
  while (reader.next(delta)) {
    doc += delta;
    uint32_t term_freq;
    if (!reader.next(term_freq)) term_freq = current_term_freq;
    buffers.docs.push_back({new_id(old_to_new, doc), term_freq, 0});
  }
  write_sorted(buffers, out, false);
}

void TfAndPositionRecorder::serialize(const stacker::MemoryArena& arena, OldToNew old_to_new,
                                      FieldSerializer& out, BufferLender& buffers) const {
  if (is_small(list, old_to_new) && out.term_has_freqs() && out.has_positions()) {
    serialize_small(arena, out);
    return;
  }
  ListReader reader(list, arena);
  uint32_t doc = 0;
  uint32_t delta;
  // Values are position + 1, so the first delta is the first position; 0
  // ends the document, and the list's end the last one.
  if (!old_to_new && out.has_positions()) {
    // Each document's deltas go from the list straight into the positions'
    // block.
    while (reader.next(delta)) {
      doc += delta;
      uint32_t previous = 1;
      out.write_doc_handing_positions(doc, [&](auto&& push) {
        reader.read_until_zero([&](uint32_t value) {
          push(value - previous);
          previous = value;
        });
      });
    }
    return;
  }
  buffers.docs.clear();
  // The deltas go to the first `count` of `positions`, whose size is the
  // room it has: grown when full, and so without the capacity check and
  // bookkeeping of a push_back for each.
  std::vector<uint32_t>& positions = buffers.positions;
  size_t count = 0;
  while (reader.next(delta)) {
    doc += delta;
    const size_t start = count;
    uint32_t previous = 1;
    reader.read_until_zero([&](uint32_t value) {
      if (count == positions.size()) positions.resize(std::max<size_t>(64, 2 * count));
      positions[count++] = value - previous;
      previous = value;
    });
    const auto term_freq = static_cast<uint32_t>(count - start);
    if (old_to_new) {
      buffers.docs.push_back({new_id(old_to_new, doc), term_freq, static_cast<uint32_t>(start)});
    } else {
      out.write_doc(doc, term_freq, std::span<const uint32_t>(positions.data(), count));
      count = 0;
    }
  }
  if (old_to_new) write_sorted(buffers, out, true);
}

void TermFrequencyRecorder::serialize_small(const stacker::MemoryArena& arena,
                                            FieldSerializer& out) const {
  uint8_t bytes[kSmallListBytes];
  const uint8_t* p = bytes;
  const uint8_t* const end = p + copy_small_list(list, arena, bytes);
  // The documents' differences, then their frequencies: each VInt of the
  // list as it is, and the last document's frequency, still held here. The
  // differences go straight into the postings, the frequencies behind them.
  const FieldSerializer::TailRoom room =
      out.begin_encoded_tail(2 * kSmallListBytes + common::VInt::kMaxBytes, 0);
  uint8_t freqs[kSmallListBytes + common::VInt::kMaxBytes];
  uint8_t* postings_end = room.postings;
  uint8_t* freqs_end = freqs;
  uint32_t docs = 0;
  while (p < end) {
    copy_vint(p, postings_end);
    ++docs;
    if (p < end) {
      copy_vint(p, freqs_end);
    } else {
      put_vint(current_term_freq, freqs_end);
    }
  }
  SKELVAN_CHECK(p == end, "in-memory postings: a byte list ends inside a VInt");
  for (const uint8_t* f = freqs; f < freqs_end; ++f) *postings_end++ = *f;
  out.end_encoded_tail(docs, postings_end, room.positions);
}

void TfAndPositionRecorder::serialize_small(const stacker::MemoryArena& arena,
                                            FieldSerializer& out) const {
  uint8_t bytes[kSmallListBytes];
  const uint8_t* p = bytes;
  const uint8_t* const end = p + copy_small_list(list, arena, bytes);
  // The postings tail: the documents' differences (each VInt of the list as
  // it is), then their frequencies (below 128, a byte each). The positions
  // tail: each document's position deltas, no longer than the values they
  // come from. Both are encoded straight into the serializers' held bytes.
  const FieldSerializer::TailRoom room =
      out.begin_encoded_tail(2 * kSmallListBytes, kSmallListBytes);
  uint8_t freqs[kSmallListBytes];
  uint8_t* postings_end = room.postings;
  uint8_t* positions_end = room.positions;
  uint32_t docs = 0;
  while (p < end) {
    copy_vint(p, postings_end);
    // Values are position + 1; 0 ends the document, and the list's end the
    // last one.
    uint32_t previous = 1;
    uint8_t term_freq = 0;
    while (p < end) {
      const uint32_t value = read_vint(p);
      if (value == 0) break;
      put_vint(value - previous, positions_end);
      previous = value;
      ++term_freq;
    }
    freqs[docs++] = term_freq;
  }
  SKELVAN_CHECK(p == end, "in-memory postings: a byte list ends inside a VInt");
  for (uint32_t i = 0; i < docs; ++i) *postings_end++ = static_cast<uint8_t>(freqs[i] | 0x80);
  out.end_encoded_tail(docs, postings_end, positions_end);
}

}  // namespace skelvan::postings
