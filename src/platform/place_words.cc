#include "platform/place_words.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace velmo::platform {
namespace {

struct PlaceWord {
  Place place;
  std::string_view word;
};

// The one table: a text that names one of these places takes its word here.
constexpr std::array<PlaceWord, 4> kPlaceWords = {{
    {Place::kFileManager, "File Manager"},
    {Place::kSystemSettings, "Settings"},
    {Place::kDock, "Taskbar"},
    {Place::kSystem, "Linux"},
}};

}  // namespace

std::string_view place_word(Place place) {
  for (const PlaceWord& entry : kPlaceWords) {
    if (entry.place == place) return entry.word;
  }
  std::fprintf(stderr, "place_word: no word for place %d\n", static_cast<int>(place));
  std::abort();
}

}  // namespace velmo::platform
