#include "skelvan/collector/facet_collector.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <compare>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/query/scoring_context.h"

namespace skelvan::collector {

namespace {

constexpr uint32_t kNoGroup = FacetGroups::kNoGroup;

// The facet written `text`. REQUIRES: a valid facet text (callers pass
// constants of their own).
Facet facet_of_text(std::string_view text) {
  std::expected<Facet, schema::FacetParseError> facet = Facet::from_text(text);
  SKELVAN_CHECK(facet.has_value(),
                fmt::format("invalid facet text: {}", facet.error().debug_string()));
  return std::move(*facet);
}

// The number of segments of `facet`; 0 for the root.
uint32_t depth_of(const Facet& facet) {
  if (facet.is_root()) return 0;
  return static_cast<uint32_t>(std::ranges::count(facet.encoded_str(), '\0')) + 1;
}

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The part of `key` below `prefix` (all of it below the root), or none when
// `key` is not a strict descendant of `prefix`.
std::optional<std::string_view> below(std::string_view key, const Facet& prefix) {
  if (prefix.is_root()) return key;
  const std::string_view p = prefix.encoded_str();
  if (key.size() <= p.size() || !key.starts_with(p) || key[p.size()] != '\0') return std::nullopt;
  return key.substr(p.size() + 1);
}

// The first `depth` + 1 segments of the encoded path `key`: the child it
// counts towards under a prefix of `depth` segments.
std::string_view child_of(std::string_view key, uint32_t depth) {
  uint32_t separators = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] != '\0') continue;
    if (separators == depth) return key.substr(0, i);
    ++separators;
  }
  return key;
}

// The grouping of `reader`'s dictionary for `prefixes`: one walk for all
// of them. They are disjoint and ascending, so each one's descendants
// follow the keys of the one before; keys below one child are adjacent, so
// each child gets one group, and the groups come in facet order.
IoResult<std::shared_ptr<const FacetGroups>> group_dictionary(const fastfield::FacetReader& reader,
                                                              const std::set<Facet>& prefixes) {
  auto groups = std::make_shared<FacetGroups>();
  if (reader.num_terms() == 0 || prefixes.empty()) return groups;
  auto stream = reader.facet_stream();
  if (!stream) return std::unexpected(std::move(stream.error()));
  // Gives `ord` the group `group`. The table grows with the ordinals the
  // stream gives, never to the count of terms a damaged file may claim;
  // ordinals past it belong to no group.
  const auto assign = [&](uint64_t ord, uint32_t group) {
    if (groups->group_of_ord.size() <= ord) groups->group_of_ord.resize(ord + 1, kNoGroup);
    groups->group_of_ord[ord] = group;
  };
  bool more = stream->advance();
  for (const Facet& prefix : prefixes) {
    // Keys up to the prefix itself count towards none of its children.
    while (more && as_text(stream->key()) <= prefix.encoded_str()) more = stream->advance();
    const uint32_t depth = depth_of(prefix);
    std::string open_child;  // the child segment of the open group
    bool open = false;       // whether a group of this prefix is open
    for (; more; more = stream->advance()) {
      const std::string_view key = as_text(stream->key());
      const std::optional<std::string_view> rest = below(key, prefix);
      if (!rest) break;
      const std::string_view child = rest->substr(0, rest->find('\0'));
      if (!open || child != open_child) {
        Facet facet = Facet::from_encoded(std::string(child_of(key, depth)));
        // Counts are merged in facet order; a dictionary out of order is
        // damaged.
        if (!groups->children.empty() && !(groups->children.back() < facet)) {
          return std::unexpected(IoError::invalid_data("facet dictionary out of order"));
        }
        open = true;
        open_child.assign(child);
        groups->children.push_back(std::move(facet));
      }
      assign(stream->term_ord(), static_cast<uint32_t>(groups->children.size() - 1));
    }
    if (!more) break;
  }
  if (stream->error()) return std::unexpected(*stream->error());
  return groups;
}

