// The block walk of a joined scorer: the documents of an intersection of
// unions (a notes search's required words, each a union of its fields),
// with its filters and exclusions, found a window of 4096 documents at a
// time instead of one document at a time through every joining scorer.
//
// For each window every union drains its members into its window bits and
// score slots (Union::load_window), the members of an intersection narrow
// one mask in turn (a union by AND-ing its bits, a range of a column's
// values by reading the candidates' values, another scorer by seeking the
// candidates still in the mask, the rarest listing its own documents),
// an exclusion clears the candidates its excluding set holds, and only the
// documents left are scored, each member's scores added in the order the
// intersection adds them. So the walk gives the documents and scores, to
// the last bit, of stepping through the scorer, with no virtual call per
// document per member.
//
// A union that does not lead reads only the candidates the members before
// it left, where a seek per candidate costs less than a pass over its
// documents (Union::load_candidates); `max_doc`, the segment's, tells how
// many of a member's documents a window holds.
//
// The walk takes over the scorer's members: afterwards the scorer is only
// asked for its status().
#ifndef SKELVAN_QUERY_BLOCK_JOIN_H_
#define SKELVAN_QUERY_BLOCK_JOIN_H_

#include <optional>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/query/scorer.h"
#include "skelvan/query/weight.h"

namespace skelvan::query {

// Calls `callback` with every document of `scorer` from its current one on
// and its score, in order, as for_each_scored does, and returns the
// scorer's status. None, with the scorer untouched, when the scorer is not
// an intersection holding a union (under exclusions or not): it is then
// walked best as it is.
std::optional<SkelvanResult<void>> for_each_by_windows(Scorer& scorer, DocId max_doc,
                                                       const DocScoreCallback& callback);

// As for_each_by_windows, each window's documents and scores handed to
// `callback` as one block. Walks a union alone too (perhaps under an
// exclusion), whose windows it takes whole as well. None, with the scorer
// untouched, when the scorer holds no union.
std::optional<SkelvanResult<void>> for_each_block_by_windows(Scorer& scorer, DocId max_doc,
                                                             const DocScoreBlockCallback& callback);

// As for_each_block_by_windows without scores, no member asked for one:
// the documents handed to `callback` in batches as for_each_batch gives
// them (kDocBufferLen each, the last shorter, perhaps empty).
std::optional<SkelvanResult<void>> for_each_batch_by_windows(Scorer& scorer, DocId max_doc,
                                                             const DocBatchCallback& callback);

// As for_each_above: only documents scoring strictly above the threshold
// reach `callback`, whose result is the new threshold, and the walk ends
// once the threshold reaches the scorer's score bound. A candidate whose
// first members' scores and the bounds of the others cannot pass the
// threshold is dropped before those others are read at it; a later union
// reads its strongest members first and drops a candidate once its weaker
// ones cannot lift it past the threshold. None as above.
std::optional<SkelvanResult<void>> for_each_above_by_windows(Scorer& scorer, DocId max_doc,
                                                             Score threshold,
                                                             const PruningCallback& callback);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BLOCK_JOIN_H_
