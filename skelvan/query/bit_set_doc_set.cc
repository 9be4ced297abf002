/*
 * Walks a bit set through a cursor: a word index and that word's bits not yet handed out. Both
 * moves settle pending ids first, since a deferred set holds an empty placeholder until then.
 * Stepping and jumps to a later word end in take_lowest_or_go_on(), which turns the cursor into a
 * document.
 */
#include "skelvan/query/bit_set_doc_set.h"

#include <bit>
#include <optional>
#include <utility>

namespace skelvan::query {

BitSetDocSet::BitSetDocSet(common::BitSet bit_set) : bit_set_(std::move(bit_set)) { start(); }

BitSetDocSet::BitSetDocSet(Gather gather)
    : gather_(std::move(gather)), bit_set_(common::BitSet::with_max_value(0)) {}

BitSetDocSet BitSetDocSet::deferred(Gather gather) { return BitSetDocSet(std::move(gather)); }

void BitSetDocSet::start() const {
  cursor_word_ = 0;
  cursor_bits_ = bit_set_.max_value() > 0 ? bit_set_.tinyset(0) : 0;
  take_lowest_or_go_on();
}

void BitSetDocSet::gather_now() const {
  // Taken out first: whatever the gathering does, it runs once.
  const Gather gather = std::exchange(gather_, nullptr);
  SkelvanResult<common::BitSet> gathered = gather();
  if (!gathered) {
    // Damage: no id, and the error for whoever checks the walk.
    damage_ = std::unexpected(std::move(gathered.error()));
    // The placeholder bit set stays, its max_value 0, so later seeks end here too.
    doc_ = DOC_SET_END;
    return;
  }
  bit_set_ = std::move(*gathered);
  start();
}

DocId BitSetDocSet::take_lowest_or_go_on() const {
  if (cursor_bits_ == 0) {
    const uint32_t from = cursor_word_ + 1;
    const auto next =
        from < bit_set_.num_buckets() ? bit_set_.first_non_empty_bucket(from) : std::nullopt;
    if (!next) {
      doc_ = DOC_SET_END;
      return doc_;
    }
    cursor_word_ = *next;
    cursor_bits_ = bit_set_.tinyset(cursor_word_);
  }
  const auto bit = static_cast<uint32_t>(std::countr_zero(cursor_bits_));
  cursor_bits_ &= cursor_bits_ - 1;
  // Word 2 with lowest bit 5 gives id 133.
  doc_ = cursor_word_ * 64 + bit;
  return doc_;
}

DocId BitSetDocSet::advance() {
  settle();
  // A seek past max_value leaves the cursor untouched; without this check its leftover bits would
  // be handed out next.
  if (doc_ == DOC_SET_END) return doc_;
  return take_lowest_or_go_on();
}

DocId BitSetDocSet::seek(DocId target) {
  settle();
  if (target >= bit_set_.max_value()) {
    doc_ = DOC_SET_END;
    return doc_;
  }
  const uint32_t word = target / 64;
  // Reloading the current word could step back: from document 75, target 70 might land on 72.
  if (word <= cursor_word_) return DocSet::seek(target);
  cursor_word_ = word;
  // Only the bits at and above the target's.
  cursor_bits_ = bit_set_.tinyset(word) & (~uint64_t{0} << (target % 64));
  return take_lowest_or_go_on();
}

}  // namespace skelvan::query