// The counts of every document of `reader`'s segment, deleted or not: what
// count_all_except starts each segment from, kept with the column.
struct FacetTotals {
  std::vector<uint64_t> counts;  // documents, by group
};

// Calls `apply` with each document below `max_doc` that `alive` does not
// mark live, in ascending order; a word at a time, since deletes are few.
template <class Apply>
void for_each_deleted(const fastfield::AliveBitSet& alive, DocId max_doc, Apply apply) {
  const common::ReadOnlyBitSet& bits = alive.bit_set();
  for (size_t i = 0; i * 64 < max_doc; ++i) {
    uint64_t deleted = ~(i < bits.num_words() ? bits.word(i) : 0);
    while (deleted != 0) {
      const auto doc = static_cast<DocId>(i * 64 + static_cast<size_t>(std::countr_zero(deleted)));
      if (doc >= max_doc) break;
      apply(doc);
      deleted &= deleted - 1;
    }
  }
}

// A counted facet of one segment, its facet still in the segment's
// grouping.
using FacetRef = std::pair<const Facet*, uint64_t>;

// A facet with its order key: the first 8 bytes of its encoded form,
// big-endian and padded with zeros, so that unequal keys order as the
// facets do. Merging the groupings of a generation's segments compares
// tens of thousands of facets of a few bytes (the tags of every segment),
// most of them equal in pairs: an integer comparison settles those that
// the key tells apart, and the lengths those of at most 8 bytes, without a
// call to compare bytes.
struct KeyedRef {
  uint64_t key;
  const Facet* facet;
};

uint64_t order_key(std::string_view encoded) {
  uint64_t key = 0;
  std::memcpy(&key, encoded.data(), std::min(encoded.size(), sizeof key));
  if constexpr (std::endian::native == std::endian::little) key = std::byteswap(key);
  return key;
}

// The order of the facets of `a` and `b` by their encoded bytes.
std::strong_ordering order_of(const KeyedRef& a, const KeyedRef& b) {
  if (a.key != b.key) return a.key <=> b.key;
  const std::string_view x = a.facet->encoded_str();
  const std::string_view y = b.facet->encoded_str();
  // Equal keys of two facets of at most 8 bytes: the shorter is the
  // other's beginning (the rest of the longer is the padding's zeros).
  if (x.size() <= 8 && y.size() <= 8) return x.size() <=> y.size();
  return x.compare(y) <=> 0;
}

}  // namespace

// The groupings of several segments merged once: every child facet of any
// of them once, in facet order, and where each segment's groups fall among
// them, so that a merge of counts adds them by index rather than by
// comparing facets.
struct FacetMerge {
  // The groupings, in segment order: held weakly, since the merge is kept
  // with the first of them; a live one is known by its control block.
  std::vector<std::weak_ptr<const FacetGroups>> groupings;
  std::vector<const Facet*> children;          // ascending, each once, in the groupings
  std::vector<std::vector<uint32_t>> indices;  // per grouping: group -> index in children
};

