// Union: the documents of any of its scorers, in increasing order, each
// scored by a combiner over the scorers that hold it.
//
// Instead of a heap of cursors the union keeps a window of 4096 documents:
// one refill drains every scorer up to the window's end in one pass, setting
// the document's bit and taking the scorer into that document's combiner
// slot; advancing is then a scan for the next set bit, a word at a time. A
// document's combiner takes the scorers in the order they were given (one
// that runs out leaves the others in their order), so a summed score adds
// them in that order whatever windows the walk cut: a document scores the
// same to the last bit when reached by a seek, a full walk or the block
// walk of block_join.h.
//
// T is the member type: a boxed Scorer, or a concrete term scorer held by
// value so that draining it makes no virtual calls. C is the ScoreCombiner;
// with DoNothingCombiner the union keeps no combiners and scores 1.0.
//
// Boxed members are drained by a loop compiled for their concrete type
// where the union knows it (a term scorer, an automaton's bit set, a nested
// union): the member is recognised once when the union is built, so a
// refill makes no virtual call per document for moving and scoring it. A
// bit set is read a 64-bit word at a time.
//
// A union may also take away the documents of an excluding doc set (a
// boolean query's excluded clauses): each refilled window is cleared of the
// excluded documents it holds in one pass over its bits, instead of an
// Exclude around the union checking each document through virtual calls.
//
// Scorers that run out are dropped from the list at once; if one ended on
// damage, the union keeps its error for status().
//
// A new union stands on its first document without draining anything: its
// first window is filled when it is first walked, so that a pruned walk
// started with a threshold (a top-k search that already knows one from
// other segments) fills even its first window pruned. A member whose bit
// set is gathered on first use (BitSetDocSet::deferred) is not asked for
// its first document either: the union finds its own first document only
// when asked for it, and a pruned walk that leaves such a member passive
// asks it only about the candidates it has to score.
//
// The block walk of a boolean query (block_join.h) takes the union's windows
// whole instead of walking it: load_window drains every member into a
// window starting where the walk asks, and the walk reads the window's bits
// and scores.
#ifndef SKELVAN_QUERY_UNION_SCORER_H_
#define SKELVAN_QUERY_UNION_SCORER_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "skelvan/query/bit_set_doc_set.h"
#include "skelvan/query/const_scorer.h"
#include "skelvan/query/phrase_scorer.h"
#include "skelvan/query/score_combiner.h"
#include "skelvan/query/scorer.h"
#include "skelvan/query/scorer_ref.h"
#include "skelvan/query/term_scorer.h"

namespace skelvan::query {

// Room for the combiner of one window slot. A slot's combiner is made fresh
// in place when a refill first marks its document and is read only while
// the document's bit is set, so building a union or consuming a document
// writes no combiner (a window is 16 KB of them).
template <ScoreCombiner C>
struct alignas(C) CombinerSlot {
  static_assert(std::is_trivially_destructible_v<C>);
  std::byte bytes[sizeof(C)];

  C& make_fresh() { return *::new (static_cast<void*>(bytes)) C{}; }
  C& get() { return *std::launder(reinterpret_cast<C*>(bytes)); }
};

// Sets the bit of window slot `slot` and, when `combiners` is given, takes
// the scorer's current document into that slot's combiner (made fresh if the
// slot was not yet marked).
template <class S, ScoreCombiner C>
inline void mark_in_window(S& scorer, uint32_t slot, uint64_t* words,
                           CombinerSlot<C>* combiners) {
  uint64_t& word = words[slot / 64];
  const uint64_t bit = uint64_t{1} << (slot % 64);
  if constexpr (!std::is_empty_v<C>) {
    if (combiners != nullptr) {
      C& combiner = (word & bit) != 0 ? combiners[slot].get() : combiners[slot].make_fresh();
      combiner.update(scorer);
    }
  }
  word |= bit;
}

// Marks the documents of `scorer` below `horizon` in a window starting at
// `start` (bit d - start of `words`) and takes each into its combiner slot
// when `combiners` is given; returns the scorer's first document at or past
// the horizon. S is the member's concrete type: a final class, so the loop
// calls its moves and scores directly.
template <class S, ScoreCombiner C>
DocId drain_into_window(S& scorer, DocId start, DocId horizon, uint64_t* words,
                        CombinerSlot<C>* combiners) {
  DocId doc = scorer.doc();
  while (doc < horizon) {
    mark_in_window(scorer, doc - start, words, combiners);
    doc = scorer.advance();
  }
  return doc;
}

// drain_into_window for a term scorer: its postings' blocks walked in
// place, each document's score the one its score() gives.
template <ScoreCombiner C>
DocId drain_into_window(TermScorer& scorer, DocId start, DocId horizon, uint64_t* words,
                        CombinerSlot<C>* combiners) {
  return scorer.for_each_below(horizon, [&](DocId doc, const TermScorer::DocScore& score) {
    mark_in_window(score, doc - start, words, combiners);
  });
}

// drain_into_window for a term scorer whose window is read only at the
// slots set in `only` (bit b of word w: slot 64w + b): its documents
// elsewhere are stepped over without being scored or marked, or their
// field lengths read.
template <ScoreCombiner C>
DocId drain_candidates_into_window(TermScorer& scorer, DocId start, DocId horizon,
                                   const uint64_t* only, uint64_t* words,
                                   CombinerSlot<C>* combiners) {
  return scorer.postings().for_each_below(horizon, [&](DocId doc, uint32_t term_freq) {
    const uint32_t slot = doc - start;
    if ((only[slot / 64] >> (slot % 64)) & 1) {
      const TermScorer::DocScore score = scorer.doc_score(doc, term_freq);
      mark_in_window(score, slot, words, combiners);
    }
  });
}

// Sets in window word `k` the bits of `bits` and takes the scorer into the
// combiner of each of their slots when `combiners` is given: those already
// marked by an earlier member, then those it marks first (made fresh). A
// slot takes the scorer once either way, so the order between slots
// changes no score.
template <class S, ScoreCombiner C>
inline void mark_word_in_window(S& scorer, size_t k, uint64_t bits, uint64_t* words,
                                CombinerSlot<C>* combiners) {
  if constexpr (!std::is_empty_v<C>) {
    if (combiners != nullptr) {
      CombinerSlot<C>* slots = combiners + k * 64;
      for (uint64_t marked = bits & words[k]; marked != 0; marked &= marked - 1) {
        slots[std::countr_zero(marked)].get().update(scorer);
      }
      for (uint64_t fresh = bits & ~words[k]; fresh != 0; fresh &= fresh - 1) {
        slots[std::countr_zero(fresh)].make_fresh().update(scorer);
      }
    }
  }
  words[k] |= bits;
}

// drain_into_window for a constant scorer over a bit set: the ids below the
// horizon are read from the bit set a 64-bit word at a time and laid onto
// the window's words (which start off the bit set's word boundaries by the
// window's offset) a word at a time, instead of one advance per document;
// the doc set is then sought past them. With `only`, the slots of the
// window outside it (bit b of word w: slot 64w + b) are left unmarked, and
// the window's words without a slot of `only` are not read at all: a walk
// reading a few candidates reads the set's words around them alone.
// REQUIRES: the doc set stands at or past `start`; horizon <= start + 4096.
template <ScoreCombiner C>
DocId drain_bit_set_into_window(ConstScorer<BitSetDocSet>& scorer, DocId start, DocId horizon,
                                uint64_t* words, CombinerSlot<C>* combiners,
                                const uint64_t* only = nullptr) {
  BitSetDocSet& doc_set = scorer.doc_set();
  const DocId first = doc_set.doc();
  if (first >= horizon) return first;
  const common::BitSet& ids = doc_set.bit_set();
  // first < max_value, so the range holds at least one id.
  const DocId end = std::min(horizon, ids.max_value());
  const std::span<const uint64_t> id_words = ids.words();
  // Window word k holds documents start + 64k to start + 64k + 63: with
  // start = 64q + r, the bits from r on of id word q + k, then the bits
  // below r of id word q + k + 1.
  const uint32_t q = start / 64;
  const uint32_t r = start % 64;
  const uint32_t first_slot = first - start;
  const uint32_t end_slot = end - start;
  const uint32_t first_k = first_slot / 64;
  const uint32_t last_k = (end_slot - 1) / 64;
  // Slots before the first document or at or past the end are not this
  // drain's: the set may hold ids there that an earlier or later window
  // takes.
  const uint64_t first_mask = ~uint64_t{0} << (first_slot % 64);
  const uint64_t end_mask =
      end_slot % 64 == 0 ? ~uint64_t{0} : (uint64_t{1} << (end_slot % 64)) - 1;
  for (uint32_t k = first_k; k <= last_k; ++k) {
    uint64_t wanted = only == nullptr ? ~uint64_t{0} : only[k];
    if (k == first_k) wanted &= first_mask;
    if (k == last_k) wanted &= end_mask;
    if (wanted == 0) continue;
    const size_t w = q + k;
    const uint64_t next = w + 1 < id_words.size() ? id_words[w + 1] : 0;
    // next << (64 - r) as two shifts, so that r = 0 gives 0, not a shift
    // by 64.
    const uint64_t bits = ((id_words[w] >> r) | ((next << 1) << (63 - r))) & wanted;
    if (bits != 0) mark_word_in_window(scorer, k, bits, words, combiners);
  }
  return doc_set.seek(horizon);
}

template <ScoreCombiner C>
DocId drain_bit_set_boxed(Scorer& scorer, DocId start, DocId horizon, uint64_t* words,
                          CombinerSlot<C>* combiners) {
  return drain_bit_set_into_window(static_cast<ConstScorer<BitSetDocSet>&>(scorer), start, horizon,
                                   words, combiners);
}

// drain_into_window for a boxed member whose concrete type is S.
template <class S, ScoreCombiner C>
DocId drain_boxed(Scorer& scorer, DocId start, DocId horizon, uint64_t* words,
                  CombinerSlot<C>* combiners) {
  return drain_into_window(static_cast<S&>(scorer), start, horizon, words, combiners);
}

// Marks the documents of `scorer` at the window slots set in `candidates`
// (bit b of word w: slot 64w + b of a window starting at `start`), seeking
// it to each candidate in turn, and takes each into its combiner slot as
// drain_into_window does; returns the scorer's document after the last
// candidate (DOC_SET_END once it runs out). S is the member's concrete
// type, as for drain_into_window.
template <class S, ScoreCombiner C>
DocId seek_into_window(S& scorer, DocId start, std::span<const uint64_t> candidates,
                       uint64_t* words, CombinerSlot<C>* combiners) {
  DocId doc = scorer.doc();
  for (size_t w = 0; w < candidates.size(); ++w) {
    for (uint64_t bits = candidates[w]; bits != 0; bits &= bits - 1) {
      const uint32_t slot =
          static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(bits));
      const DocId candidate = start + slot;
      if (doc < candidate) doc = scorer.seek(candidate);
      if (doc == DOC_SET_END) return doc;
      if (doc == candidate) mark_in_window(scorer, slot, words, combiners);
    }
  }
  return doc;
}

