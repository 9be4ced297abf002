// BitSetDocSet: the ids set in a bit set, as a doc set. Range and automaton
// queries gather their matches into one and walk it.
//
// The walk takes one 64-bit word at a time, handing out its set bits lowest
// first (count of trailing zeros, then clear), and a forward seek jumps
// straight to the target's word.
//
// A doc set may also be made deferred: it holds how to gather its bit set
// and gathers it only when first asked for anything (a document, a move,
// a count, the bits). A pruned walk that never asks a weak member for its
// documents then never pays for them. A gathering that fails leaves the
// doc set at its end with the error as its status(), as damage found
// while walking does.
#ifndef SKELVAN_QUERY_BIT_SET_DOC_SET_H_
#define SKELVAN_QUERY_BIT_SET_DOC_SET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "skelvan/common/bit_set.h"
#include "skelvan/query/doc_set.h"

namespace skelvan::query {

class BitSetDocSet final : public DocSet {
 public:
  // Gathers the ids of a deferred doc set.
  using Gather = std::function<SkelvanResult<common::BitSet>()>;

  // A doc set over `bit_set`'s ids, standing on the lowest one (DOC_SET_END
  // when none is set).
  explicit BitSetDocSet(common::BitSet bit_set);

  // A doc set over the ids `gather` answers, called once, when the doc set
  // is first asked for anything. REQUIRES: `gather` is callable.
  static BitSetDocSet deferred(Gather gather);

  // Whether the ids are not gathered yet.
  bool pending() const { return static_cast<bool>(gather_); }

  DocId advance() override;
  // Past max_value: DOC_SET_END. Into a later word: jumps there.
  DocId seek(DocId target) override;
  DocId doc() const override {
    settle();
    return doc_;
  }
  // The number of ids set, fixed once gathered, counted when first asked:
  // a walk that only seeks the doc set to a few candidates never counts.
  uint32_t size_hint() const override {
    settle();
    return static_cast<uint32_t>(bit_set_.len());
  }
  // Pending: anything a 32-bit count can be.
  SizeHintBounds size_hint_bounds() const override {
    if (pending()) return {0, UINT32_MAX};
    const auto hint = static_cast<uint32_t>(bit_set_.len());
    return {hint, hint};
  }
  // The error of a deferred gathering that failed.
  SkelvanResult<void> status() const override { return damage_; }

  // Hands `visit(word, bits)` each non-empty word of the ids from the
  // current document up to, not including, `horizon`, in order: bit i of
  // `bits` stands for id word * 64 + i. Then stands on the first id at or
  // past `horizon`, which it returns (DOC_SET_END when there is none). A
  // union ORs whole words into its window so, instead of taking the ids one
  // advance() at a time; the walk is the same as advancing through them.
  template <class Visit>
  DocId drain_words(DocId horizon, Visit&& visit);

  // Every id of the doc set, those before the current document included
  // (the walk never changes the bit set): a caller may read the ids from
  // doc() on a word at a time, then seek past them.
  const common::BitSet& bit_set() const {
    settle();
    return bit_set_;
  }

 private:
  explicit BitSetDocSet(Gather gather);

  // Gathers the ids if they are still pending.
  void settle() const {
    if (gather_) gather_now();
  }
  void gather_now() const;
  // Stands on the lowest id of bit_set_.
  void start() const;

  // Takes the lowest bit left in cursor_bits_, or moves on to the next
  // non-empty word; DOC_SET_END when there is none.
  DocId take_lowest_or_go_on() const;

  // Everything below is filled on first use for a deferred doc set, which
  // doc() and the other const readers may be: hence mutable.
  mutable Gather gather_;               // set until the ids are gathered
  mutable SkelvanResult<void> damage_;  // a failed gathering's error
  mutable common::BitSet bit_set_;      // the ids
  mutable uint32_t cursor_word_ = 0;    // index of the current word
  mutable uint64_t cursor_bits_ = 0;    // bits of the current word above doc_
  mutable DocId doc_ = DOC_SET_END;     // the current document
};

template <class Visit>
DocId BitSetDocSet::drain_words(DocId horizon, Visit&& visit) {
  settle();
  if (doc_ >= horizon) return doc_;  // DOC_SET_END included
  const std::span<const uint64_t> words = bit_set_.words();
  // The current word, from the current document on.
  uint64_t bits = cursor_bits_ | (uint64_t{1} << (doc_ % 64));
  uint32_t word = cursor_word_;
  const uint32_t horizon_word = horizon / 64;
  while (word < horizon_word) {
    if (bits != 0) visit(word, bits);
    if (++word >= words.size()) {
      cursor_word_ = word - 1;
      cursor_bits_ = 0;
      doc_ = DOC_SET_END;
      return doc_;
    }
    bits = words[word];
  }
  // The horizon's word: the ids below it are handed over, the rest kept.
  const uint64_t below = bits & ((uint64_t{1} << (horizon % 64)) - 1);
  if (below != 0) visit(word, below);
  cursor_word_ = word;
  cursor_bits_ = bits & ~below;
  return take_lowest_or_go_on();
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BIT_SET_DOC_SET_H_
