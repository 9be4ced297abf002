// AliveBitSet: the live documents of a segment, read in place from the
// payload of the segment's deletes file (the file's content without its
// footer), with their number counted once when opened.
//
// Payload (common/bit_set.h): max value, u32 little-endian, the number of
// documents the set covers; then ceil(max value / 64) u64 little-endian
// words. Document d is live when bit d % 64 of word d / 64 is set.
//
// Immutable; shared by every searcher thread.
#ifndef SKELVAN_FASTFIELD_ALIVE_BITSET_H_
#define SKELVAN_FASTFIELD_ALIVE_BITSET_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "skelvan/common/bit_set.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::fastfield {

class AliveBitSet {
 public:
  // Reads the payload in place. A payload under 4 bytes, or whose words are
  // not exactly the ceil(max value / 64) words of its max value, is damaged:
  // an invalid-data error.
  static IoResult<AliveBitSet> open(ownedbytes::OwnedBytes payload);

  // The set whose live documents are those set in `alive`.
  static AliveBitSet from_bit_set(const common::BitSet& alive);

  // Whether `doc` is live; false at or past max_doc().
  bool is_alive(uint32_t doc) const { return bit_set_.contains(doc); }
  bool is_deleted(uint32_t doc) const { return !is_alive(doc); }

  // The live documents, ascending: for (uint32_t doc : set.iter_alive()).
  common::ReadOnlyBitSet::Ids iter_alive() const { return bit_set_.iter(); }

  // The number of live documents.
  size_t num_alive_docs() const { return num_alive_docs_; }
  // The number of documents the set covers.
  uint32_t max_doc() const { return bit_set_.max_value(); }

  const common::ReadOnlyBitSet& bit_set() const { return bit_set_; }

 private:
  friend AliveBitSet intersect_alive_bitsets(AliveBitSet left, AliveBitSet right);

  explicit AliveBitSet(common::ReadOnlyBitSet bit_set)
      : bit_set_(std::move(bit_set)), num_alive_docs_(static_cast<size_t>(bit_set_.len())) {}

  common::ReadOnlyBitSet bit_set_;  // a set bit means live
  size_t num_alive_docs_;           // set bits, counted once
};

// The documents live in both sets, which are consumed. REQUIRES: both cover
// the same number of documents; a difference stops the program.
AliveBitSet intersect_alive_bitsets(AliveBitSet left, AliveBitSet right);

}  // namespace skelvan::fastfield

#endif  // SKELVAN_FASTFIELD_ALIVE_BITSET_H_