// Marks the matches of phrase `scorer` at the window slots set in
// `candidates` (bit b of word w: slot 64w + b of a window starting at
// `start`) and takes each into its combiner slot, testing positions at the
// candidates alone (see PhraseScorer::for_each_wanted_match); `sparse`: the
// phrase is sought to each candidate rather than stepped through the
// window. Returns the phrase's first match at or past `horizon`.
template <ScoreCombiner C>
DocId match_candidates_into_window(PhraseScorer& scorer, DocId start, DocId horizon,
                                   std::span<const uint64_t> candidates, bool sparse,
                                   uint64_t* words, CombinerSlot<C>* combiners) {
  const auto wanted = [&](DocId doc) {
    if (doc < start || doc >= horizon) return false;
    const uint32_t slot = doc - start;
    return ((candidates[slot / 64] >> (slot % 64)) & 1) != 0;
  };
  const auto next_wanted = [&](DocId from) -> DocId {
    if (from >= horizon) return horizon;
    uint32_t slot = from <= start ? 0 : from - start;
    for (size_t w = slot / 64; w < candidates.size(); ++w) {
      uint64_t bits = candidates[w];
      if (w == slot / 64) bits &= ~uint64_t{0} << (slot % 64);
      if (bits != 0) {
        const DocId doc = start + static_cast<DocId>(w * 64) +
                          static_cast<DocId>(std::countr_zero(bits));
        return doc < horizon ? doc : horizon;
      }
    }
    return horizon;
  };
  return scorer.for_each_wanted_match(horizon, sparse, wanted, next_wanted, [&](DocId doc) {
    mark_in_window(scorer, doc - start, words, combiners);
  });
}

// One member's score for window slot `slot`, as the pruned walk gathers
// them before adding them up in the members' order.
struct SlotScore {
  uint32_t slot;
  Score score;
};

// Marks the documents of `scorer` below `horizon` in a window starting at
// `start` and appends each one's slot and score to `out`; returns the
// scorer's first document at or past the horizon. S is the member's
// concrete type, as for drain_into_window.
template <class S>
DocId collect_into_window(S& scorer, DocId start, DocId horizon, uint64_t* words,
                          std::vector<SlotScore>& out) {
  DocId doc = scorer.doc();
  while (doc < horizon) {
    const uint32_t slot = doc - start;
    words[slot / 64] |= uint64_t{1} << (slot % 64);
    out.push_back({slot, scorer.score()});
    doc = scorer.advance();
  }
  return doc;
}

// collect_into_window for a term scorer: its postings' blocks walked in
// place.
inline DocId collect_into_window(TermScorer& scorer, DocId start, DocId horizon, uint64_t* words,
                                 std::vector<SlotScore>& out) {
  return scorer.for_each_below(horizon, [&](DocId doc, const TermScorer::DocScore& score) {
    const uint32_t slot = doc - start;
    words[slot / 64] |= uint64_t{1} << (slot % 64);
    out.push_back({slot, score.score()});
  });
}

// collect_into_window for a phrase that passes over the documents that
// cannot matter (see PhraseScorer::advance_passing): those whose phrase
// score, with what the other members can add there, cannot pass
// `threshold`. That is `others` (the other members' bounds together) at a
// document already marked in the window or past it, and `others_unmarked`
// at one no member collected before the phrase holds: there only the
// members not collected yet, and those left passive, can add a score.
// Such a document, were it a candidate all the same, scores at most the
// threshold without the phrase's score too (which is never negative), so
// it is never offered. REQUIRES: scorer.can_pass_over().
inline DocId collect_passing(PhraseScorer& scorer, DocId start, DocId horizon, uint64_t* words,
                             std::vector<SlotScore>& out, Score threshold, double others,
                             double others_unmarked) {
  const double limit = static_cast<double>(threshold);
  const auto worth = [&](DocId doc, Score ceiling) {
    const uint32_t slot = doc - start;
    const bool unmarked = doc < horizon && ((words[slot / 64] >> (slot % 64)) & 1) == 0;
    const double total = static_cast<double>(ceiling) + (unmarked ? others_unmarked : others);
    return !(total + total * 1e-5 + 1e-30 <= limit);
  };
  DocId doc = scorer.doc();
  while (doc < horizon) {
    const uint32_t slot = doc - start;
    words[slot / 64] |= uint64_t{1} << (slot % 64);
    out.push_back({slot, scorer.score()});
    doc = scorer.advance_passing(worth);
  }
  return doc;
}

// collect_into_window for a boxed member whose concrete type is S.
template <class S>
DocId collect_boxed(Scorer& scorer, DocId start, DocId horizon, uint64_t* words,
                    std::vector<SlotScore>& out) {
  return collect_into_window(static_cast<S&>(scorer), start, horizon, words, out);
}

// Clears from a window (bit b of word w of `words`: document base + 64w +
// b, the words from `from_word` on) the documents of an excluding doc set,
// and moves the set past the window: see Union::clear_in_window.
using WindowClearer = void (*)(Scorer& excluding, DocId base, uint64_t* words, size_t from_word);

// The window clearer of `excluding` when it is a union (whose documents can
// be laid onto a window a word at a time); else null.
inline WindowClearer window_clearer_for(Scorer& excluding);

template <class T, ScoreCombiner C>
class Union final : public Scorer {
 public:
  static constexpr uint32_t kWindowLen = 4096;
  static constexpr size_t kWindowWords = kWindowLen / 64;

  // A union over `scorers`, standing on its first document (DOC_SET_END
  // when none has any), its first window not yet filled. Boxed because its
  // window is large.
  static std::unique_ptr<Union> build(std::vector<T> scorers) {
    return std::unique_ptr<Union>(new Union(std::move(scorers)));
  }

  DocId advance() override {
    if (first_window_pending_) fill_first_window();
    while (!step_in_window()) {
      if (!refill<true>()) return doc_ = DOC_SET_END;
    }
    return doc_;
  }

  DocId seek(DocId target) override {
    if (doc() >= target) return doc_;
    // With nothing drained yet and nothing to exclude, the members jump to
    // the target and the union stands on the first of their documents, its
    // first window still not filled: an intersection that aligns its
    // members on building drains no window that a block walk would then
    // fill again (or read only at its candidates).
    if (first_window_pending_ && !excluding_) return seek_members_only(target);
    // With nothing drained yet, the members jump to the target as below
    // and fill the first window from there.
    const bool far = std::exchange(first_window_pending_, false);
    const uint32_t gap = target - offset_;
    if (!far && gap < kWindowLen) {
      // Near: drop the words wholly below the target, then step.
      const size_t new_cursor = gap / 64;
      for (size_t w = cursor_; w < new_cursor; ++w) clear_word(w);
      cursor_ = new_cursor;
      DocId doc = advance();
      while (doc < target) doc = advance();
      return doc;
    }
    // Far: nothing in the window matters; every scorer jumps on its own.
    for (size_t w = cursor_; w < kWindowWords; ++w) clear_word(w);
    cursor_ = kWindowWords;
    drop_members([&](size_t i) {
      auto& scorer = scorer_ref(scorers_[i]);
      return scorer.doc() < target && scorer.seek(target) == DOC_SET_END;
    });
    if (!refill<true>()) return doc_ = DOC_SET_END;
    return advance();
  }

  DocId doc() const override {
    if (doc_pending_) find_first_doc();
    return doc_;
  }

  // Whether the union already leaves out an excluding set's documents.
  bool excludes() const { return excluding_ != nullptr; }

  // From now on leaves out every document `excluding` holds, the current
  // one included, as an Exclude over the union would, with the same
  // scores. `excluding` serves only as a doc set and only moves forward.
  // REQUIRES: no excluding set yet.
  void exclude(std::unique_ptr<Scorer> excluding) {
    excluding_ = std::move(excluding);
    clear_in_window_ = window_clearer_for(*excluding_);
    if (doc() == DOC_SET_END) return;
    const bool current_excluded = excluding_->doc() <= doc_ && excluding_->seek(doc_) == doc_;
    // A first window not yet filled is cleared of them when it is.
    if (first_window_pending_) {
      if (current_excluded) fill_first_window();
      return;
    }
    clear_excluded();
    if (current_excluded) advance();
  }

