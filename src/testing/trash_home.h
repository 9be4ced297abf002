// A private home for the system Trash in tests: HOME and XDG_DATA_HOME point
// at a folder under the build tree, so trashed test files never reach the
// user's real Trash and stay on the file system of the scratch folders.
#ifndef VELMO_TESTING_TRASH_HOME_H_
#define VELMO_TESTING_TRASH_HOME_H_

#include <filesystem>

namespace velmo::testing {

// Sets HOME and XDG_DATA_HOME for this process on the first call and returns
// the Trash folder ($XDG_DATA_HOME/Trash) they give. The desktop libraries
// read both once, so the first call must come before any use of the Trash;
// later calls return the same folder. It is removed when the process ends.
const std::filesystem::path& use_private_trash();

}  // namespace velmo::testing

#endif  // VELMO_TESTING_TRASH_HOME_H_