namespace {

// The merge of `groupings` (each's children ascending, each once): the
// children of all taken in facet order, a cursor per grouping, equal
// facets given one index.
std::shared_ptr<const FacetMerge> merge_groupings(
    std::span<const std::shared_ptr<const FacetGroups>> groupings) {
  auto merge = std::make_shared<FacetMerge>();
  std::vector<size_t> next(groupings.size(), 0);
  std::vector<std::vector<KeyedRef>> keyed(groupings.size());
  size_t total = 0;
  for (size_t g = 0; g < groupings.size(); ++g) {
    merge->groupings.emplace_back(groupings[g]);
    const std::vector<Facet>& children = groupings[g]->children;
    merge->indices.emplace_back(children.size());
    keyed[g].reserve(children.size());
    for (const Facet& child : children) {
      keyed[g].push_back({order_key(child.encoded_str()), &child});
    }
    total += children.size();
  }
  merge->children.reserve(total);
  while (true) {
    const KeyedRef* least = nullptr;
    for (size_t g = 0; g < groupings.size(); ++g) {
      if (next[g] == keyed[g].size()) continue;
      const KeyedRef& at = keyed[g][next[g]];
      if (least == nullptr || order_of(at, *least) < 0) least = &at;
    }
    if (least == nullptr) break;
    const auto index = static_cast<uint32_t>(merge->children.size());
    merge->children.push_back(least->facet);
    const KeyedRef taken = *least;
    for (size_t g = 0; g < groupings.size(); ++g) {
      if (next[g] == keyed[g].size() || order_of(keyed[g][next[g]], taken) != 0) continue;
      merge->indices[g][next[g]++] = index;
    }
  }
  return merge;
}

// The part of `entries` (in ascending facet order, each facet once,
// `facet_of` giving an entry's facet) strictly below `facet`.
template <class Entries, class FacetOf>
std::ranges::subrange<typename Entries::const_iterator> below_facet(const Entries& entries,
                                                                    const Facet& facet,
                                                                    FacetOf facet_of) {
  const auto begin = std::ranges::upper_bound(entries, facet, {}, facet_of);
  if (facet.is_root()) return {begin, entries.end()};
  // Every descendant of /a is "a" 0 ...; the first facet past them all is
  // "a" 1, which also leaves out /ab.
  std::string past_descendants(facet.encoded_str());
  past_descendants.push_back('\1');
  const Facet past = Facet::from_encoded(std::move(past_descendants));
  return {begin, std::ranges::lower_bound(begin, entries.end(), past, {}, facet_of)};
}

// The at most `k` of `children` with the highest counts, best first, among
// equal counts the smaller facets; `facet_of` gives an entry's facet,
// which is copied only when it is kept.
template <class Children, class FacetOf>
std::vector<FacetCounts::Hit> best_children(const Children& children, size_t k, FacetOf facet_of) {
  if (k == 0) return {};
  // A heap whose top is the worst hit kept; entries come in facet order, so
  // one whose count only equals the lowest kept is a larger facet than the
  // kept ones and stays out.
  const auto better = [](const FacetRef& a, const FacetRef& b) {
    return a.second != b.second ? a.second > b.second : *a.first < *b.first;
  };
  std::vector<FacetRef> heap;
  heap.reserve(std::min<size_t>(k, 64));
  auto entry = children.begin();
  for (; entry != children.end() && heap.size() < k; ++entry) {
    heap.emplace_back(&facet_of(*entry), entry->second);
    std::ranges::push_heap(heap, better);
  }
  uint64_t lowest = heap.empty() ? 0 : heap.front().second;
  for (; entry != children.end(); ++entry) {
    if (entry->second <= lowest) continue;
    std::ranges::pop_heap(heap, better);
    heap.back() = FacetRef(&facet_of(*entry), entry->second);
    std::ranges::push_heap(heap, better);
    lowest = heap.front().second;
  }
  std::ranges::sort_heap(heap, better);
  std::vector<FacetCounts::Hit> hits;
  hits.reserve(heap.size());
  for (const auto& [facet, count] : heap) hits.push_back(FacetCounts::Hit{*facet, count});
  return hits;
}

const Facet& entry_facet(const FacetCounts::Entry& entry) { return entry.first; }
const Facet& ref_facet(const FacetRef& ref) { return *ref.first; }

}  // namespace

FacetCounts FacetCounts::from_refs(std::vector<Ref> refs,
                                   std::vector<std::shared_ptr<const FacetGroups>> keep) {
  FacetCounts counts;
  counts.merged_ = std::make_shared<Merged>();
  counts.merged_->refs = std::move(refs);
  counts.merged_->keep = std::move(keep);
  return counts;
}

const std::vector<FacetCounts::Entry>& FacetCounts::counts() const {
  if (merged_ == nullptr) return entries_;
  Merged& merged = *merged_;
  std::call_once(merged.copied, [&merged] {
    merged.entries.reserve(merged.refs.size());
    for (const auto& [facet, count] : merged.refs) merged.entries.emplace_back(*facet, count);
  });
  return merged.entries;
}