  // As exclude, for a union walked next and only by for_each_above, which
  // fills its first window itself (with the threshold it is given) and
  // finds its first live document there: a union whose first window is
  // not yet filled stays on its current document even if `excluding`
  // holds it, rather than filling the window at once to find the next.
  // REQUIRES: as exclude.
  void exclude_before_pruned_walk(std::unique_ptr<Scorer> excluding) {
    if (!first_window_pending_) return exclude(std::move(excluding));
    excluding_ = std::move(excluding);
    clear_in_window_ = window_clearer_for(*excluding_);
  }

  // Calls `offer(doc, score)` with each document from the current one on
  // that scores strictly above the threshold, in order and with the score
  // a walk gives it; `offer` returns the new threshold, never lower. Ends
  // once the threshold reaches score_bound(). Consumes the union.
  //
  // Once the threshold is known, each window splits the members by their
  // bounds (MaxScore): the weakest ones, whose bounds together cannot lift
  // a document above the threshold, become passive. Only the others (the
  // active ones) are drained, and only their documents are candidates; a
  // candidate whose active scores and the passive bounds together cannot
  // pass the threshold is dropped, and each passive member is sought to
  // the candidates left and gives its score where it holds one, the
  // candidates that then cannot pass dropped before the next is sought.
  // The scores are then added in the members' order, each document's sum
  // the same to the last bit as the full walk's. Summing unions only.
  template <class Offer>
  void for_each_above(Score threshold, Offer&& offer)
    requires std::is_same_v<C, SumWithCoordsCombiner>
  {
    const Score reachable = score_bound_;
    PruningScratch scratch;
    // A window at hand was filled before any threshold was known: it is
    // walked as it is. With none yet, the first is filled pruned below and
    // the current document, not scored yet, is found there again.
    bool unscored = std::exchange(first_window_pending_, false);
    if (!unscored) scratch.handled_end = window_end();
    // A first document not yet found is found by the pruned windows, if
    // any member holds one that can pass.
    bool more = std::exchange(doc_pending_, false) || doc_ != DOC_SET_END;
    for (; more && threshold < reachable;) {
      if (!std::exchange(unscored, false) && score_ > threshold) threshold = offer(doc_, score_);
      while (!(more = step_in_window())) {
        clear_window();
        if (threshold >= reachable || !fill_pruned_window(threshold, scratch)) break;
      }
    }
    clear_window();
    doc_ = DOC_SET_END;
  }

  // The block walk's window (block_join.h). Moves the window to start at
  // `base` and fills it with every document of the union in [base, base +
  // 4096) not yet handed out: those of the window being walked, from the
  // current document on, with their combiners, then the members' documents
  // drained after them. From then on the union is not walked as a doc set:
  // the walk asks only load_window with later bases, the window's bits and
  // scores, next_doc and status(). REQUIRES: base >= doc() on the first
  // call; later, base at or past the end of the window loaded last.
  void load_window(DocId base) {
    // A first window not yet filled has nothing to keep: the members still
    // stand on their first documents and are drained from `base` below.
    if (!std::exchange(first_window_pending_, false)) keep_pending_from(base);
    window_taken_ = true;
    walk_next_ = kNoWalkNext;
    drop_members([&](size_t i) {
      auto& scorer = scorer_ref(scorers_[i]);
      return scorer.doc() < base && scorer.seek(base) == DOC_SET_END;
    });
    offset_ = base;
    cursor_ = 0;
    drain_members<true>(std::min<uint64_t>(uint64_t{base} + kWindowLen, DOC_SET_END));
  }

  // As load_window, for a walk that reads the window only at the slots
  // set in `candidates` (bit b of word w: document base + 64w + b): the
  // window's other documents may be left out. A member whose documents in
  // the window (its size hint spread evenly over the segment's `max_doc`
  // documents) outnumber the candidates by far is sought to each of them;
  // otherwise it is drained through the window, a term scoring only the
  // candidates, a bit set laying only their bits, a word at a time, and a
  // phrase testing positions only at them. A rare word beside a
  // common one, or a tag, then costs the common word's fields a seek per
  // candidate rather than a pass over all of their documents. Each slot's
  // combiner takes the members in their order either way, so the
  // candidates score as after load_window, to the last bit. REQUIRES: as
  // load_window.
  void load_candidates(DocId base, std::span<const uint64_t, kWindowWords> candidates,
                       DocId max_doc) {
    if (!std::exchange(first_window_pending_, false)) keep_pending_from(base);
    window_taken_ = true;
    offset_ = base;
    cursor_ = 0;
    uint64_t count = 0;
    for (const uint64_t word : candidates) count += static_cast<uint64_t>(std::popcount(word));
    const DocId horizon = std::min<uint64_t>(uint64_t{base} + kWindowLen, DOC_SET_END);
    const uint64_t span = std::max<uint64_t>(max_doc, 1);
    const uint64_t window = std::min<uint64_t>(kWindowLen, span);
    CombinerSlot<C>* combiners = nullptr;
    if constexpr (kKeepsCombiners) combiners = combiners_.get();
    drop_members([&](size_t i) {
      const uint64_t expected = uint64_t{scorer_ref(scorers_[i]).size_hint()} * window / span;
      return load_member_candidates(i, candidates, count * kSeekCost < expected, horizon,
                                    words_.data(), combiners) == DOC_SET_END;
    });
    if (excluding_) clear_excluded();
  }

  // As load_candidates, for a pruned walk in which the union is one part
  // of a candidate's score: `known[slot]` is what the parts before it gave
  // the candidate (a sum of parts at least zero, in double) and `others`
  // bounds what the parts after it can add. A candidate that cannot pass
  // `limit` with them and this union's score is left out of the window.
  //
  // The members are read at the candidates one at a time, the strongest
  // first (those gathered on first use last): after each, a candidate
  // whose known parts, the scores read so far and the bounds of the
  // members not read yet cannot pass the limit is dropped, so the weaker
  // members are read at fewer candidates and a member that no candidate
  // reaches any more is not read (nor gathered) at all. The scores read
  // are then added in the members' order, so the candidates left score as
  // after load_candidates, to the last bit. REQUIRES: as load_window.
  void load_candidates_above(DocId base, std::span<const uint64_t, kWindowWords> candidates,
                             DocId max_doc, const double* known, double others, double limit)
    requires std::is_same_v<C, SumWithCoordsCombiner>
  {
    // Documents kept from a window walked before (the first one only)
    // already hold their sums; a limit below zero drops nothing.
    if (!prunes_window(others, limit)) return load_candidates(base, candidates, max_doc);
    CandidateScratch& s = start_pruned_window(base);
    std::array<uint64_t, kWindowWords> left;  // the candidates not dropped yet
    std::copy(candidates.begin(), candidates.end(), left.begin());
    order_for_candidates(window_end_from(base), s);
    for_each_set_slot(left, [&](uint32_t slot) { s.partial[slot] = 0.0; });
    read_members_dropping(left, /*actives=*/0, max_doc, known, others, limit);
    drop_ended();
  }

  // As load_window, for a pruned walk in which the union leads the parts
  // of a candidate's score: `others` bounds what the parts after it can
  // add in this window, `others_anywhere` in any window. The weakest
  // members, whose bounds together with `others_anywhere` cannot pass
  // `limit`, are passive: a document only they hold cannot pass, in this
  // window or a later one (the limit only rises), so only the other
  // members' documents are candidates, and the passive members are read
  // at those as load_candidates_above reads its members, the candidates
  // that cannot pass dropped. The candidates left score as after
  // load_window, to the last bit; the window holds no other document, and
  // next_doc() no longer counts the passive members. With no member
  // passive it is load_window. REQUIRES: as load_window.
  void load_window_above(DocId base, DocId max_doc, double others, double others_anywhere,
                         double limit)
    requires std::is_same_v<C, SumWithCoordsCombiner>
  {
    if (!prunes_window(others, limit) || std::isnan(others_anywhere)) return load_window(base);
    if (!candidate_scratch_) candidate_scratch_ = std::make_unique<CandidateScratch>();
    CandidateScratch& s = *candidate_scratch_;
    const size_t n = scorers_.size();
    // The weakest first: passive while their bounds with `others_anywhere`
    // cannot pass the limit.
    s.by_bound.resize(n);
    for (size_t i = 0; i < n; ++i) s.by_bound[i] = i;
    std::stable_sort(s.by_bound.begin(), s.by_bound.end(),
                     [&](size_t a, size_t b) { return bound_of(a) < bound_of(b); });
    s.passive.assign(n, 0);
    double passive_total = 0.0;
    size_t passives = 0;
    for (const size_t i : s.by_bound) {
      const double with = passive_total + bound_of(i);
      if (!(widened(with + others_anywhere) <= limit)) break;
      passive_total = with;
      s.passive[i] = 1;
      ++passives;
    }
    if (passives == 0) return load_window(base);
    start_pruned_window(base);
    // Every member passive: no document can pass any more.
    if (passives == n) {
      walk_next_ = DOC_SET_END;
      return;
    }
    // The active members first, in their order, then the passive ones that
    // may hold a document of the window, in the order s.order gives them.
    const DocId horizon = window_end_from(base);
    order_for_candidates(horizon, s);
    std::erase_if(s.order, [&](size_t i) { return s.passive[i] == 0; });
    std::vector<size_t>& order = s.order;
    const size_t passive_read = order.size();
    for (size_t i = 0; i < n; ++i) {
      if (s.passive[i] == 0) order.push_back(i);
    }
    std::rotate(order.begin(), order.begin() + static_cast<ptrdiff_t>(passive_read), order.end());
    const size_t actives = order.size() - passive_read;
    fill_bounds_after(s);
    std::array<uint64_t, kWindowWords> left;
    left.fill(~uint64_t{0});
    read_members_dropping(left, actives, max_doc, nullptr, others, limit);
    // The active members stand past the window, drained (or at its end).
    walk_next_ = DOC_SET_END;
    for (size_t i = 0; i < n; ++i) {
      if (s.passive[i] == 0) walk_next_ = std::min(walk_next_, scorer_ref(scorers_[i]).doc());
    }
    drop_ended();
  }

