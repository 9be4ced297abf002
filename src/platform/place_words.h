// The words that name a place of the desktop in texts shown to the user.
// The texts were phrased around one desktop's own places; this table holds
// the one spelling each place has here, so every text names it the same way.
#ifndef VELMO_PLATFORM_PLACE_WORDS_H_
#define VELMO_PLATFORM_PLACE_WORDS_H_

#include <string_view>

namespace velmo::platform {

enum class Place {
  kFileManager,     // the program that shows and reveals files
  kSystemSettings,  // the system's settings program
  kDock,            // where running and pinned programs are shown
  kSystem,          // the operating system itself
};

// The word for `place` as it stands in a sentence ("Linux", "File Manager").
std::string_view place_word(Place place);

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_PLACE_WORDS_H_