FacetCounts::FacetChildIterator FacetCounts::get(std::string_view facet_text) const {
  return below_facet(counts(), facet_of_text(facet_text), entry_facet);
}

std::vector<FacetRef> FacetCounts::children_in_place(std::string_view facet_text) const {
  const Facet facet = facet_of_text(facet_text);
  std::vector<FacetRef> children;
  if (merged_ == nullptr) {
    for (const Entry& entry : below_facet(entries_, facet, entry_facet)) {
      children.emplace_back(&entry.first, entry.second);
    }
    return children;
  }
  const auto below = below_facet(merged_->refs, facet, ref_facet);
  children.assign(below.begin(), below.end());
  return children;
}

std::vector<FacetCounts::Hit> FacetCounts::top_k(std::string_view facet_text, size_t k) const {
  const Facet facet = facet_of_text(facet_text);
  if (merged_ == nullptr)
    return best_children(below_facet(entries_, facet, entry_facet), k, entry_facet);
  return best_children(below_facet(merged_->refs, facet, ref_facet), k, ref_facet);
}

std::vector<uint64_t> FacetCountBuffers::take() {
  const std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<uint64_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void FacetCountBuffers::give_back(std::vector<uint64_t> buffer) {
  const std::lock_guard lock(mutex_);
  spare_.push_back(std::move(buffer));
}

FacetSegmentCounts FacetSegmentCollector::harvest() && {
  std::vector<FacetSegmentCounts::Counted> counted;
  // The last slot counts the documents of no group.
  const size_t num_groups = groups_->children.size();
  const uint64_t* counts = counts_.data();
  const auto add = [&](size_t g) {
    if (counts[g] != 0) counted.push_back({static_cast<uint32_t>(g), counts[g]});
  };
  // A search of a few notes counts few of a vault's thousands of tags:
  // four groups at a time are passed over when none of them counted.
  size_t g = 0;
  for (; g + 4 <= num_groups; g += 4) {
    if ((counts[g] | counts[g + 1] | counts[g + 2] | counts[g + 3]) == 0) continue;
    for (size_t i = g; i < g + 4; ++i) add(i);
  }
  for (; g < num_groups; ++g) add(g);
  if (buffers_ != nullptr) {
    // Only the counted slots and that of no group hold anything.
    for (const FacetSegmentCounts::Counted& c : counted) counts_[c.group] = 0;
    counts_.back() = 0;
    buffers_->give_back(std::move(counts_));
  }
  return FacetSegmentCounts(std::move(groups_), std::move(counted));
}

FacetCounts FacetSegmentCounts::to_counts() const {
  // The groups are in facet order, so the entries come out sorted.
  std::vector<FacetCounts::Entry> entries;
  entries.reserve(counted_.size());
  for (const Counted& c : counted_) entries.emplace_back(groups_->children[c.group], c.count);
  return FacetCounts::from_sorted(std::move(entries));
}

void FacetCollector::add_facet(std::string_view facet_text) {
  Facet facet = facet_of_text(facet_text);
  for (const Facet& added : facets_) {
    SKELVAN_CHECK(!added.is_prefix_of(facet),
                  "Tried to add a facet which is a descendant of an already added facet.");
    SKELVAN_CHECK(!facet.is_prefix_of(added),
                  "Tried to add a facet which is an ancestor of an already added facet.");
  }
  facets_.insert(std::move(facet));
  // Each encoded prefix after its length, so that no two lists of prefixes
  // share a key whatever bytes their segments hold.
  prefixes_key_.clear();
  for (const Facet& prefix : facets_) {
    prefixes_key_.append(fmt::format("{}:", prefix.encoded_str().size()));
    prefixes_key_.append(prefix.encoded_str());
  }
}

// The groups of each of the first `num_docs` documents of `reader`'s column,
// as FacetSegmentCollector::for_each_group_of finds them, in the table's
// one-group form when no document has more than one.
std::shared_ptr<const FacetDocGroups> FacetCollector::group_documents(
    const fastfield::FacetReader& reader, std::shared_ptr<const FacetGroups> groups,
    uint32_t num_docs) {
  auto docs = std::make_shared<FacetDocGroups>();
  docs->num_docs = num_docs;
  docs->none = static_cast<uint32_t>(groups->children.size());
  docs->starts.reserve(size_t{num_docs} + 1);
  docs->groups.reserve(num_docs);
  // Read by a collector without a table: the reference reading of a
  // document's values.
  const FacetSegmentCollector column(reader, std::move(groups));
  bool one_group = true;
  for (DocId doc = 0; doc < num_docs; ++doc) {
    docs->starts.push_back(static_cast<uint32_t>(docs->groups.size()));
    const size_t before = docs->groups.size();
    column.for_each_group_of(doc, [&](uint32_t group) { docs->groups.push_back(group); });
    one_group = one_group && docs->groups.size() - before <= 1;
  }
  docs->starts.push_back(static_cast<uint32_t>(docs->groups.size()));
  if (!one_group) {
    docs->groups.insert(docs->groups.end(), FacetDocGroups::kPadding, docs->none);
    return docs;
  }
  std::vector<uint32_t> single(num_docs, docs->none);
  for (DocId doc = 0; doc < num_docs; ++doc) {
    if (docs->starts[doc] < docs->starts[doc + 1]) single[doc] = docs->groups[docs->starts[doc]];
  }
  docs->groups = std::move(single);
  docs->starts = {};
  return docs;
}

SkelvanResult<FacetSegmentCollector> FacetCollector::for_segment(
    uint32_t /*ordinal*/, const core::SegmentReader& segment) const {
  SkelvanResult<fastfield::FacetReader> reader = segment.facet_reader(field_name_);
  if (!reader) return std::unexpected(std::move(reader.error()));
  SkelvanResult<FacetSegmentCollector> child = for_facet_reader(std::move(*reader));
  if (!child) return child;
  // The segment's documents, whose rows its reader checked when it opened
  // the fast fields: the documents a search may collect.
  auto docs = child->reader_.derived_tables().get_or_build<FacetDocGroups>(
      prefixes_key_, [&]() -> SkelvanResult<std::shared_ptr<const FacetDocGroups>> {
        return group_documents(child->reader_, child->groups_, segment.max_doc());
      });
  if (!docs) return std::unexpected(std::move(docs.error()));
  child->docs_ = std::move(*docs);
  child->set_table();
  return child;
}

SkelvanResult<FacetSegmentCollector> FacetCollector::for_facet_reader(
    fastfield::FacetReader reader) const {
  auto groups = reader.derived_tables().get_or_build<FacetGroups>(
      prefixes_key_, [&] { return group_dictionary(reader, facets_); });
  if (!groups) return std::unexpected(SkelvanError::io_error(std::move(groups.error())));
  // A buffer an earlier segment handed back, all zeros: resized, it counts
  // from 0 as a new one would.
  FacetSegmentCollector child(std::move(reader), std::move(*groups), nullptr,
                              count_buffers_->take());
  child.buffers_ = count_buffers_;
  return child;
}

SkelvanResult<FacetCounts> FacetCollector::merge_fruits(
    std::vector<FacetSegmentCounts> segment_fruits) const {
  std::vector<std::shared_ptr<const FacetGroups>> keep;
  keep.reserve(segment_fruits.size());
  for (FacetSegmentCounts& fruit : segment_fruits) keep.push_back(std::move(fruit.groups_));
  if (keep.empty()) return FacetCounts::from_refs({}, {});
  if (keep.size() == 1) {
    // One segment's groups are its children, in facet order already.
    std::vector<FacetCounts::Ref> refs;
    refs.reserve(segment_fruits.front().counted_.size());
    for (const FacetSegmentCounts::Counted& c : segment_fruits.front().counted_) {
      refs.emplace_back(&keep.front()->children[c.group], c.count);
    }
    return FacetCounts::from_refs(std::move(refs), std::move(keep));
  }
  // The merge of these groupings, kept with the first: made once for the
  // segments of a generation, remade when another list begins with it.
  std::shared_ptr<const FacetMerge> merge;
  {
    const FacetGroups& first = *keep.front();
    const std::lock_guard lock(first.merge_mutex);
    const auto same = [&](const FacetMerge& m) {
      if (m.groupings.size() != keep.size()) return false;
      for (size_t i = 0; i < keep.size(); ++i) {
        if (m.groupings[i].owner_before(keep[i]) || keep[i].owner_before(m.groupings[i])) {
          return false;
        }
      }
      return true;
    };
    if (first.merge == nullptr || !same(*first.merge)) first.merge = merge_groupings(keep);
    merge = first.merge;
  }
  std::vector<uint64_t> totals(merge->children.size(), 0);
  for (size_t i = 0; i < segment_fruits.size(); ++i) {
    const std::vector<uint32_t>& indices = merge->indices[i];
    for (const FacetSegmentCounts::Counted& c : segment_fruits[i].counted_) {
      totals[indices[c.group]] += c.count;
    }
  }
  std::vector<FacetCounts::Ref> refs;
  for (size_t j = 0; j < totals.size(); ++j) {
    if (totals[j] != 0) refs.emplace_back(merge->children[j], totals[j]);
  }
  return FacetCounts::from_refs(std::move(refs), std::move(keep));
}

SkelvanResult<FacetCounts> FacetCollector::count_all_except(const core::Searcher& searcher,
                                                            const query::Query& excluded) const {
  SkelvanResult<std::unique_ptr<query::Weight>> weight =
      excluded.weight(query::ScoringContext::disabled_from_searcher(searcher));
  if (!weight) return std::unexpected(std::move(weight.error()));
  std::vector<FacetSegmentCounts> fruits;
  const std::span<const core::SegmentReader> segments = searcher.segment_readers();
  for (size_t ordinal = 0; ordinal < segments.size(); ++ordinal) {
    const core::SegmentReader& segment = segments[ordinal];
    SkelvanResult<FacetSegmentCollector> all = for_segment(static_cast<uint32_t>(ordinal), segment);
    if (!all) return std::unexpected(std::move(all.error()));
    auto totals = all->reader_.derived_tables().get_or_build<FacetTotals>(
        prefixes_key_, [&]() -> SkelvanResult<std::shared_ptr<const FacetTotals>> {
          FacetSegmentCollector every(all->reader_, all->groups_, all->docs_);
          for (DocId doc = 0; doc < segment.max_doc(); ++doc) every.collect(doc, 0.0f);
          return std::make_shared<const FacetTotals>(FacetTotals{std::move(every.counts_)});
        });
    if (!totals) return std::unexpected(std::move(totals.error()));
    FacetSegmentCollector child(std::move(all->reader_), std::move(all->groups_),
                                std::move(all->docs_), (*totals)->counts);
    const fastfield::AliveBitSet* alive = segment.alive_bitset();
    if (alive != nullptr) {
      for_each_deleted(*alive, segment.max_doc(), [&](DocId doc) { child.uncollect(doc); });
    }
    // A document deleted and excluded was taken out above already. Only
    // documents of the totals, each once, are taken out, so that a damaged
    // walk (a document past the segment, or one given twice) cannot take a
    // count below 0.
    std::optional<DocId> last;
    SkelvanResult<void> walked =
        (*weight)->for_each_no_score(segment, [&](std::span<const DocId> docs) {
          for (DocId doc : docs) {
            if (doc >= segment.max_doc() || (last && doc <= *last)) continue;
            last = doc;
            if (alive == nullptr || alive->is_alive(doc)) child.uncollect(doc);
          }
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
    fruits.push_back(std::move(child).harvest());
  }
  return merge_fruits(std::move(fruits));
}

}  // namespace skelvan::collector
