// FacetCollector: how many matching documents fall below each child of
// some facets, the folder and tag counts of the notes search.
//
// Facets are category paths (/Projects/Work/2024). For each requested
// prefix, a document counts once towards each direct child of the prefix
// that one of its facets lies at or below: /Projects/Work/2024 counts
// towards /Projects of the prefix "/" and towards /Projects/Work of the
// prefix /Projects. A facet equal to the prefix counts towards nothing (a
// note in the vault's root folder, whose folder facet is "/").
//
//   FacetCollector folders = FacetCollector::for_field("folder");
//   folders.add_facet("/");
//   FacetCounts counts = *search(searcher, query, folders);
//   for (const FacetCounts::Hit& hit : counts.top_k("/", 10)) ...
//
// The counts come from the segment's facet column alone, never from stored
// documents: each segment's facet dictionary is walked once, grouping its
// term ordinals by the child they count towards, and its documents' values
// once, giving each document the groups it counts towards; collecting a
// document is then an array read per group. Both depend only on the
// segment and the prefixes, so they are kept with the segment's column and
// later searches start from them.
#ifndef SKELVAN_COLLECTOR_FACET_COLLECTOR_H_
#define SKELVAN_COLLECTOR_FACET_COLLECTOR_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/collector/collector.h"
#include "skelvan/core/searcher.h"
#include "skelvan/fastfield/facet_reader.h"
#include "skelvan/query/query.h"
#include "skelvan/schema/facet.h"

namespace skelvan::collector {

using schema::Facet;

struct FacetGroups;
struct FacetMerge;

// The counts of a facet search: each counted child facet with its number
// of documents, in facet order.
class FacetCounts {
 public:
  // A counted facet with its documents.
  using Entry = std::pair<Facet, uint64_t>;
  // Counts built by hand, one entry per facet.
  using Map = std::map<Facet, uint64_t>;
  // A child facet with its count, as top_k ranks them: the higher count
  // first, then the smaller facet.
  struct Hit {
    Facet facet;
    uint64_t count;
    friend bool operator==(const Hit&, const Hit&) = default;
  };
  // The (facet, count) entries below one facet, in facet order.
  using FacetChildIterator = std::ranges::subrange<std::vector<Entry>::const_iterator>;

  FacetCounts() = default;
  explicit FacetCounts(const Map& counts) : entries_(counts.begin(), counts.end()) {}

  // Every counted facet strictly below the facet written `facet_text`, in
  // facet order: get("/a") gives /a/x and /a/y/z but neither /a nor /ab.
  // REQUIRES: a valid facet text (it begins with "/"); another stops the
  // program.
  FacetChildIterator get(std::string_view facet_text) const;

  // The at most `k` entries of get(facet_text) with the highest counts,
  // best first; among equal counts the smaller facets. Same precondition.
  // Only the facets returned are copied.
  std::vector<Hit> top_k(std::string_view facet_text, size_t k) const;

  // Every entry, in facet order, each facet once.
  const std::vector<Entry>& counts() const;

  // The entries of get(facet_text), each facet read in place rather than
  // copied: valid while these counts (or a copy of them) live. Same
  // precondition.
  std::vector<std::pair<const Facet*, uint64_t>> children_in_place(
      std::string_view facet_text) const;

 private:
  friend class FacetSegmentCounts;
  friend class FacetCollector;

  // A counted facet that stays in the grouping of a segment.
  using Ref = std::pair<const Facet*, uint64_t>;

  // The counts of a merge, their facets still in the segments' groupings:
  // a search reads the ten best of a few thousand tags, so the facets are
  // copied into entries only when all of them are asked for (get, counts),
  // once, whichever copy of the counts asks.
  struct Merged {
    std::vector<Ref> refs;                                 // ascending facet, each once
    std::vector<std::shared_ptr<const FacetGroups>> keep;  // the groupings refs point into
    std::once_flag copied;                                 // entries filled
    std::vector<Entry> entries;                            // refs with their facets copied
  };

