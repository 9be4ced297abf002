// ScratchFolder: a fresh, empty folder for one test, removed afterwards.
// By default it lives under the build tree, where extended attributes work
// and no system folder rule applies.
#ifndef VELMO_TESTING_SCRATCH_FOLDER_H_
#define VELMO_TESTING_SCRATCH_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::testing {

// Where a scratch folder lies.
enum class ScratchPlace : uint8_t {
  // Under the build tree.
  kBuildTree,
  // Under a temporary folder that every user can pass through, made with
  // mode 0711: a test that drops its privileges (unprivileged.h) reaches it
  // wherever the tree is cloned, a folder of mode 0700 above it included.
  // Without such a temporary folder the test process aborts with a message:
  // such a test never passes unseen for the wrong reason.
  kOpenToOthers,
};

class ScratchFolder {
 public:
  explicit ScratchFolder(ScratchPlace place = ScratchPlace::kBuildTree);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `rel` below the folder, creating parent folders.
  std::filesystem::path write(std::string_view rel, std::string_view content) const;
  // The whole content of `rel` below the folder.
  std::string read(std::string_view rel) const;

 private:
  std::filesystem::path path_;  // absolute, canonical
};

// The whole content of the file at `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The inode number of `path` itself (a symlink is not followed); 0 when
// nothing is there. Tells a replaced file from one changed in place.
uint64_t inode_of(const std::filesystem::path& path);

}  // namespace velmo::testing

#endif  // VELMO_TESTING_SCRATCH_FOLDER_H_
