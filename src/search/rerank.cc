#include "search/rerank.h"

#include <algorithm>
#include <optional>
#include <string>

#include "skelvan/columnar/bytes_column.h"
#include "skelvan/columnar/column.h"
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

std::optional<std::string> first_path(const SegmentColumns& columns, uint32_t doc) {
  if (!columns.path) return std::nullopt;
  const std::vector<uint64_t> ords = columns.path->term_ords(doc);
  if (ords.empty()) return std::nullopt;
  std::string path;
  const auto found = columns.path->ord_to_str(ords.front(), path);
  if (!found || !*found) return std::nullopt;
  return path;
}

}  // namespace

float recency_factor(int64_t now, int64_t modified_at) {
  const int64_t age = now > modified_at ? now - modified_at : 0;
  return 1.0f + 1.0f / (static_cast<float>(age) / kSecondsPerDay / kRecencyDays + 1.0f);
}

float backlink_factor(uint64_t count) {
  return 1.0f + std::min(0.05f * static_cast<float>(count), 1.0f);
}

std::vector<RankedHit> rerank(const skelvan::core::Searcher& searcher,
                              std::span<const std::pair<float, skelvan::DocAddress>> hits,
                              const BacklinkCount& backlinks, int64_t now) {
  std::vector<std::optional<SegmentColumns>> columns(searcher.segment_readers().size());
  std::vector<RankedHit> ranked;
  ranked.reserve(hits.size());
  for (const auto& [score, address] : hits) {
    std::optional<SegmentColumns>& segment = columns.at(address.segment_ord);
    if (!segment) segment = open_columns(searcher.segment_reader(address.segment_ord));
    int64_t modified_at = 0;
    if (segment->modified_at) modified_at = segment->modified_at->first(address.doc_id).value_or(0);
    float links = 1.0f;
    if (const auto path = first_path(*segment, address.doc_id)) {
      links = backlink_factor(backlinks(*path));
    }
    ranked.push_back({score * recency_factor(now, modified_at) * links, address, modified_at});
  }
  std::ranges::stable_sort(
      ranked, [](const RankedHit& a, const RankedHit& b) { return a.score > b.score; });
  return ranked;
}

}  // namespace velmo::search
