#include "testing/trash_home.h"

#include <stdlib.h>

#include "testing/scratch_folder.h"

namespace velmo::testing {

const std::filesystem::path& use_private_trash() {
  // A function-local static: built once, removed at exit with the folder.
  static const ScratchFolder home;
  static const std::filesystem::path trash = [] {
    const auto data = home.path() / "data";
    std::filesystem::create_directories(data);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    return data / "Trash";
  }();
  return trash;
}

}  // namespace velmo::testing