  // REQUIRES: `entries` in ascending facet order, no facet twice.
  static FacetCounts from_sorted(std::vector<Entry> entries) {
    FacetCounts counts;
    counts.entries_ = std::move(entries);
    return counts;
  }
  // REQUIRES: `refs` in ascending facet order, no facet twice, pointing
  // into `keep`.
  static FacetCounts from_refs(std::vector<Ref> refs,
                               std::vector<std::shared_ptr<const FacetGroups>> keep);

  // Kept sorted rather than in a tree: counts are built in facet order by
  // the harvest and the merge, so a search allocates one array, not a node
  // per facet.
  std::vector<Entry> entries_;      // ascending facet, each facet once; unused with merged_
  std::shared_ptr<Merged> merged_;  // the counts of a merge; null: entries_ holds them
};

// One segment's facet dictionary grouped for a set of prefixes: the child
// facet that each term ordinal counts towards. It depends only on the
// segment's column and the prefixes, so it is built once per segment and
// kept with the column (FacetReader::derived_tables).
struct FacetGroups {
  // The group of an ordinal that counts towards no child.
  static constexpr uint32_t kNoGroup = UINT32_MAX;

  std::vector<uint32_t> group_of_ord;  // term ordinal -> group, or kNoGroup
  std::vector<Facet> children;         // the child facet of each group, ascending

  // The merge of the groupings of the last list of segments that began
  // with this one (FacetCollector::merge_fruits): the searches of one
  // generation of the index meet the same list, and share it.
  mutable std::mutex merge_mutex;                   // guards merge
  mutable std::shared_ptr<const FacetMerge> merge;  // null until a merge of several
};

// The groups each document of a segment counts towards, read from its facet
// column once and kept with it, so that collecting a document is one or a
// few array reads rather than a walk over the column's index and bit-packed
// values. Built for the documents of the segment (SegmentReader::max_doc);
// a document past them is read from the column.
struct FacetDocGroups {
  // Entries of `none` past the last document's groups in the several-group
  // form, so that the first kPadding entries from any document's start can
  // be read without a bound check (a last document without groups starts
  // at the padding).
  static constexpr uint32_t kPadding = 4;

  // Each document's groups in ascending order, each once: those of `doc`
  // are groups[starts[doc] .. starts[doc + 1]), kPadding entries of `none`
  // after them all. When no document counts towards more than one group
  // `starts` is empty and groups[doc] is the document's group, or `none`
  // when it has none.
  std::vector<uint32_t> starts;
  std::vector<uint32_t> groups;
  uint32_t num_docs = 0;  // documents covered
  // The group of a document with none in the one-group form: the slot past
  // the last group, which the collector counts and never harvests.
  uint32_t none = 0;
};

// One segment's counts: its counted groups with their documents. The
// facets stay in the segment's kept grouping until the merge, which copies
// each facet of the search once rather than once per segment.
class FacetSegmentCounts {
 public:
  // A counted group and its documents.
  struct Counted {
    uint32_t group;
    uint64_t count;
  };

  FacetSegmentCounts(std::shared_ptr<const FacetGroups> groups, std::vector<Counted> counted)
      : groups_(std::move(groups)), counted_(std::move(counted)) {}

  // The counts as facets, in facet order.
  FacetCounts to_counts() const;

 private:
  friend class FacetCollector;

  std::shared_ptr<const FacetGroups> groups_;  // the segment's grouping
  std::vector<Counted> counted_;               // ascending group, counts above 0
};

// Counting buffers that harvested segment collectors hand back, every
// count 0 again, for the next segment's collector to take instead of
// allocating and zeroing its own. Shared by the segment collectors of one
// FacetCollector, which any thread may create and harvest.
class FacetCountBuffers {
 public:
  // A buffer whose counts are all 0, of any length; empty when none is
  // spare.
  std::vector<uint64_t> take();
  // Keeps `buffer` for a later take(). REQUIRES: every count of it is 0.
  void give_back(std::vector<uint64_t> buffer);

 private:
  std::mutex mutex_;                          // guards spare_
  std::vector<std::vector<uint64_t>> spare_;  // handed back, not yet taken
};

// The per-segment part: each group's count of documents.
class FacetSegmentCollector {
 public:
  using Fruit = FacetSegmentCounts;

