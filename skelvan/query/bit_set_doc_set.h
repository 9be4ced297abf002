// BitSetDocSet: the ids set in a bit set, as a doc set. Range and automaton
// queries gather their matches into one and walk it.
//
// The walk takes one 64-bit word at a time, handing out its set bits lowest
// first (count of trailing zeros, then clear), and a forward seek jumps
// straight to the target's word.
#ifndef SKELVAN_QUERY_BIT_SET_DOC_SET_H_
#define SKELVAN_QUERY_BIT_SET_DOC_SET_H_

#include <cstdint>

#include "skelvan/common/bit_set.h"
#include "skelvan/query/doc_set.h"

namespace skelvan::query {

class BitSetDocSet final : public DocSet {
 public:
  // A doc set over `bit_set`'s ids, standing on the lowest one (DOC_SET_END
  // when none is set).
  explicit BitSetDocSet(common::BitSet bit_set);

  DocId advance() override;
  // Past max_value: DOC_SET_END. Into a later word: jumps there.
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  // The number of ids set, fixed at construction.
  uint32_t size_hint() const override { return size_hint_; }

 private:
  // Takes the lowest bit left in cursor_bits_, or moves on to the next
  // non-empty word; DOC_SET_END when there is none.
  DocId take_lowest_or_go_on();

  common::BitSet bit_set_;    // the ids
  uint32_t size_hint_;        // ids set in bit_set_
  uint32_t cursor_word_ = 0;  // index of the current word
  uint64_t cursor_bits_ = 0;  // bits of the current word above doc_
  DocId doc_ = DOC_SET_END;   // the current document
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BIT_SET_DOC_SET_H_
