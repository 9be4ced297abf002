#include "search/response.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

namespace velmo::search {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json counts_json(const std::vector<FacetCount>& counts) {
  Json out = Json::array();
  for (const FacetCount& count : counts) out.push_back(count.to_json());
  return out;
}

}  // namespace

Json FacetCount::to_json() const { return Json{{"label", label}, {"count", count}}; }

Json SearchHit::to_json() const {
  Json ranges = nullptr;
  if (highlights) {
    ranges = Json::array();
    for (const auto& [start, end] : *highlights) ranges.push_back(Json::array({start, end}));
  }
  return Json{{"path", path},
              {"title", title},
              {"snippet", snippet},
              {"highlights", std::move(ranges)},
              {"folder", or_null(folder)},
              {"score", static_cast<double>(score)},
              {"modifiedAt", modified_at},
              {"summary", or_null(summary)},
              {"highlight", or_null(highlight)},
              {"line", or_null(line)},
              {"lineText", or_null(line_text)},
              {"paragraph", or_null(paragraph)}};
}

Json SearchResponse::to_json() const {
  Json list = Json::array();
  for (const SearchHit& hit : hits) list.push_back(hit.to_json());
  return Json{{"hits", std::move(list)},
              {"total", total},
              {"facets", Json{{"folders", counts_json(folders)}, {"tags", counts_json(tags)}}},
              {"warning", or_null(warning)}};
}

// The order is found by a stable radix sort of the rows' places by count,
// 11 bits of the count a pass (two passes for counts below 4 million):
// a few linear passes over small arrays, where a comparison sort of a few
// thousand tags mispredicts about half of its branches. The rows are then
// moved once each, into their places. No array grows with the counts, and
// none is as large as the rows: an allocation of fresh pages costs more
// here than the sort.
void sort_by_count(std::vector<FacetCount>& rows) {
  if (rows.size() >= UINT32_MAX) {
    std::ranges::stable_sort(
        rows, [](const FacetCount& a, const FacetCount& b) { return a.count > b.count; });
    return;
  }
  uint64_t highest = 0;
  for (const FacetCount& row : rows) highest = std::max(highest, row.count);
  // from[place]: the row that goes to `place`. Ascending by highest - count
  // is descending by count; each pass is stable, so equal counts keep their
  // order.
  constexpr int kDigitBits = 11;
  constexpr uint64_t kDigitMask = (uint64_t{1} << kDigitBits) - 1;
  std::vector<uint32_t> from(rows.size());
  std::vector<uint32_t> spare(rows.size());
  for (uint32_t place = 0; place < from.size(); ++place) from[place] = place;
  const int count_bits = static_cast<int>(std::bit_width(highest));
  for (int shift = 0; shift < count_bits; shift += kDigitBits) {
    const auto digit = [&](uint32_t row) {
      return static_cast<size_t>(((highest - rows[row].count) >> shift) & kDigitMask);
    };
    std::array<uint32_t, kDigitMask + 1> starts{};
    for (const uint32_t row : from) ++starts[digit(row)];
    uint32_t first = 0;
    for (uint32_t& start : starts) first += std::exchange(start, first);
    for (const uint32_t row : from) spare[starts[digit(row)]++] = row;
    from.swap(spare);
  }
  // Follows each cycle of the permutation, marking the places filled.
  constexpr uint32_t kFilled = UINT32_MAX;
  for (uint32_t start = 0; start < rows.size(); ++start) {
    if (from[start] == kFilled) continue;
    FacetCount first = std::move(rows[start]);
    uint32_t at = start;
    while (from[at] != start) {
      const uint32_t next = from[at];
      rows[at] = std::move(rows[next]);
      from[at] = kFilled;
      at = next;
    }
    rows[at] = std::move(first);
    from[at] = kFilled;
  }
}

std::string date_warning(std::string_view value) {
  std::string text = "Couldn\u2019t read the date \u201c";
  text += value;
  text += "\u201d. Try today, 7d or 2026-04-01.";
  return text;
}

std::optional<std::string> parent_folder(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(path.substr(0, slash));
}

}  // namespace velmo::search