  // REQUIRES: `docs`, when given, was built from `reader` and `groups`.
  FacetSegmentCollector(fastfield::FacetReader reader, std::shared_ptr<const FacetGroups> groups,
                        std::shared_ptr<const FacetDocGroups> docs = nullptr)
      : FacetSegmentCollector(std::move(reader), std::move(groups), std::move(docs), {}) {}

  // Adds 1 to the group of each run of the document's facet values that
  // fall in one group (the values of a document come in facet order, so a
  // document counts once per child). The score is ignored.
  void collect(DocId doc, Score /*score*/) {
    for_each_counted(doc, [this](uint32_t group) { ++counts_[group]; });
  }
  // With the whole block inside the kept table, the block is counted by a
  // loop of the table's form: in its one-group form a document is one array
  // read and one increment.
  void collect_block(std::span<const DocId> docs, std::span<const Score> /*scores*/) {
    if (!docs.empty() && docs.back() < table_docs_) {
      uint64_t* counts = counts_.data();
      const uint32_t* groups = table_groups_;
      if (table_starts_ == nullptr) {
        for (DocId doc : docs) ++counts[groups[doc]];
        return;
      }
      // Most documents count towards a few groups, a varying number: the
      // first four entries are added without a branch (1 for each of the
      // document's own, 0 for those past them, which belong to later
      // documents or the padding), so that the loop does not mispredict on
      // each document's count.
      static_assert(FacetDocGroups::kPadding == 4);
      const uint32_t* starts = table_starts_;
      for (DocId doc : docs) {
        const uint32_t first = starts[doc];
        const uint32_t n = starts[doc + 1] - first;
        const uint32_t* own = groups + first;
        counts[own[0]] += n > 0;
        counts[own[1]] += n > 1;
        counts[own[2]] += n > 2;
        counts[own[3]] += n > 3;
        for (uint32_t i = 4; i < n; ++i) ++counts[own[i]];
      }
      return;
    }
    for (DocId doc : docs) {
      for_each_counted(doc, [this](uint32_t group) { ++counts_[group]; });
    }
  }

  // The groups counted at least once. A collector made by a
  // FacetCollector hands its counting buffer back to it, zeroed.
  FacetSegmentCounts harvest() &&;

 private:
  friend class FacetCollector;

  // Starts from `counts` fitted to the groups (a slot it adds counting 0),
  // or from 0 for each group when it is empty.
  FacetSegmentCollector(fastfield::FacetReader reader, std::shared_ptr<const FacetGroups> groups,
                        std::shared_ptr<const FacetDocGroups> docs, std::vector<uint64_t> counts)
      : reader_(std::move(reader)),
        groups_(std::move(groups)),
        docs_(std::move(docs)),
        counts_(std::move(counts)) {
    counts_.resize(groups_->children.size() + 1);
    set_table();
  }

  // The kept table's arrays, read once per document without going through
  // the shared pointer.
  void set_table() {
    if (docs_ == nullptr) return;
    table_docs_ = docs_->num_docs;
    table_starts_ = docs_->starts.empty() ? nullptr : docs_->starts.data();
    table_groups_ = docs_->groups.data();
  }

  // Takes `doc` back out of the counts: the collect of a document that was
  // counted before (FacetCollector::count_all_except).
  void uncollect(DocId doc) {
    for_each_counted(doc, [this](uint32_t group) { --counts_[group]; });
  }

  // Calls `apply` with each group `doc` counts towards, from the kept table
  // when it covers the document (the slot of "none" included in its
  // one-group form), else from the column.
  template <class Apply>
  void for_each_counted(DocId doc, Apply apply) const {
    if (doc < table_docs_) [[likely]] {
      if (table_starts_ == nullptr) {
        apply(table_groups_[doc]);
        return;
      }
      for (uint32_t i = table_starts_[doc]; i < table_starts_[doc + 1]; ++i) {
        apply(table_groups_[i]);
      }
      return;
    }
    for_each_group_of(doc, apply);
  }

