#include "skelvan/collector/facet_collector.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::collector {

namespace {

using Group = FacetSegmentCollector::Group;

// The group index of an ordinal that counts towards nothing: one past the
// table (damaged ordinals) or ordinals the dictionary walk never reached.
constexpr uint32_t kNoGroup = UINT32_MAX;

constexpr Group kUngrouped{FacetSegmentCollector::kNoOrd, 0};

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

// The group of each facet ordinal, built in ordinal order: consecutive
// ordinals with the same group share one group index.
class GroupTable {
 public:
  // Gives ordinal `ord` the group `group`, and every ordinal before it not
  // given one yet no group.
  void assign(uint64_t ord, const Group& group) {
    while (group_of_ord_.size() < ord) push(kUngrouped);
    push(group);
  }

  std::vector<uint32_t> take_group_of_ord() && { return std::move(group_of_ord_); }
  std::vector<Group> take_groups() && { return std::move(groups_); }

 private:
  void push(const Group& group) {
    if (groups_.empty() || groups_.back() != group) groups_.push_back(group);
    group_of_ord_.push_back(static_cast<uint32_t>(groups_.size() - 1));
  }

  std::vector<uint32_t> group_of_ord_;  // ordinal -> group index
  std::vector<Group> groups_;           // by group index
};

}  // namespace

FacetCounts::FacetChildIterator FacetCounts::get(std::string_view facet_text) const {
  const Facet facet = facet_of_text(facet_text);
  const Map::const_iterator begin = counts_.upper_bound(facet);
  if (facet.is_root()) return {begin, counts_.end()};
  // Every descendant of /a is "a" 0 ...; the first facet past them all is
  // "a" 1, which also leaves out /ab.
  std::string past_descendants(facet.encoded_str());
  past_descendants.push_back('\1');
  return {begin, counts_.lower_bound(Facet::from_encoded(std::move(past_descendants)))};
}

std::vector<FacetCounts::Hit> FacetCounts::top_k(std::string_view facet_text, size_t k) const {
  const FacetChildIterator children = get(facet_text);
  if (k == 0) return {};
  // A heap whose top is the worst hit kept; entries come in facet order, so
  // one whose count only equals the lowest kept is a larger facet than the
  // kept ones and stays out.
  const auto better = [](const Hit& a, const Hit& b) {
    return a.count != b.count ? a.count > b.count : a.facet < b.facet;
  };
  std::vector<Hit> heap;
  heap.reserve(std::min<size_t>(k, 64));
  Map::const_iterator entry = children.begin();
  for (; entry != children.end() && heap.size() < k; ++entry) {
    heap.push_back(Hit{entry->first, entry->second});
    std::ranges::push_heap(heap, better);
  }
  uint64_t lowest = heap.empty() ? 0 : heap.front().count;
  for (; entry != children.end(); ++entry) {
    if (entry->second <= lowest) continue;
    std::ranges::pop_heap(heap, better);
    heap.back() = Hit{entry->first, entry->second};
    std::ranges::push_heap(heap, better);
    lowest = heap.front().count;
  }
  std::ranges::sort_heap(heap, better);
  return heap;
}

void FacetSegmentCollector::collect(DocId doc, Score /*score*/) {
  const columnar::RowRange rows = reader_.facet_rows(doc);
  uint32_t previous = kNoGroup;
  for (uint32_t row = rows.start; row < rows.end; ++row) {
    const uint64_t ord = reader_.facet_ord(row);
    const uint32_t group = ord < group_of_ord_.size() ? group_of_ord_[ord] : kNoGroup;
    if (group != previous && group != kNoGroup) ++counts_[group];
    previous = group;
  }
}

FacetCounts FacetSegmentCollector::harvest() && {
  FacetCounts::Map counts;
  std::vector<uint8_t> path;
  for (size_t g = 0; g < groups_.size(); ++g) {
    const Group& group = groups_[g];
    if (counts_[g] == 0 || group.representative_ord == kNoOrd) continue;
    const IoResult<bool> found = reader_.facet_from_ord(group.representative_ord, path);
    if (!found || !*found) continue;
    // The child: the path cut before the 0 byte that ends its segment
    // number depth + 1.
    size_t end = path.size();
    uint32_t separators = 0;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] != 0) continue;
      if (separators == group.prefix_depth) {
        end = i;
        break;
      }
      ++separators;
    }
    counts[Facet::from_encoded(std::string(path.begin(), path.begin() + end))] += counts_[g];
  }
  return FacetCounts(std::move(counts));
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
}

SkelvanResult<FacetSegmentCollector> FacetCollector::for_segment(
    uint32_t /*ordinal*/, const core::SegmentReader& segment) const {
  SkelvanResult<fastfield::FacetReader> reader = segment.facet_reader(field_name_);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return for_facet_reader(std::move(*reader));
}

SkelvanResult<FacetSegmentCollector> FacetCollector::for_facet_reader(
    fastfield::FacetReader reader) const {
  GroupTable table;
  if (reader.num_terms() > 0 && !facets_.empty()) {
    auto stream = reader.facet_stream();
    if (!stream) return std::unexpected(SkelvanError::io_error(std::move(stream.error())));
    // One walk for all prefixes: they are disjoint and ascending, so each
    // one's descendants follow the keys of the one before.
    bool more = stream->advance();
    for (const Facet& prefix : facets_) {
      // Keys up to the prefix itself count towards none of its children.
      while (more && as_text(stream->key()) <= prefix.encoded_str()) {
        table.assign(stream->term_ord(), kUngrouped);
        more = stream->advance();
      }
      const uint32_t depth = depth_of(prefix);
      std::string open_child;  // the child segment of the open group
      Group open{FacetSegmentCollector::kNoOrd, depth};
      for (; more; more = stream->advance()) {
        const std::optional<std::string_view> rest = below(as_text(stream->key()), prefix);
        if (!rest) break;
        const std::string_view child = rest->substr(0, rest->find('\0'));
        // Keys below one child are adjacent, so a child opens one group.
        if (open.representative_ord == FacetSegmentCollector::kNoOrd || child != open_child) {
          open.representative_ord = stream->term_ord();
          open_child.assign(child);
        }
        table.assign(stream->term_ord(), open);
      }
      if (!more) break;
    }
    if (stream->error()) return std::unexpected(SkelvanError::io_error(*stream->error()));
  }
  std::vector<Group> groups = std::move(table).take_groups();
  return FacetSegmentCollector(std::move(reader), std::move(table).take_group_of_ord(),
                               std::move(groups));
}

SkelvanResult<FacetCounts> FacetCollector::merge_fruits(
    std::vector<FacetCounts> segment_fruits) const {
  FacetCounts::Map total;
  for (const FacetCounts& fruit : segment_fruits) {
    for (const auto& [facet, count] : fruit.counts()) total[facet] += count;
  }
  return FacetCounts(std::move(total));
}

}  // namespace skelvan::collector
