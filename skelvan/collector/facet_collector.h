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
// term ordinals by the child they count towards, and collecting a document
// is then a table lookup per facet value.
#ifndef SKELVAN_COLLECTOR_FACET_COLLECTOR_H_
#define SKELVAN_COLLECTOR_FACET_COLLECTOR_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/collector/collector.h"
#include "skelvan/fastfield/facet_reader.h"
#include "skelvan/schema/facet.h"

namespace skelvan::collector {

using schema::Facet;

// The counts of a facet search: each counted child facet with its number
// of documents, in facet order.
class FacetCounts {
 public:
  using Map = std::map<Facet, uint64_t>;
  // A child facet with its count, as top_k ranks them: the higher count
  // first, then the smaller facet.
  struct Hit {
    Facet facet;
    uint64_t count;
    friend bool operator==(const Hit&, const Hit&) = default;
  };
  // The (facet, count) entries below one facet, in facet order.
  using FacetChildIterator = std::ranges::subrange<Map::const_iterator>;

  FacetCounts() = default;
  explicit FacetCounts(Map counts) : counts_(std::move(counts)) {}

  // Every counted facet strictly below the facet written `facet_text`, in
  // facet order: get("/a") gives /a/x and /a/y/z but neither /a nor /ab.
  // REQUIRES: a valid facet text (it begins with "/"); another stops the
  // program.
  FacetChildIterator get(std::string_view facet_text) const;

  // The at most `k` entries of get(facet_text) with the highest counts,
  // best first; among equal counts the smaller facets. Same precondition.
  std::vector<Hit> top_k(std::string_view facet_text, size_t k) const;

  const Map& counts() const { return counts_; }

 private:
  Map counts_;  // child facet -> documents
};

// The per-segment part: the group of each facet ordinal and each group's
// count.
class FacetSegmentCollector {
 public:
  using Fruit = FacetCounts;

  // No group: a facet ordinal that counts towards no child.
  static constexpr uint64_t kNoOrd = UINT64_MAX;

  // The facet that a group counts towards: the first d + 1 segments of its
  // representative facet path, d being the depth of the group's prefix.
  struct Group {
    uint64_t representative_ord;  // kNoOrd for ordinals below no prefix
    uint32_t prefix_depth;        // segments of the requested prefix

    friend bool operator==(const Group&, const Group&) = default;
  };

  FacetSegmentCollector(fastfield::FacetReader reader, std::vector<uint32_t> group_of_ord,
                        std::vector<Group> groups)
      : reader_(std::move(reader)),
        group_of_ord_(std::move(group_of_ord)),
        groups_(std::move(groups)),
        counts_(groups_.size(), 0) {}

  // Adds 1 to the group of each run of the document's facet values that
  // fall in one group (the values of a document come in facet order, so a
  // document counts once per child). The score is ignored.
  void collect(DocId doc, Score score);

  // The counted groups as facets; a group whose facet path cannot be read
  // back is left out.
  FacetCounts harvest() &&;

 private:
  fastfield::FacetReader reader_;       // the segment's facet column
  std::vector<uint32_t> group_of_ord_;  // facet ordinal -> group
  std::vector<Group> groups_;           // by group index
  std::vector<uint64_t> counts_;        // documents, by group index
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
  // facet dictionary. The errors of SegmentReader::facet_reader and of
  // reading the dictionary are returned.
  SkelvanResult<Child> for_segment(uint32_t ordinal, const core::SegmentReader& reader) const;
  // The same for a facet column at hand; a dictionary read error is
  // returned.
  SkelvanResult<Child> for_facet_reader(fastfield::FacetReader reader) const;
  bool needs_scoring() const { return false; }
  // The counts of equal facets over all segments added up.
  SkelvanResult<Fruit> merge_fruits(std::vector<FacetCounts> segment_fruits) const;

  const std::set<Facet>& facets() const { return facets_; }

 private:
  explicit FacetCollector(std::string field_name) : field_name_(std::move(field_name)) {}

  std::string field_name_;  // the facet field
  std::set<Facet> facets_;  // the requested prefixes, no one below another
};

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_FACET_COLLECTOR_H_
