#include "search/rerank.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/columnar/bytes_column.h"
#include "skelvan/columnar/column.h"
#include "skelvan/common/utf8.h"
#include "skelvan/fastfield/fast_field_readers.h"

namespace velmo::search {
namespace {

constexpr float kSecondsPerDay = 86400.0f;
constexpr float kRecencyDays = 30.0f;

// The two columns of one segment, opened on its first hit.
struct SegmentColumns {
  std::optional<skelvan::columnar::Column<int64_t>> modified_at;
  std::optional<skelvan::columnar::StrColumn> path;
};

SegmentColumns open_columns(const skelvan::core::SegmentReader& segment) {
  SegmentColumns columns;
  const skelvan::fastfield::FastFieldReaders& fast = segment.fast_fields();
  if (auto modified = fast.i64("modified_at")) columns.modified_at = std::move(*modified);
  if (auto path = fast.str("path"); path && *path) columns.path = std::move(**path);
  return columns;
}

// The first path of `doc`, in `bytes` (the caller's, reused from hit to
// hit, so that a lookup allocates nothing): none when it has none or it
// cannot be read, or is not UTF-8, as StrColumn::ord_to_str would refuse it.
std::optional<std::string_view> first_path(const SegmentColumns& columns, uint32_t doc,
                                           std::vector<uint8_t>& bytes) {
  if (!columns.path) return std::nullopt;
  const skelvan::columnar::BytesColumn& column = columns.path->bytes_column();
  const skelvan::columnar::Column<uint64_t>& ords = column.ords();
  const skelvan::columnar::RowRange rows = ords.value_rows(doc);
  if (rows.start >= rows.end) return std::nullopt;
  const auto found = column.ord_to_bytes(ords.value(rows.start), bytes);
  if (!found || !*found || !skelvan::common::is_valid_utf8(bytes)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

float recency_factor(int64_t now, int64_t modified_at) {
  const int64_t age = now > modified_at ? now - modified_at : 0;
  return 1.0f + 1.0f / (static_cast<float>(age) / kSecondsPerDay / kRecencyDays + 1.0f);
}

float backlink_factor(uint64_t count) {
  return 1.0f + std::min(0.05f * static_cast<float>(count), 1.0f);
}

struct RankedHits::Columns {
  SegmentColumns columns;
};

RankedHits::RankedHits(const skelvan::core::Searcher& searcher,
                       std::span<const std::pair<float, skelvan::DocAddress>> hits,
                       const BacklinkCount& backlinks, int64_t now)
    : searcher_(searcher), backlinks_(backlinks), columns_(searcher.segment_readers().size()) {
  partial_.reserve(hits.size());
  bool bounded = true;
  for (const auto& [score, address] : hits) {
    const Columns& segment = columns(address.segment_ord);
    int64_t modified_at = 0;
    if (segment.columns.modified_at) {
      modified_at = segment.columns.modified_at->first(address.doc_id).value_or(0);
    }
    const float partial = score * recency_factor(now, modified_at);
    // The bounds hold for scores of zero and up; anything else (a negative
    // or not-a-number score) is ranked the plain way.
    bounded = bounded && partial >= 0.0f;
    partial_.push_back({partial, address, modified_at, partial_.size()});
  }
  if (!bounded) {
    bounded_ = false;
    sorted_.reserve(partial_.size());
    for (const Partial& partial : partial_) sorted_.push_back(complete(partial));
    std::ranges::stable_sort(
        sorted_, [](const RankedHit& a, const RankedHit& b) { return a.score > b.score; });
    return;
  }
  std::ranges::stable_sort(partial_,
                           [](const Partial& a, const Partial& b) { return a.score > b.score; });
}

RankedHits::~RankedHits() = default;

const RankedHits::Columns& RankedHits::columns(uint32_t ord) {
  std::unique_ptr<Columns>& segment = columns_.at(ord);
  if (!segment) {
    segment = std::make_unique<Columns>(Columns{open_columns(searcher_.segment_reader(ord))});
  }
  return *segment;
}

RankedHit RankedHits::complete(const Partial& partial) {
  float links = 1.0f;
  if (const std::optional<std::string_view> path =
          first_path(columns(partial.address.segment_ord).columns, partial.address.doc_id, path_)) {
    links = backlink_factor(backlinks_(*path));
  }
  return {partial.score * links, partial.address, partial.modified_at};
}

std::optional<RankedHit> RankedHits::next() {
  if (!bounded_) {
    if (next_sorted_ == sorted_.size()) return std::nullopt;
    return sorted_[next_sorted_++];
  }
  // Best on top: the higher score, then the earlier collected.
  const auto below = [](const Scored& a, const Scored& b) {
    return a.hit.score != b.hit.score ? a.hit.score < b.hit.score : a.rank > b.rank;
  };
  // A hit not yet scored in full ends at most at twice its partial score
  // (the backlink factor is at most 2.0, and doubling a float is exact):
  // while that could reach the best waiting hit, score it.
  while (completed_ < partial_.size() &&
         (waiting_.empty() || !(2.0f * partial_[completed_].score < waiting_.front().hit.score))) {
    const Partial& partial = partial_[completed_++];
    waiting_.push_back({complete(partial), partial.rank});
    std::ranges::push_heap(waiting_, below);
  }
  if (waiting_.empty()) return std::nullopt;
  std::ranges::pop_heap(waiting_, below);
  const RankedHit best = waiting_.back().hit;
  waiting_.pop_back();
  return best;
}

std::vector<RankedHit> rerank(const skelvan::core::Searcher& searcher,
                              std::span<const std::pair<float, skelvan::DocAddress>> hits,
                              const BacklinkCount& backlinks, int64_t now) {
  RankedHits ranked_hits(searcher, hits, backlinks, now);
  std::vector<RankedHit> ranked;
  ranked.reserve(hits.size());
  while (std::optional<RankedHit> hit = ranked_hits.next()) ranked.push_back(*hit);
  return ranked;
}

}  // namespace velmo::search