  // Calls `apply` with the group of each run of `doc`'s values that fall in
  // one group. Ordinals past the table (a damaged column) belong to none.
  template <class Apply>
  void for_each_group_of(DocId doc, Apply apply) const {
    const columnar::RowRange rows = reader_.facet_rows(doc);
    const std::vector<uint32_t>& group_of_ord = groups_->group_of_ord;
    uint32_t previous = FacetGroups::kNoGroup;
    for (uint32_t row = rows.start; row < rows.end; ++row) {
      const uint64_t ord = reader_.facet_ord(row);
      const uint32_t group = ord < group_of_ord.size() ? group_of_ord[ord] : FacetGroups::kNoGroup;
      if (group != previous && group != FacetGroups::kNoGroup) apply(group);
      previous = group;
    }
  }

  fastfield::FacetReader reader_;               // the segment's facet column
  std::shared_ptr<const FacetGroups> groups_;   // the column's grouping, kept with it
  std::shared_ptr<const FacetDocGroups> docs_;  // each document's groups; null: read the column
  std::vector<uint64_t> counts_;  // documents, by group; then the uncounted slot of "none"
  uint32_t table_docs_ = 0;       // documents docs_ covers; 0 without it
  const uint32_t* table_starts_ = nullptr;  // docs_->starts, null in its one-group form
  const uint32_t* table_groups_ = nullptr;  // docs_->groups

  std::shared_ptr<FacetCountBuffers> buffers_;  // where counts_ goes back; null: nowhere
};

class FacetCollector {
 public:
  using Fruit = FacetCounts;
  using Child = FacetSegmentCollector;

  // A collector of the facet field named `field_name`, without prefixes.
  static FacetCollector for_field(std::string field_name) {
    return FacetCollector(std::move(field_name));
  }

  // Adds the prefix written `facet_text`, whose children are to be counted;
  // adding one already present changes nothing. REQUIRES: a valid facet
  // text, neither an ancestor nor a descendant of a prefix already added.
  // The program stops otherwise: "Tried to add a facet which is a
  // descendant of an already added facet." or "... an ancestor of ...".
  void add_facet(std::string_view facet_text);

  // The segment's facet column grouped for the prefixes: one walk of its
  // facet dictionary and one over its documents' values, made on the first
  // search of the segment and kept with the column. The errors of
  // SegmentReader::facet_reader and of reading the dictionary are returned.
  SkelvanResult<Child> for_segment(uint32_t ordinal, const core::SegmentReader& reader) const;
  // The same for a facet column at hand, its documents' values read from
  // the column as they are collected; a dictionary read error is returned.
  SkelvanResult<Child> for_facet_reader(fastfield::FacetReader reader) const;
  bool needs_scoring() const { return false; }
  // The counts of equal facets over all segments added up.
  SkelvanResult<Fruit> merge_fruits(std::vector<FacetSegmentCounts> segment_fruits) const;

  // The counts of every live document of `searcher` that `excluded` does
  // not match: the same as a search of a match-all query with `excluded`
  // as a must-not clause, but each segment starts from the counts of all
  // its documents (counted once and kept with the column) and takes out
  // its deleted documents and those `excluded` matches, so the work is in
  // the excluded documents rather than in all of them. The errors of
  // for_segment and of `excluded`'s weight and walk are returned.
  SkelvanResult<Fruit> count_all_except(const core::Searcher& searcher,
                                        const query::Query& excluded) const;

  const std::set<Facet>& facets() const { return facets_; }

 private:
  explicit FacetCollector(std::string field_name) : field_name_(std::move(field_name)) {}

  // The groups of each of the first `num_docs` documents of `reader`'s
  // column under `groups`, as the column gives them.
  static std::shared_ptr<const FacetDocGroups> group_documents(
      const fastfield::FacetReader& reader, std::shared_ptr<const FacetGroups> groups,
      uint32_t num_docs);

  std::string field_name_;    // the facet field
  std::set<Facet> facets_;    // the requested prefixes, no one below another
  std::string prefixes_key_;  // facets_ as the key of a column's derived tables
  // The counting buffers of this collector's segment collectors, shared
  // with its copies.
  std::shared_ptr<FacetCountBuffers> count_buffers_ = std::make_shared<FacetCountBuffers>();
};

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_FACET_COLLECTOR_H_