  // As an excluding set: clears from `target` (bit b of word w: document
  // base + 64w + b, the words from `from_word` on) this union's documents
  // from base + 64 from_word up to the window's end, and moves past them:
  // the union then stands on its first document at or past base + 4096
  // (or DOC_SET_END). Its own window's words are laid onto the target a
  // word at a time, so the cost follows this union's documents and not
  // the target's: the walk for a window dense with candidates.
  // REQUIRES: the union is walked as a doc set (no load_window); a later
  // call's window starts at or past this one's end.
  void clear_in_window(DocId base, uint64_t* target, size_t from_word) {
    if (first_window_pending_) fill_first_window();
    const DocId low = base + static_cast<DocId>(from_word * 64);
    const auto high = static_cast<DocId>(std::min<uint64_t>(uint64_t{base} + kWindowLen, DOC_SET_END));
    if (doc_ < low) seek(low);
    while (doc_ < high) {
      const uint32_t current = doc_ - base;
      target[current / 64] &= ~(uint64_t{1} << (current % 64));
      // The documents after the current one wait in words_ from cursor_ on.
      size_t w = cursor_;
      for (; w < kWindowWords; ++w) {
        const uint64_t first = uint64_t{offset_} + w * 64;
        if (first >= high) break;
        uint64_t bits = words_[w];
        uint64_t later = 0;  // those at or past `high`, left for after the window
        if (first + 64 > high) {
          const uint64_t below = (uint64_t{1} << (high - first)) - 1;
          later = bits & ~below;
          bits &= below;
        }
        words_[w] = later;
        if (bits != 0) clear_shifted(target, static_cast<int64_t>(first) - base, bits);
        if (later != 0) break;
      }
      cursor_ = w;
      advance();
    }
  }

  // Bit b of word w: document base + 64w + b of the window loaded last.
  const std::array<uint64_t, kWindowWords>& window_words() const { return words_; }

  // The score of document base + `slot` of the window loaded last.
  // REQUIRES: its bit is set.
  Score window_score(uint32_t slot) {
    if constexpr (kKeepsCombiners) {
      return combiners_[slot].get().score();
    } else {
      return C{}.score();
    }
  }

  // No document of the union lies before this one past the window loaded
  // last (before the first load_window: the current document).
  // After load_window_above, the documents only passive members hold are
  // left out: none of them can pass from then on. A member gathered on
  // first use and not yet stands, for this answer, at the window's end
  // rather than being gathered to tell.
  DocId next_doc() const {
    if (!window_taken_) return doc_pending_ ? 0 : doc();
    if (walk_next_ != kNoWalkNext) return walk_next_;
    DocId next = DOC_SET_END;
    for (const T& scorer : scorers_) {
      next = std::min(next, is_deferred(scorer) ? window_end() : scorer_ref(scorer).doc());
    }
    return next;
  }

  // The largest hint of the scorers still held, not their sum: the union
  // of overlapping lists is often about the size of the largest.
  uint32_t size_hint() const override {
    uint32_t hint = 0;
    for (const T& scorer : scorers_) hint = std::max(hint, scorer_ref(scorer).size_hint());
    return hint;
  }
  // The largest of the members' bounds at each end, as size_hint takes the
  // largest hint.
  SizeHintBounds size_hint_bounds() const override {
    SizeHintBounds bounds{0, 0};
    for (const T& scorer : scorers_) {
      const SizeHintBounds member = scorer_ref(scorer).size_hint_bounds();
      bounds.low = std::max(bounds.low, member.low);
      bounds.high = std::max(bounds.high, member.high);
    }
    return bounds;
  }

  // Counts set bits a word at a time, without stepping through documents
  // and without scoring any. Consumes the union.
  uint32_t count_including_deleted() override {
    if (first_window_pending_) fill_first_window();
    if (doc_ == DOC_SET_END) return 0;
    uint32_t count = 1;  // the current document, whose bit is already cleared
    for (size_t w = cursor_; w < kWindowWords; ++w) {
      count += static_cast<uint32_t>(std::popcount(words_[w]));
      clear_word(w);
    }
    // Windows filled without scoring write no combiner.
    while (refill<false>()) {
      for (uint64_t& word : words_) {
        count += static_cast<uint32_t>(std::popcount(word));
        word = 0;
      }
    }
    cursor_ = kWindowWords;
    doc_ = DOC_SET_END;
    return count;
  }

  // REQUIRES: doc() != DOC_SET_END.
  Score score() override {
    if (first_window_pending_) fill_first_window();
    return score_;
  }
  // The members' bounds added when summing, taken when the union was built:
  // a member that runs out leaves its scores in the window behind it.
  Score score_bound() const override { return score_bound_; }

  // No document of the union below `end` and past the window loaded last
  // scores above this (a sum of parts at least zero, in double; +inf:
  // unknown): only the members not standing at or past `end` add their
  // bounds, so in a window where a field's term has no document its bound
  // adds nothing. A member gathered on first use adds its bound unread.
  // Before the block walk's first window, with a window drained already,
  // the documents left in it (whose members may have run out since) are
  // bounded by score_bound() alone. A union that does not sum its members'
  // scores is not bounded by them.
  double bound_below(DocId end) const {
    if constexpr (!std::is_same_v<C, SumWithCoordsCombiner>) {
      return std::numeric_limits<double>::infinity();
    }
    if (!window_taken_ && !first_window_pending_) {
      return std::isnan(score_bound_) ? std::numeric_limits<double>::infinity()
                                      : std::max(static_cast<double>(score_bound_), 0.0);
    }
    double total = 0.0;
    for (const T& scorer : scorers_) {
      if (!is_deferred(scorer) && scorer_ref(scorer).doc() >= end) continue;
      const Score bound = scorer_ref(scorer).score_bound();
      if (std::isnan(bound)) return std::numeric_limits<double>::infinity();
      total += std::max(static_cast<double>(bound), 0.0);
    }
    return total;
  }
  const void* type_tag() const override { return &kScorerTypeTag<Union>; }

  // Damage of a member, or of the excluding set: one cut short would let
  // excluded documents through.
  SkelvanResult<void> status() const override {
    if (!damage_) return damage_;
    for (const T& scorer : scorers_) {
      if (auto status = scorer_ref(scorer).status(); !status) return status;
    }
    if (excluding_) return excluding_->status();
    return {};
  }

 private:
  static constexpr bool kKeepsCombiners = !std::is_empty_v<C>;
  static constexpr bool kBoxed = std::is_same_v<T, std::unique_ptr<Scorer>>;
  struct NoCombiners {};
  using Combiners =
      std::conditional_t<kKeepsCombiners, std::unique_ptr<CombinerSlot<C>[]>, NoCombiners>;
  using Drain = DocId (*)(Scorer&, DocId, DocId, uint64_t*, CombinerSlot<C>*);
  struct NoDrains {};
  using Drains = std::conditional_t<kBoxed, std::vector<Drain>, NoDrains>;

  // The drain loop for a boxed member: one compiled for its concrete type
  // when it is one the union knows, else the loop through virtual calls.
  static Drain drain_for(Scorer& scorer) {
    const void* tag = scorer.type_tag();
    if (tag == &kScorerTypeTag<TermScorer>) return &drain_boxed<TermScorer, C>;
    if (tag == &kScorerTypeTag<ConstScorer<BitSetDocSet>>) return &drain_bit_set_boxed<C>;
    if (tag == &kScorerTypeTag<PhraseScorer>) return &drain_boxed<PhraseScorer, C>;
    if (tag == &kScorerTypeTag<Union<std::unique_ptr<Scorer>, C>>) {
      return &drain_boxed<Union<std::unique_ptr<Scorer>, C>, C>;
    }
    if (tag == &kScorerTypeTag<Union<TermScorer, C>>) return &drain_boxed<Union<TermScorer, C>, C>;
    return &drain_boxed<Scorer, C>;
  }

  explicit Union(std::vector<T> scorers) : scorers_(std::move(scorers)) {
    std::erase_if(scorers_,
                  [](const T& s) { return !is_deferred(s) && scorer_ref(s).doc() == DOC_SET_END; });
    if constexpr (kBoxed) {
      drains_.reserve(scorers_.size());
      for (T& scorer : scorers_) drains_.push_back(drain_for(*scorer));
    }
    if constexpr (std::is_same_v<C, SumWithCoordsCombiner>) {
      ScoreSumBound bound;
      for (const T& scorer : scorers_) bound.add(scorer_ref(scorer).score_bound());
      score_bound_ = bound.get();
    }
    if constexpr (kKeepsCombiners) {
      combiners_ = std::make_unique_for_overwrite<CombinerSlot<C>[]>(kWindowLen);
    }
    doc_ = DOC_SET_END;
    for (const T& scorer : scorers_) {
      if (is_deferred(scorer)) {
        doc_pending_ = true;
      } else {
        doc_ = std::min(doc_, scorer_ref(scorer).doc());
      }
    }
    first_window_pending_ = doc_pending_ || doc_ != DOC_SET_END;
  }

  // Whether `scorer`'s documents are gathered on first use and not yet.
  static bool is_deferred(const T& scorer) {
    if constexpr (kBoxed) {
      const auto* bits = scorer_as<ConstScorer<BitSetDocSet>>(*scorer);
      return bits != nullptr && bits->doc_set().pending();
    } else {
      return false;
    }
  }

