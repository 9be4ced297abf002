// DocScoreBounds: a bound on the best score any document of one segment can
// get, worked out document by document where a weight can list its
// documents cheaply (the rare terms of a small segment), and from the
// weight's own bound for the rest.
//
// A query's scores are sums: a document's score is at most the sum of the
// bounds of the parts that hold it, and it matches only if it holds a part
// of every required group (a required term, or one of the alternatives of a
// required union). So each document gets the sum of the listed parts that
// hold it, each document that misses a listed required group is left out,
// and the parts that may hold any document add their bound to all. A
// segment none of whose documents reach the top-k floor needs no walk; a
// bound summed over each part's best alone would rarely tell, as the parts'
// best documents are seldom one.
//
// The accumulator is scratch reused from segment to segment: it keeps a
// slot for each document listed, found through a small open-addressing
// table keyed by the document, so a bound costs what its listed documents
// cost whatever the segment's size (a slot per document of a large segment
// would be cleared for each search that makes its scratch anew).
#ifndef SKELVAN_QUERY_DOC_SCORE_BOUNDS_H_
#define SKELVAN_QUERY_DOC_SCORE_BOUNDS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/common/doc_id.h"
#include "skelvan/query/scorer.h"

namespace skelvan::query {

// How a part of a query takes part in whether a document matches.
enum class DocBoundRole {
  kRequired,     // a document that misses it matches nothing
  kAlternative,  // one of a required group: a document missing all of them matches nothing
  kScoreOnly,    // adds to the scores of documents that match through other parts
};

class DocScoreBounds {
 public:
  // Starts the bound of a segment of `max_doc` documents: nothing added.
  void start(DocId max_doc);

  // Starts and ends a required group, whose parts are added as
  // kAlternative. REQUIRES: no group open (groups do not nest).
  void open_group();
  void close_group();

  // A part that may hold any document, scoring at most `bound` there;
  // kNoMatchBound when it holds none.
  void add_everywhere(Score bound, DocBoundRole role);

  // A part that holds `docs` alone (ascending or not, each at most once),
  // docs[i] scoring at most scores[i]. A document past the segment makes
  // the bound unknown (+infinity). REQUIRES: docs.size() == scores.size().
  void add_docs(std::span<const DocId> docs, std::span<const Score> scores, DocBoundRole role);

  // No document of the segment scores above this: the float sum of its
  // parts' bounds where two parts or fewer were added, else that
  // sum widened past the float roundings of the scores' own sums
  // (ScoreSumBound); kNoMatchBound when no document can match; +infinity
  // when a part could not tell. Ends the segment.
  Score finish();

 private:
  // What the bound keeps of a document a listed part holds.
  struct Slot {
    double sum = 0.0;      // the bounds of the listed parts holding it
    DocId doc = 0;         // the document
    uint32_t at = 0;       // its entry in table_
    uint32_t group = 0;    // the last group that listed it, not yet counted
    uint32_t covered = 0;  // the listed required groups counted as holding it
  };

  // The slot of `doc`, made with nothing added the first time the bound at
  // hand lists the document.
  Slot& slot_of(DocId doc);
  // Doubles the table (at least kMinTable entries) and enters every slot
  // again.
  void grow_table();
  // Counts the slot's last group if that group required it.
  void settle(Slot& slot) const;

  std::vector<Slot> slots_;         // the documents listed, in the order first listed
  std::vector<uint32_t> table_;     // a power of two of entries: a slot's index + 1, or 0
  uint32_t table_shift_ = 32;       // 32 less log2 of table_.size()
  std::vector<bool> group_listed_;  // per group id: a listed group (not everywhere)
  DocId max_doc_ = 0;               // of the segment at hand
  uint32_t open_group_ = 0;         // the group being added, 0 for none
  bool group_everywhere_ = false;   // the open group has a part holding any document
  uint32_t required_groups_ = 0;    // the listed required groups closed
  double everywhere_ = 0.0;         // the bounds of the parts holding any document
  uint32_t parts_ = 0;              // the parts added that may hold a document
  bool no_match_ = false;           // a required part holds no document
  bool unknown_ = false;            // a part's bound is NaN, or a document past the segment
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_DOC_SCORE_BOUNDS_H_
