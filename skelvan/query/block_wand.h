// block_wand: the pruning loop of a top-k search over the optional term
// clauses of one query in one segment (block-max WAND).
//
// The collector holds a threshold that a new document must beat. Each term
// scorer bounds its scores twice: over its whole postings (max_score) and
// over its current block of 128 documents (block_max_score, from the
// postings' stored block maxima). Walking the scorers in document order,
// the loop finds the first document where the whole-postings bounds of the
// scorers so far could beat the threshold (the pivot); when their block
// bounds there cannot, it moves one scorer past the block without decoding
// what it skips; otherwise it scores the pivot. Documents come in
// increasing order, each at most once, and only when their full score is
// strictly above the threshold of that moment.
//
// S is the term scorer type; the loop makes no virtual calls. Scorers that
// end on damage simply run out here: the caller checks their status.
#ifndef SKELVAN_QUERY_BLOCK_WAND_H_
#define SKELVAN_QUERY_BLOCK_WAND_H_

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/common/doc_id.h"
#include "skelvan/scoring/score.h"

namespace skelvan::query {

using scoring::Score;

// What block_wand needs of a term scorer: a doc-set cursor with scores,
// plus
//   max_score()                  no document of the postings scores higher;
//   block_max_score()            no document of the current block scores
//                                higher;
//   last_doc_in_current_block()  the current block's last document,
//                                DOC_SET_END on the tail of fewer than 128;
//   shallow_seek(t)              moves to the block that may hold t without
//                                decoding it (the next seek decodes it).
template <class S>
concept BlockMaxScorer = requires(S& scorer, const S& view, DocId target) {
  { view.doc() } -> std::same_as<DocId>;
  { scorer.advance() } -> std::same_as<DocId>;
  { scorer.seek(target) } -> std::same_as<DocId>;
  { scorer.score() } -> std::same_as<Score>;
  { view.max_score() } -> std::same_as<Score>;
  { scorer.block_max_score() } -> std::same_as<Score>;
  { view.last_doc_in_current_block() } -> std::same_as<DocId>;
  scorer.shallow_seek(target);
};

// Calls `callback(doc, score)` for the documents of any of `scorers` whose
// summed score is strictly above `threshold`; each call returns the new
// threshold (never lower than before). The scorers are left wherever the
// loop stopped.
template <BlockMaxScorer S, class Callback>
requires std::invocable<Callback&, DocId, Score>
void block_wand(std::span<S> scorers, Score threshold, Callback&& callback) {
  struct Entry {
    S* scorer;
    Score max_score;  // computed once
    DocId doc() const { return scorer->doc(); }
  };
  std::vector<Entry> entries;  // in order of current document; shrinks as scorers run out
  entries.reserve(scorers.size());
  for (S& scorer : scorers) entries.push_back({&scorer, scorer.max_score()});
  // A stable insertion sort: the list is short and nearly sorted, and it
  // allocates nothing per scored document.
  const auto sort_by_doc = [&] {
    for (size_t i = 1; i < entries.size(); ++i) {
      for (size_t j = i; j > 0 && entries[j].doc() < entries[j - 1].doc(); --j) {
        std::swap(entries[j], entries[j - 1]);
      }
    }
  };
  sort_by_doc();

  // Moves entry `i`, whose document grew, towards the end into its place.
  const auto restore_order = [&](size_t i) {
    for (; i + 1 < entries.size() && entries[i + 1].doc() < entries[i].doc(); ++i) {
      std::swap(entries[i], entries[i + 1]);
    }
  };

  while (!entries.empty()) {
    // The pivot: the first entry where the whole-postings bounds so far
    // beat the threshold.
    std::optional<size_t> pivot;
    Score bound = 0.0f;
    for (size_t i = 0; i < entries.size(); ++i) {
      bound += entries[i].max_score;
      if (bound > threshold) {
        pivot = i;
        break;
      }
    }
    if (!pivot) return;
    const DocId pivot_doc = entries[*pivot].doc();
    if (pivot_doc == DOC_SET_END) return;
    size_t pivot_len = *pivot + 1;
    while (pivot_len < entries.size() && entries[pivot_len].doc() == pivot_doc) pivot_len += 1;

    // The block bounds at the pivot, read from the skip data alone.
    Score block_bound = 0.0f;
    for (size_t i = 0; i < pivot_len; ++i) {
      entries[i].scorer->shallow_seek(pivot_doc);
      block_bound += entries[i].scorer->block_max_score();
    }

    if (block_bound <= threshold) {
      // No document up to the nearest block end can win: move the scorer
      // of the largest bound (the later of equals) past it, or up to the
      // next scorer's document, whichever comes first.
      size_t chosen = pivot_len - 1;
      Score best = entries[chosen].max_score;
      DocId limit = entries[chosen].scorer->last_doc_in_current_block();
      for (size_t i = pivot_len - 1; i-- > 0;) {
        limit = std::min(limit, entries[i].scorer->last_doc_in_current_block());
        if (entries[i].max_score > best) {
          chosen = i;
          best = entries[i].max_score;
        }
      }
      DocId target = limit == DOC_SET_END ? DOC_SET_END : limit + 1;
      for (size_t i = pivot_len; i < entries.size(); ++i) {
        target = std::min(target, entries[i].doc());
      }
      entries[chosen].scorer->seek(target);
      restore_order(chosen);
      continue;
    }

    // Bring the scorers before the pivot onto it; one that lands beyond it
    // changes the order, and the pivot is chosen again.
    bool aligned = true;
    for (size_t i = *pivot; i-- > 0;) {
      if (entries[i].scorer->seek(pivot_doc) == pivot_doc) continue;
      if (entries[i].doc() == DOC_SET_END) {
        entries[i] = entries.back();
        entries.pop_back();
      }
      restore_order(i);
      aligned = false;
      break;
    }
    if (!aligned) continue;

    Score score = 0.0f;
    for (size_t i = 0; i < pivot_len; ++i) score += entries[i].scorer->score();
    if (score > threshold) threshold = callback(pivot_doc, score);

    for (size_t i = 0; i < pivot_len; ++i) entries[i].scorer->advance();
    for (size_t i = 0; i < entries.size();) {
      if (entries[i].doc() == DOC_SET_END) {
        entries[i] = entries.back();
        entries.pop_back();
      } else {
        ++i;
      }
    }
    sort_by_doc();
  }
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BLOCK_WAND_H_