  // The union's first document, from every member's (gathering deferred
  // ones), for a union that has drained nothing yet. A member standing at
  // its end stays, to be dropped by the first drain, which keeps its
  // error. Const as doc() is: only the answer is kept.
  void find_first_doc() const {
    doc_pending_ = false;
    doc_ = DOC_SET_END;
    for (const T& scorer : scorers_) doc_ = std::min(doc_, scorer_ref(scorer).doc());
  }

  // Moves every member to its first document at or past `target`,
  // dropping those that run out, and stands on the first of them; the
  // first window stays pending. REQUIRES: first_window_pending_, no
  // excluding set.
  DocId seek_members_only(DocId target) {
    doc_ = DOC_SET_END;
    drop_members([&](size_t i) {
      auto& scorer = scorer_ref(scorers_[i]);
      DocId doc = scorer.doc();
      if (doc < target) doc = scorer.seek(target);
      doc_ = std::min(doc_, doc);
      return doc == DOC_SET_END;
    });
    first_window_pending_ = doc_ != DOC_SET_END;
    return doc_;
  }

  // Fills the first window and moves onto its first document, as a union
  // built with its window filled stands: doc_ again, unless the excluding
  // set holds it.
  void fill_first_window() {
    first_window_pending_ = false;
    doc_pending_ = false;
    while (!step_in_window()) {
      if (!refill<true>()) {
        doc_ = DOC_SET_END;
        return;
      }
    }
  }

  // Moves to the next document of the window at hand, without a refill;
  // false when the window has none left.
  bool step_in_window() {
    for (; cursor_ < kWindowWords; ++cursor_) {
      uint64_t& word = words_[cursor_];
      if (word == 0) continue;
      const auto bit = static_cast<uint32_t>(std::countr_zero(word));
      word &= word - 1;
      const uint32_t slot = static_cast<uint32_t>(cursor_) * 64 + bit;
      doc_ = offset_ + slot;
      if constexpr (kKeepsCombiners) {
        score_ = combiners_[slot].get().score();
      } else {
        score_ = C{}.score();
      }
      return true;
    }
    return false;
  }

  // Leaves no document of the window at hand to be handed out.
  void clear_window() {
    words_.fill(0);
    cursor_ = kWindowWords;
  }

  // A score that a combiner takes as a member's.
  struct FixedScore {
    Score value;
    Score score() const { return value; }
  };

  // The most members a pruned walk splits: the bounds below are widened
  // for float sums of at most this many scores.
  static constexpr size_t kMaxPrunedMembers = 64;

  // Room the pruned walk reuses from window to window.
  struct PruningScratch {
    std::vector<Score> bounds;                     // member i: its bound, at least 0; +inf: none
    std::vector<uint8_t> passive;                  // member i is passive in this window
    std::vector<uint8_t> ended;                    // member i ran out in this window
    std::vector<size_t> order;                     // members by bound, weakest first
    std::vector<size_t> begins;                    // member i's slot scores start here
    std::vector<size_t> ends;                      // ... and end here
    std::vector<uint8_t> collected;                // member i was collected in this window
    std::vector<size_t> collect_order;             // the active members as collected
    std::vector<SlotScore> slot_scores;            // the active members' documents
    std::vector<size_t> passive_order;             // the passive members in the order sought
    std::vector<double> bounds_after;              // passive_order[k]: the bounds of those after it
    std::vector<SlotScore> passive_scores;         // the passive members' scores, as sought
    std::vector<size_t> passive_from;              // member i's passive scores: from here
    std::vector<size_t> passive_to;                // ... to here
    std::array<uint64_t, kWindowWords> touched{};  // slots already given a score
    std::unique_ptr<double[]> active_sums;         // slot: its known scores' sum
    DocId handled_end = 0;  // every document below it was walked or ruled out
  };

  // The end of the window at hand, clamped below DOC_SET_END.
  DocId window_end() const {
    return static_cast<DocId>(std::min<uint64_t>(uint64_t{offset_} + kWindowLen, DOC_SET_END));
  }

  // A bound on the float sum, in any order, of scores that are each at
  // most their part of `total` (a sum of non-negative parts in double):
  // wide enough for the roundings of kMaxPrunedMembers additions.
  static double widened(double total) { return total + total * 1e-5 + 1e-30; }

