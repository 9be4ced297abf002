#include "search/response.h"

#include <algorithm>
#include <nlohmann/json.hpp>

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

// The order is found by sorting one integer key per row, which orders a few
// thousand tags several times faster than a sort that compares and moves
// the labelled rows; the rows are then moved once each, into their places.
void sort_by_count(std::vector<FacetCount>& rows) {
  constexpr uint64_t kLow = 0xFFFF'FFFF;
  const bool packable = rows.size() <= kLow && std::ranges::all_of(rows, [](const FacetCount& row) {
                          return row.count <= kLow;
                        });
  if (!packable) {
    std::ranges::stable_sort(
        rows, [](const FacetCount& a, const FacetCount& b) { return a.count > b.count; });
    return;
  }
  // The count's complement above the row's place: ascending keys are
  // descending counts, then ascending places. Each key is then cut back to
  // the place of the row that goes there.
  std::vector<uint64_t> from(rows.size());
  for (size_t place = 0; place < rows.size(); ++place) {
    from[place] = (kLow - rows[place].count) << 32 | place;
  }
  std::ranges::sort(from);
  for (uint64_t& key : from) key &= kLow;
  // Follows each cycle of the permutation, marking the places filled.
  constexpr uint64_t kFilled = ~uint64_t{0};
  for (size_t start = 0; start < rows.size(); ++start) {
    if (from[start] == kFilled) continue;
    FacetCount first = std::move(rows[start]);
    size_t at = start;
    while (from[at] != start) {
      const size_t next = static_cast<size_t>(from[at]);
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
