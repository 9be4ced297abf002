#include "skelvan/postings/recorder.h"

#include <algorithm>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::postings {
namespace {

// A cursor over the VInts of a byte list this process wrote: well formed by
// construction, so only running out is checked.
class ListReader {
 public:
  explicit ListReader(std::span<const uint8_t> bytes)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool at_end() const { return p_ == end_; }

  // The next value. REQUIRES: !at_end().
  uint32_t next() {
    uint32_t value = 0;
    for (int shift = 0; p_ < end_; shift += 7) {
      const uint8_t b = *p_++;
      value |= static_cast<uint32_t>(b & 0x7f) << shift;
      if (b & 0x80) return value;
    }
    SKELVAN_CHECK(false, "in-memory postings: a byte list ends inside a VInt");
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The term's byte list, copied into the lent buffer.
ListReader read_list(const stacker::ExpUnrolledLinkedList& list, const stacker::MemoryArena& arena,
                     BufferLender& buffers) {
  buffers.bytes.clear();
  list.read_to_end(arena, buffers.bytes);
  return ListReader(buffers.bytes);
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
  ListReader reader = read_list(list, arena, buffers);
  uint32_t doc = 0;
  if (!old_to_new) {
    while (!reader.at_end()) {
      doc += reader.next();
      out.write_doc(doc, 0, {});
    }
    return;
  }
  buffers.docs.clear();
  while (!reader.at_end()) {
    doc += reader.next();
    buffers.docs.push_back({new_id(old_to_new, doc), 0, 0});
  }
  write_sorted(buffers, out, false);
}

void TermFrequencyRecorder::serialize(const stacker::MemoryArena& arena, OldToNew old_to_new,
                                      FieldSerializer& out, BufferLender& buffers) const {
  ListReader reader = read_list(list, arena, buffers);
  buffers.docs.clear();
  uint32_t doc = 0;
  while (!reader.at_end()) {
    doc += reader.next();
    // The last document was never closed: its frequency is still here.
    const uint32_t term_freq = reader.at_end() ? current_term_freq : reader.next();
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
  ListReader reader = read_list(list, arena, buffers);
  buffers.docs.clear();
  buffers.positions.clear();
  uint32_t doc = 0;
  while (!reader.at_end()) {
    doc += reader.next();
    const auto start = static_cast<uint32_t>(buffers.positions.size());
    // Values are position + 1, so the first delta is the first position.
    uint32_t previous = 1;
    while (!reader.at_end()) {
      const uint32_t value = reader.next();
      if (value == 0) break;  // the end of this document
      buffers.positions.push_back(value - previous);
      previous = value;
    }
    const auto term_freq = static_cast<uint32_t>(buffers.positions.size()) - start;
    if (old_to_new) {
      buffers.docs.push_back({new_id(old_to_new, doc), term_freq, start});
    } else {
      out.write_doc(doc, term_freq, std::span<const uint32_t>(buffers.positions).subspan(start));
      buffers.positions.clear();
    }
  }
  if (old_to_new) write_sorted(buffers, out, true);
}

}  // namespace skelvan::postings