  // Splits the members for the coming window: passive[i] for the weakest,
  // whose bounds together (widened) do not pass `threshold`; returns the
  // sum of their bounds. With more than kMaxPrunedMembers members none is
  // passive.
  double split_members(Score threshold, PruningScratch& scratch) {
    const size_t n = scorers_.size();
    scratch.bounds.resize(n);
    scratch.passive.assign(n, 0);
    scratch.order.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const Score bound = scorer_ref(scorers_[i]).score_bound();
      // A bound below zero still lets a member that does not hold a
      // document add nothing; NaN bounds nothing.
      scratch.bounds[i] = std::isnan(bound) ? std::numeric_limits<Score>::infinity()
                                             : std::max(bound, 0.0f);
      scratch.order[i] = i;
    }
    if (n > kMaxPrunedMembers) return 0.0;
    std::stable_sort(scratch.order.begin(), scratch.order.end(),
                     [&](size_t a, size_t b) { return scratch.bounds[a] < scratch.bounds[b]; });
    double total = 0.0;
    for (size_t i : scratch.order) {
      const double with = total + static_cast<double>(scratch.bounds[i]);
      if (!(widened(with) <= static_cast<double>(threshold))) break;
      total = with;
      scratch.passive[i] = 1;
    }
    return total;
  }

  // Whether member i is a phrase that passes over documents in a pruned
  // walk (see collect_passing) before reading their positions. One counted
  // by frequencies reads none: its test costs about what its bound does.
  bool passes_over(size_t i) const {
    if constexpr (kBoxed) {
      const auto* phrase = scorer_as<PhraseScorer>(*scorers_[i]);
      return phrase != nullptr && phrase->can_pass_over() && phrase->reads_positions();
    } else {
      return false;
    }
  }

  // The collect loop of member i (see drain_for); a phrase passes over the
  // documents that cannot pass `threshold` with `others` (the other
  // members' bounds together) added, or `others_unmarked` where no member
  // collected before it holds the document.
  DocId collect_member(size_t i, DocId horizon, std::vector<SlotScore>& out, Score threshold,
                       double others, double others_unmarked) {
    if constexpr (kBoxed) {
      Scorer& scorer = *scorers_[i];
      const Drain drain = drains_[i];
      if (drain == &drain_boxed<TermScorer, C>) {
        return collect_boxed<TermScorer>(scorer, offset_, horizon, words_.data(), out);
      }
      if (drain == &drain_bit_set_boxed<C>) {
        return collect_boxed<ConstScorer<BitSetDocSet>>(scorer, offset_, horizon, words_.data(),
                                                         out);
      }
      if (auto* phrase = scorer_as<PhraseScorer>(scorer); phrase && phrase->can_pass_over()) {
        return collect_passing(*phrase, offset_, horizon, words_.data(), out, threshold, others,
                               others_unmarked);
      }
      return collect_boxed<Scorer>(scorer, offset_, horizon, words_.data(), out);
    } else {
      return collect_into_window(scorers_[i], offset_, horizon, words_.data(), out);
    }
  }

  // The active members in the order a pruned window collects them: phrases
  // that pass documents over after the others, fewest documents first. A
  // document that no member collected before a phrase holds has beside it
  // only the bounds of the passive members and of those still to come, so
  // the phrase with the most documents, collected last, passes over most
  // of its documents that cannot pass before reading their positions.
  // The order of collecting changes no sum: scores are added in the
  // members' order afterwards.
  const std::vector<size_t>& collect_order(PruningScratch& scratch) const {
    std::vector<size_t>& order = scratch.collect_order;
    order.clear();
    for (size_t i = 0; i < scorers_.size(); ++i) {
      if (!scratch.passive[i] && !passes_over(i)) order.push_back(i);
    }
    const size_t phrases_from = order.size();
    for (size_t i = 0; i < scorers_.size(); ++i) {
      if (!scratch.passive[i] && passes_over(i)) order.push_back(i);
    }
    std::stable_sort(order.begin() + static_cast<ptrdiff_t>(phrases_from), order.end(),
                     [&](size_t a, size_t b) {
                       return scorer_ref(scorers_[a]).size_hint() <
                              scorer_ref(scorers_[b]).size_hint();
                     });
    return order;
  }

  // Takes `score` into slot `slot`'s combiner, made fresh if the window
  // gave it none yet.
  void add_to_slot(uint32_t slot, Score score, PruningScratch& scratch) {
    uint64_t& word = scratch.touched[slot / 64];
    const uint64_t bit = uint64_t{1} << (slot % 64);
    FixedScore fixed{score};
    C& combiner = (word & bit) != 0 ? combiners_[slot].get() : combiners_[slot].make_fresh();
    combiner.update(fixed);
    word |= bit;
  }

  // Fills the next window for the pruned walk: with no passive member as
  // refill does; otherwise the active members' documents, less the
  // excluded ones and those that cannot pass `threshold`, each scored by
  // every member that holds it in the members' order. The union then
  // stands before the window's first document. False when no document
  // can pass any more.
  bool fill_pruned_window(Score threshold, PruningScratch& scratch) {
    const double passive_total = split_members(threshold, scratch);
    size_t n = scorers_.size();
    // An active member left behind by an earlier window (passive there)
    // joins past what that window handled: the documents below it were
    // walked or ruled out already.
    scratch.ended.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      auto& scorer = scorer_ref(scorers_[i]);
      if (scratch.passive[i] || scorer.doc() >= scratch.handled_end) continue;
      scratch.ended[i] = scorer.seek(scratch.handled_end) == DOC_SET_END;
    }
    keep_unmarked(scratch.passive, scratch.ended);
    keep_unmarked(scratch.bounds, scratch.ended);
    drop_members([&](size_t i) { return scratch.ended[i] != 0; });
    n = scorers_.size();
    DocId start = DOC_SET_END;
    bool any_passive = false;
    bool any_passing = false;
    for (size_t i = 0; i < n; ++i) {
      if (scratch.passive[i]) {
        any_passive = true;
      } else {
        start = std::min(start, scorer_ref(scorers_[i]).doc());
        any_passing = any_passing || passes_over(i);
      }
    }
    // Every member passive, or every active one run out: what is left
    // holds no document that can pass.
    if (start == DOC_SET_END) return false;
    // With no member passive the window is filled whole, unless a phrase
    // can pass over documents that cannot pass (see collect_order), which
    // takes a threshold above 0: no bound it weighs is below 0.
    if (!any_passive && !(any_passing && threshold > 0.0f)) {
      if (!refill<true>()) return false;
      scratch.handled_end = window_end();
      return true;
    }

    offset_ = start;
    cursor_ = 0;
    const DocId horizon = std::min<uint64_t>(uint64_t{start} + kWindowLen, DOC_SET_END);
    scratch.slot_scores.clear();
    scratch.begins.assign(n, 0);
    scratch.ends.assign(n, 0);
    scratch.ended.assign(n, 0);
    scratch.collected.assign(n, 0);
    double all_bounds = 0.0;
    for (size_t i = 0; i < n; ++i) all_bounds += static_cast<double>(scratch.bounds[i]);
    for (const size_t i : collect_order(scratch)) {
      const double others = all_bounds - static_cast<double>(scratch.bounds[i]);
      double others_unmarked = passive_total;
      for (size_t j = 0; j < n; ++j) {
        if (j != i && !scratch.passive[j] && !scratch.collected[j]) {
          others_unmarked += static_cast<double>(scratch.bounds[j]);
        }
      }
      scratch.begins[i] = scratch.slot_scores.size();
      if (collect_member(i, horizon, scratch.slot_scores, threshold, others, others_unmarked) ==
          DOC_SET_END) {
        scratch.ended[i] = 1;
      }
      scratch.ends[i] = scratch.slot_scores.size();
      scratch.collected[i] = 1;
    }
    if (excluding_) clear_excluded();

    drop_hopeless(threshold, passive_total, scratch);
    seek_passives(threshold, scratch);
    scratch.touched.fill(0);
    for (size_t i = 0; i < n; ++i) {
      const bool passive = scratch.passive[i];
      const std::vector<SlotScore>& scores = passive ? scratch.passive_scores : scratch.slot_scores;
      const size_t from = passive ? scratch.passive_from[i] : scratch.begins[i];
      const size_t to = passive ? scratch.passive_to[i] : scratch.ends[i];
      for (size_t k = from; k < to; ++k) {
        const SlotScore& taken = scores[k];
        if ((words_[taken.slot / 64] >> (taken.slot % 64)) & 1) {
          add_to_slot(taken.slot, taken.score, scratch);
        }
      }
    }
    drop_members([&](size_t i) { return scratch.ended[i] != 0; });
    scratch.handled_end = horizon;
    return true;
  }

  // Clears from the window the candidates whose active scores and the
  // passive members' bounds (`passive_total`) together cannot pass
  // `threshold`: a float sum never exceeds the widened sum of its
  // non-negative parts (a negative score only lowers it).
  void drop_hopeless(Score threshold, double passive_total, PruningScratch& scratch) {
    if (!scratch.active_sums) {
      scratch.active_sums = std::make_unique_for_overwrite<double[]>(kWindowLen);
    }
    double* sums = scratch.active_sums.get();
    scratch.touched.fill(0);
    for (const SlotScore& taken : scratch.slot_scores) {
      // max keeps a NaN score, which then bounds nothing.
      const double part = static_cast<double>(std::max(taken.score, 0.0f));
      uint64_t& word = scratch.touched[taken.slot / 64];
      const uint64_t bit = uint64_t{1} << (taken.slot % 64);
      sums[taken.slot] = (word & bit) != 0 ? sums[taken.slot] + part : part;
      word |= bit;
    }
    const double limit = static_cast<double>(threshold);
    for (size_t w = 0; w < kWindowWords; ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        const auto slot =
            static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(bits));
        if (widened(sums[slot] + passive_total) <= limit) {
          words_[w] &= ~(uint64_t{1} << (slot % 64));
        }
      }
    }
  }

  // Seeks the passive members to the candidates left by drop_hopeless
  // (whose known sums it left in active_sums) and keeps their scores, to be
  // added in the members' order afterwards; a member that runs out is
  // marked ended. After each member, the candidates whose known scores and
  // the bounds of the members not sought yet together cannot pass
  // `threshold` are dropped, so later members are sought to fewer. Members
  // whose documents are gathered on first use, and not yet, go last and
  // strongest first: a member that no candidate reaches is never gathered
  // (the prefix and typo variants of a word, when the terms decide).
  void seek_passives(Score threshold, PruningScratch& scratch) {
    const size_t n = scorers_.size();
    scratch.passive_scores.clear();
    scratch.passive_from.assign(n, 0);
    scratch.passive_to.assign(n, 0);
    std::vector<size_t>& order = scratch.passive_order;
    order.clear();
    for (size_t i = 0; i < n; ++i) {
      if (scratch.passive[i]) order.push_back(i);
    }
    // Pending members last, by falling bound; the others first, in order.
    const auto key = [&](size_t i) {
      const bool pending = is_deferred(scorers_[i]);
      return std::pair<bool, Score>(pending, pending ? -scratch.bounds[i] : 0.0f);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return key(a) < key(b); });
    scratch.bounds_after.assign(order.size(), 0.0);
    for (size_t k = order.size(); k-- > 1;) {
      scratch.bounds_after[k - 1] =
          scratch.bounds_after[k] + static_cast<double>(scratch.bounds[order[k]]);
    }
    double* sums = scratch.active_sums.get();
    const double limit = static_cast<double>(threshold);
    // Bit w: window word w still holds candidates. A window left with a few
    // candidates is then read a word of them at a time by every member,
    // instead of all of its words by each.
    static_assert(kWindowWords <= 64);
    uint64_t held = 0;
    for (size_t w = 0; w < kWindowWords; ++w) held |= uint64_t{words_[w] != 0} << w;
    for (size_t k = 0; k < order.size(); ++k) {
      const size_t i = order[k];
      auto& scorer = scorer_ref(scorers_[i]);
      scratch.passive_from[i] = scratch.passive_scores.size();
      const bool candidates = held != 0;
      for (uint64_t left = held; left != 0 && !scratch.ended[i]; left &= left - 1) {
        const auto w = static_cast<size_t>(std::countr_zero(left));
        for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
          const auto slot =
              static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(bits));
          const DocId target = offset_ + slot;
          DocId doc = scorer.doc();
          if (doc < target) doc = scorer.seek(target);
          if (doc == DOC_SET_END) {
            scratch.ended[i] = 1;
            break;
          }
          if (doc != target) continue;
          const Score score = scorer.score();
          scratch.passive_scores.push_back({slot, score});
          // max keeps a NaN score, which then bounds nothing.
          sums[slot] += static_cast<double>(std::max(score, 0.0f));
        }
      }
      scratch.passive_to[i] = scratch.passive_scores.size();
      if (!candidates) return;
      const double rest = scratch.bounds_after[k];
      for (uint64_t left = held; left != 0; left &= left - 1) {
        const auto w = static_cast<size_t>(std::countr_zero(left));
        for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
          const auto bit = static_cast<uint32_t>(std::countr_zero(bits));
          if (widened(sums[w * 64 + bit] + rest) <= limit) words_[w] &= ~(uint64_t{1} << bit);
        }
        if (words_[w] == 0) held &= ~(uint64_t{1} << w);
      }
    }
  }

  // Starts a new window at the smallest current document and drains every
  // scorer into it. False when no scorer remains. With kScore false the
  // combiners are left alone (counting needs only the bits).
  template <bool kScore>
  bool refill() {
    if (scorers_.empty()) return false;
    DocId min_doc = DOC_SET_END;
    for (T& scorer : scorers_) min_doc = std::min(min_doc, scorer_ref(scorer).doc());
    offset_ = min_doc;
    cursor_ = 0;
    doc_ = min_doc;
    // Clamped so that DOC_SET_END is never taken for a document of the window.
    const DocId horizon = std::min<uint64_t>(uint64_t{min_doc} + kWindowLen, DOC_SET_END);
    drain_members<kScore>(horizon);
    return true;
  }

  // Room load_candidates_above reuses from window to window.
  struct CandidateScratch {
    std::vector<size_t> order;         // the members read, in the order read
    std::vector<double> bounds_after;  // order[k]: the bounds of those read after it
    std::vector<SlotScore> scores;     // the members' scores at the candidates, as read
    std::vector<size_t> from;          // member i's scores: from here
    std::vector<size_t> to;            // ... to here
    std::vector<uint8_t> ended;        // member i ran out
    std::vector<size_t> by_bound;      // the members read, weakest first
    std::vector<uint8_t> passive;      // member i is read only at the others' documents
    std::array<uint64_t, kWindowWords> member_words{};  // the candidates one member holds
    // slot: one member's score there, in a combiner made fresh for it
    std::unique_ptr<CombinerSlot<C>[]> member_combiners =
        std::make_unique_for_overwrite<CombinerSlot<C>[]>(kWindowLen);
    // slot: the scores read there so far, summed (parts at least zero)
    std::unique_ptr<double[]> partial = std::make_unique_for_overwrite<double[]>(kWindowLen);
  };

  // Calls visit(slot) for every slot set in `words`, lowest first.
  template <class Visit>
  static void for_each_set_slot(const std::array<uint64_t, kWindowWords>& words, Visit&& visit) {
    for (size_t w = 0; w < kWindowWords; ++w) {
      for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        visit(static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(bits)));
      }
    }
  }

  // Whether a pruned load may drop anything: not when documents kept from
  // a window walked before (the first one only) already hold their sums,
  // nor below a limit of zero, which every sum of parts at least zero
  // passes.
  bool prunes_window(double others, double limit) const {
    return (window_taken_ || first_window_pending_) && limit >= 0.0 && !std::isnan(others);
  }

  static DocId window_end_from(DocId base) {
    return static_cast<DocId>(std::min<uint64_t>(uint64_t{base} + kWindowLen, DOC_SET_END));
  }

  // Member i's bound, at least zero; +inf when it has none (NaN). A bound
  // below zero still adds nothing where the member does not hold the
  // document.
  double bound_of(size_t i) const {
    const Score bound = scorer_ref(scorers_[i]).score_bound();
    return std::isnan(bound) ? std::numeric_limits<double>::infinity()
                             : std::max(static_cast<double>(bound), 0.0);
  }

  // Moves an empty window to `base` for a pruned load and readies its
  // scratch.
  CandidateScratch& start_pruned_window(DocId base) {
    first_window_pending_ = false;
    window_taken_ = true;
    walk_next_ = kNoWalkNext;
    offset_ = base;
    cursor_ = 0;
    words_.fill(0);
    if (!candidate_scratch_) candidate_scratch_ = std::make_unique<CandidateScratch>();
    return *candidate_scratch_;
  }

  // Fills s.order with the members that may hold a document below
  // `horizon`, in the order a pruned load reads them: by falling bound,
  // those gathered on first use last (a member no candidate reaches is
  // then never gathered), and s.bounds_after with the bounds of the
  // members after each.
  void order_for_candidates(DocId horizon, CandidateScratch& s) const {
    s.order.clear();
    for (size_t i = 0; i < scorers_.size(); ++i) {
      if (is_deferred(scorers_[i]) || scorer_ref(scorers_[i]).doc() < horizon) s.order.push_back(i);
    }
    const auto key = [&](size_t i) { return std::pair(is_deferred(scorers_[i]), -bound_of(i)); };
    std::stable_sort(s.order.begin(), s.order.end(),
                     [&](size_t a, size_t b) { return key(a) < key(b); });
    fill_bounds_after(s);
  }

  void fill_bounds_after(CandidateScratch& s) const {
    s.bounds_after.assign(s.order.size(), 0.0);
    for (size_t k = s.order.size(); k-- > 1;) {
      s.bounds_after[k - 1] = s.bounds_after[k] + bound_of(s.order[k]);
    }
  }

  // Reads the members of s.order, in that order, at the candidates `left`
  // of the window at offset_ (emptied), keeping each one's scores apart;
  // the first `actives` of them are drained through the whole window and
  // their documents are the candidates for the others. After each member
  // from then on, the candidates that cannot pass `limit` with known[slot]
  // (none: zero), the scores read there (summed in s.partial, which
  // REQUIRES zero at the candidates unless `actives`) and the bounds of
  // the members left and `others` are dropped. The window then holds the
  // candidates left that some member holds, each slot's combiner taking
  // the scores read in the members' order, and the excluded documents are
  // cleared; s.ended marks the members that ran out (see drop_ended).
  void read_members_dropping(std::array<uint64_t, kWindowWords>& left, size_t actives,
                             DocId max_doc, const double* known, double others, double limit) {
    CandidateScratch& s = *candidate_scratch_;
    const size_t n = scorers_.size();
    const DocId horizon = window_end_from(offset_);
    const uint64_t span = std::max<uint64_t>(max_doc, 1);
    const uint64_t window = std::min<uint64_t>(kWindowLen, span);
    std::array<uint64_t, kWindowWords> held{};  // the candidates some member holds
    // Bit w: word w of `left` may hold candidates. The loops below read
    // only those words: a window left with a few candidates costs a few
    // words per member, not the whole window.
    static_assert(kWindowWords <= 64);
    uint64_t live = 0;
    for (size_t w = 0; w < kWindowWords; ++w) live |= uint64_t{left[w] != 0} << w;
    s.scores.clear();
    s.from.assign(n, 0);
    s.to.assign(n, 0);
    s.ended.assign(n, 0);
    for (size_t k = 0; k < s.order.size() && live != 0; ++k) {
      uint64_t count = 0;
      for (uint64_t l = live; l != 0; l &= l - 1) {
        count += static_cast<uint64_t>(std::popcount(left[std::countr_zero(l)]));
      }
      const size_t i = s.order[k];
      // A bit set is drained a word at a time whatever is asked, and one
      // gathered on first use is not gathered to weigh a seek.
      const bool sparse =
          k >= actives && !is_deferred(scorers_[i]) &&
          count * kSeekCost < uint64_t{scorer_ref(scorers_[i]).size_hint()} * window / span;
      s.member_words.fill(0);
      if (load_member_candidates(i, left, sparse, horizon, s.member_words.data(),
                                 s.member_combiners.get()) == DOC_SET_END) {
        s.ended[i] = 1;
      }
      s.from[i] = s.scores.size();
      for (uint64_t l = live; l != 0; l &= l - 1) {
        const auto w = static_cast<size_t>(std::countr_zero(l));
        for (uint64_t bits = s.member_words[w] & left[w]; bits != 0; bits &= bits - 1) {
          const auto bit = static_cast<uint32_t>(std::countr_zero(bits));
          const uint32_t slot = static_cast<uint32_t>(w * 64) + bit;
          // A fresh combiner that took one score holds that score.
          const Score score = s.member_combiners[slot].get().score();
          s.scores.push_back({slot, score});
          // max keeps a NaN score, which then bounds nothing. A slot no
          // member held yet (only while the active members are read, the
          // candidates' own are set at the start) starts its sum here.
          const double part = static_cast<double>(std::max(score, 0.0f));
          const bool first = k < actives && ((held[w] >> bit) & 1) == 0;
          s.partial[slot] = first ? part : s.partial[slot] + part;
        }
        held[w] |= s.member_words[w] & left[w];
      }
      s.to[i] = s.scores.size();
      if (k + 1 < actives) continue;
      if (k + 1 == actives) {
        for (uint64_t l = live; l != 0; l &= l - 1) {
          const auto w = static_cast<size_t>(std::countr_zero(l));
          left[w] &= held[w];
          if (left[w] == 0) live &= ~(uint64_t{1} << w);
        }
      }
      // After the last member the walk's own test of each score, or the
      // dropping of the parts after this one, takes over.
      if (k + 1 == s.order.size()) break;
      const double rest = s.bounds_after[k] + others;
      if (!(widened(rest) <= limit)) continue;
      for (uint64_t l = live; l != 0; l &= l - 1) {
        const auto w = static_cast<size_t>(std::countr_zero(l));
        for (uint64_t bits = left[w]; bits != 0; bits &= bits - 1) {
          const auto bit = static_cast<uint32_t>(std::countr_zero(bits));
          const uint32_t slot = static_cast<uint32_t>(w * 64) + bit;
          const double before = known == nullptr ? 0.0 : known[slot];
          if (widened(before + s.partial[slot] + rest) <= limit) left[w] &= ~(uint64_t{1} << bit);
        }
        if (left[w] == 0) live &= ~(uint64_t{1} << w);
      }
    }
    for (size_t w = 0; w < kWindowWords; ++w) words_[w] = held[w] & left[w];
    // Each slot's combiner takes the members' scores in the members' order.
    std::array<uint64_t, kWindowWords> touched{};
    for (size_t i = 0; i < n; ++i) {
      for (size_t e = s.from[i]; e < s.to[i]; ++e) {
        const SlotScore taken = s.scores[e];
        const size_t w = taken.slot / 64;
        const uint64_t bit = uint64_t{1} << (taken.slot % 64);
        if ((words_[w] & bit) == 0) continue;
        FixedScore fixed{taken.score};
        C& combiner = (touched[w] & bit) != 0 ? combiners_[taken.slot].get()
                                               : combiners_[taken.slot].make_fresh();
        combiner.update(fixed);
        touched[w] |= bit;
      }
    }
    if (excluding_) clear_excluded();
  }

  // Drops the members that read_members_dropping saw run out.
  void drop_ended() {
    const std::vector<uint8_t>& ended = candidate_scratch_->ended;
    drop_members([&](size_t i) { return ended[i] != 0; });
  }

  // Member i's part of load_candidates: its documents at the `candidates`
  // of the window starting at offset_, marked in `words` and taken into
  // the `combiners` slots; `sparse`: the member is sought to them rather than drained
  // through the window (a bit set is drained either way: a word at a time,
  // its drain costs less than any seek per candidate). Returns the
  // member's document after the candidates (DOC_SET_END once it runs out).
  DocId load_member_candidates(size_t i, std::span<const uint64_t, kWindowWords> candidates,
                               bool sparse, DocId horizon, uint64_t* words,
                               CombinerSlot<C>* combiners) {
    const auto stepped = [&](auto& scorer, auto&& drain) {
      DocId doc = scorer.doc();
      if (doc < offset_) doc = scorer.seek(offset_);
      return doc == DOC_SET_END ? doc : drain(scorer);
    };
    const auto term = [&](TermScorer& scorer) {
      if (sparse) return seek_into_window(scorer, offset_, candidates, words, combiners);
      return stepped(scorer, [&](TermScorer& s) {
        return drain_candidates_into_window(s, offset_, horizon, candidates.data(), words,
                                            combiners);
      });
    };
    if constexpr (kBoxed) {
      Scorer& scorer = *scorers_[i];
      const Drain drain = drains_[i];
      if (drain == &drain_boxed<TermScorer, C>) return term(static_cast<TermScorer&>(scorer));
      if (drain == &drain_bit_set_boxed<C>) {
        return stepped(static_cast<ConstScorer<BitSetDocSet>&>(scorer), [&](auto& s) {
          return drain_bit_set_into_window(s, offset_, horizon, words, combiners,
                                           candidates.data());
        });
      }
      if (drain == &drain_boxed<PhraseScorer, C>) {
        return match_candidates_into_window(static_cast<PhraseScorer&>(scorer), offset_, horizon,
                                            candidates, sparse, words, combiners);
      }
      if (sparse) return seek_into_window(scorer, offset_, candidates, words, combiners);
      return stepped(scorer,
                     [&](Scorer& s) { return drain(s, offset_, horizon, words, combiners); });
    } else {
      return term(scorers_[i]);
    }
  }

  // Drains every scorer up to `horizon` into the window starting at
  // offset_, dropping those that run out, then clears the excluded
  // documents. REQUIRES: every scorer stands at or past offset_.
  template <bool kScore>
  void drain_members(DocId horizon) {
    CombinerSlot<C>* combiners = nullptr;
    if constexpr (kScore && kKeepsCombiners) combiners = combiners_.get();
    drop_members([&](size_t i) {
      if constexpr (kBoxed) {
        return drains_[i](*scorers_[i], offset_, horizon, words_.data(), combiners) == DOC_SET_END;
      } else {
        return drain_into_window(scorer_ref(scorers_[i]), offset_, horizon, words_.data(),
                                 combiners) == DOC_SET_END;
      }
    });
    if (excluding_) clear_excluded();
  }

  // Keeps, of the window being walked, the documents at or past `base` not
  // yet handed out (the current one among them), each moved with its
  // combiner to its slot in a window starting at `base`; nothing when the
  // window was taken whole already or lies wholly below `base`.
  // REQUIRES: base >= doc_.
  void keep_pending_from(DocId base) {
    if (window_taken_ || doc_ == DOC_SET_END || base - offset_ >= kWindowLen) {
      words_.fill(0);
      return;
    }
    // The current document's bit was cleared when the union moved onto it;
    // its combiner still holds its score in its slot.
    const uint32_t current = doc_ - offset_;
    words_[current / 64] |= uint64_t{1} << (current % 64);
    const uint32_t shift = base - offset_;
    if (shift == 0) return;
    const size_t word_shift = shift / 64;
    const unsigned bit_shift = shift % 64;
    for (size_t w = 0; w < kWindowWords; ++w) {
      const size_t from = w + word_shift;
      uint64_t word = from < kWindowWords ? words_[from] >> bit_shift : 0;
      if (bit_shift != 0 && from + 1 < kWindowWords) word |= words_[from + 1] << (64 - bit_shift);
      words_[w] = word;
    }
    if constexpr (kKeepsCombiners) {
      static_assert(std::is_trivially_copyable_v<C>);
      std::memmove(static_cast<void*>(combiners_.get()), combiners_.get() + shift,
                   (kWindowLen - shift) * sizeof(CombinerSlot<C>));
    }
  }

  // Clears from the rest of the window the documents the excluding set
  // holds: each document of the window is checked as an Exclude checks a
  // candidate, the excluding set sought to it only once it is behind, so
  // the cost follows the window's documents and not the excluded ones (a
  // large excluded folder costs a rare word nothing).
  //
  // A window dense with candidates, next to an excluding union, is cleared
  // by the excluding union's own words instead (clear_in_window): a seek
  // per candidate would cost more than walking its documents.
  void clear_excluded() {
    if (clear_in_window_ != nullptr) {
      uint32_t candidates = 0;
      for (size_t w = cursor_; w < kWindowWords; ++w) {
        candidates += static_cast<uint32_t>(std::popcount(words_[w]));
      }
      if (candidates >= kDenseCandidates) {
        clear_in_window_(*excluding_, offset_, words_.data(), cursor_);
        return;
      }
    }
    DocId excluded = excluding_->doc();
    for (size_t w = cursor_; w < kWindowWords && excluded != DOC_SET_END; ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        const auto slot =
            static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(bits));
        const DocId doc = offset_ + slot;
        if (excluded < doc) excluded = excluding_->seek(doc);
        if (excluded != doc) continue;
        words_[w] &= ~(uint64_t{1} << (slot % 64));
      }
    }
  }

  // Calls `gone(i)` on each member i in order and drops those it answers
  // true for (members that ran out), keeping the damage of the first that
  // ended on some. The others keep their order, so that the sums of later
  // documents add the members in the order they were given, wherever the
  // windows fell. One pass: a refill in which many of a long list of
  // members run out moves each member left at most once.
  template <class Gone>
  void drop_members(Gone&& gone) {
    size_t kept = 0;
    const size_t n = scorers_.size();
    for (size_t i = 0; i < n; ++i) {
      // Member i is still in place here: only members before it moved.
      if (gone(i)) {
        if (damage_) {
          if (auto status = scorer_ref(scorers_[i]).status(); !status) {
            damage_ = std::move(status);
          }
        }
        continue;
      }
      if (kept != i) {
        scorers_[kept] = std::move(scorers_[i]);
        if constexpr (kBoxed) drains_[kept] = drains_[i];
      }
      ++kept;
    }
    scorers_.erase(scorers_.begin() + static_cast<ptrdiff_t>(kept), scorers_.end());
    if constexpr (kBoxed) drains_.resize(kept);
  }

  // Keeps, of `values` (one per member), those whose member `gone` does
  // not mark, in their order.
  template <class V>
  static void keep_unmarked(std::vector<V>& values, const std::vector<uint8_t>& gone) {
    size_t kept = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      if (!gone[i]) values[kept++] = std::move(values[i]);
    }
    values.resize(kept);
  }

  // Drops the documents of word `w` (their combiners are then never read).
  void clear_word(size_t w) { words_[w] = 0; }

  // Clears `bits` from `target`, bit b standing for slot `first_slot` + b of
  // the target's window. REQUIRES: every slot of a set bit lies in
  // [0, kWindowLen); first_slot > -64.
  static void clear_shifted(uint64_t* target, int64_t first_slot, uint64_t bits) {
    // first_slot = 64k + r with 0 <= r < 64: bit b goes to bit b + r of
    // word k when that is below 64, else to bit b + r - 64 of word k + 1.
    const int64_t k = first_slot >= 0 ? first_slot / 64 : -1;
    const auto r = static_cast<unsigned>(first_slot - k * 64);
    const uint64_t low = bits << r;
    const uint64_t high = r == 0 ? 0 : bits >> (64 - r);
    if (low != 0) target[k] &= ~low;
    if (high != 0) target[k + 1] &= ~high;
  }

  // Candidates in a window from which a union clears an excluding union's
  // documents word by word rather than by a seek per candidate: an eighth
  // of the window, where a seek per candidate costs about what walking
  // even a large excluded folder's documents does.
  static constexpr uint32_t kDenseCandidates = kWindowLen / 8;

  // What a seek to a candidate costs against stepping over one document
  // of the window (a halving search within a decoded block against a test
  // of the candidate's bit): load_candidates seeks a term member when its
  // documents in the window outnumber the candidates by more than this.
  static constexpr uint64_t kSeekCost = 4;

  std::unique_ptr<CandidateScratch> candidate_scratch_;  // see load_candidates_above
  std::vector<T> scorers_;                       // the scorers not yet run out
  [[no_unique_address]] Drains drains_{};        // boxed: drains_[i] drains scorers_[i]
  std::unique_ptr<Scorer> excluding_;            // the documents taken away, if any
  WindowClearer clear_in_window_ = nullptr;      // excluding_'s, when it is a union
  std::array<uint64_t, kWindowWords> words_{};   // bit b of word w: document offset_ + 64w + b
  [[no_unique_address]] Combiners combiners_{};  // slot i: document offset_ + i
  size_t cursor_ = kWindowWords;                 // words below it are consumed; 64: empty
  DocId offset_ = 0;                             // the window's first document
  mutable DocId doc_ = 0;                        // the current document, unless doc_pending_
  Score score_ = 0.0f;                           // its score, taken when the union moved onto it
  Score score_bound_ = std::numeric_limits<Score>::infinity();  // see score_bound()
  static constexpr DocId kNoWalkNext = 0;
  // After load_window_above: the first document an active member may
  // hold; kNoWalkNext otherwise.
  DocId walk_next_ = kNoWalkNext;
  SkelvanResult<void> damage_{};  // the error of a dropped scorer that ended on damage
  bool window_taken_ = false;     // load_window has run: the union is no longer walked
  // Nothing drained yet: doc_ is the members' first document.
  bool first_window_pending_ = false;
  // Nothing drained yet and a member deferred: doc_ is not found yet.
  mutable bool doc_pending_ = false;
};

template <class U>
void clear_in_union_window(Scorer& excluding, DocId base, uint64_t* words, size_t from_word) {
  static_cast<U&>(excluding).clear_in_window(base, words, from_word);
}

inline WindowClearer window_clearer_for(Scorer& excluding) {
  using Boxed = std::unique_ptr<Scorer>;
  if (scorer_as<Union<TermScorer, DoNothingCombiner>>(excluding)) {
    return &clear_in_union_window<Union<TermScorer, DoNothingCombiner>>;
  }
  if (scorer_as<Union<Boxed, DoNothingCombiner>>(excluding)) {
    return &clear_in_union_window<Union<Boxed, DoNothingCombiner>>;
  }
  return nullptr;
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_UNION_SCORER_H_
