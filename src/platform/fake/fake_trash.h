// FakeTrash: a Trash for tests. It moves what it is given into a folder of
// its own, remembers what it took, and can be told to refuse.
#ifndef VELMO_PLATFORM_FAKE_FAKE_TRASH_H_
#define VELMO_PLATFORM_FAKE_FAKE_TRASH_H_

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/trash.h"

namespace velmo::platform::fake {

class FakeTrash final : public Trash {
 public:
  // Trashed items are moved into `bin`, which must exist on the same file
  // system as the items.
  explicit FakeTrash(std::filesystem::path bin);

  std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) override;

  // From now on every request fails with `text` and moves nothing;
  // none lets requests succeed again.
  void refuse_with(std::optional<std::string> text);
  // The absolute paths trashed so far, in order.
  std::vector<std::filesystem::path> trashed() const;

 private:
  const std::filesystem::path bin_;
  mutable std::mutex mu_;                 // guards the members below
  std::optional<std::string> refusal_;    // set: every request fails
  std::vector<std::filesystem::path> trashed_;  // original paths, in order
};

}  // namespace velmo::platform::fake

#endif  // VELMO_PLATFORM_FAKE_FAKE_TRASH_H_
