#include "skelvan/postings/recorder.h"

#include <algorithm>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::postings {
namespace {

// A cursor over the VInts of a byte list this process wrote, read in place
// block by block: well formed by construction, so only running out is
// checked. A VInt may run across the end of a block.
class ListReader {
 public:
  ListReader(const stacker::ExpUnrolledLinkedList& list, const stacker::MemoryArena& arena)
      : blocks_(list, arena) {}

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
  // The VInt at p_, which ends before the block does: unrolled, so the
  // usual one or two bytes take no loop.
  uint32_t decode_unchecked() {
    uint32_t b = *p_++;
    uint32_t value = b & 0x7f;
    if (b & 0x80) return value;
    b = *p_++;
    value |= (b & 0x7f) << 7;
    if (b & 0x80) return value;
    for (int shift = 14;; shift += 7) {
      b = *p_++;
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
  ListReader reader(list, arena);
  buffers.docs.clear();
  uint32_t doc = 0;
  uint32_t delta;
  while (reader.next(delta)) {
    doc += delta;
    uint32_t term_freq;
    // The last document was never closed: its frequency is still here.
    if (!reader.next(term_freq)) term_freq = current_term_freq;
    if (old_to_new) {
      buffers.docs.push_back({new_id(old_to_new, doc), term_freq, 0});
    } else {
      out.write_doc(doc, term_freq, {});
    }
  }
  if (old_to_new) write_sorted(buffers, out, false);
}

void TfAndPositionRecorder::serialize(const stacker::MemoryArena& arena, OldToNew old_to_new,
                                      FieldSerializer& out, BufferLender& buffers) const {
  ListReader reader(list, arena);
  buffers.docs.clear();
  // The deltas go to the first `count` of `positions`, whose size is the
  // room it has: grown when full, and so without the capacity check and
  // bookkeeping of a push_back for each.
  std::vector<uint32_t>& positions = buffers.positions;
  size_t count = 0;
  uint32_t doc = 0;
  uint32_t delta;
  while (reader.next(delta)) {
    doc += delta;
    const size_t start = count;
    // Values are position + 1, so the first delta is the first position;
    // 0 ends the document, and the list's end the last one.
    uint32_t previous = 1;
    uint32_t value;
    while (reader.next(value) && value != 0) {
      if (count == positions.size()) positions.resize(std::max<size_t>(64, 2 * count));
      positions[count++] = value - previous;
      previous = value;
    }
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

}  // namespace skelvan::postings
