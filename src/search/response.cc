#include "search/response.h"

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
