// Trash: moving files and folders to the user's Trash, the only way Velmo
// lets the user delete anything. There is no permanent delete behind it.
#ifndef VELMO_PLATFORM_TRASH_H_
#define VELMO_PLATFORM_TRASH_H_

#include <expected>
#include <filesystem>
#include <string>

namespace velmo::platform {

class Trash {
 public:
  virtual ~Trash() = default;

  // Moves the file or folder at the absolute `path` to the Trash, where the
  // user can restore it. On failure nothing was removed and the text says why.
  virtual std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) = 0;
};

// The system's Trash. Stateless and safe to use from any thread.
Trash& system_trash();

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_TRASH_H_
