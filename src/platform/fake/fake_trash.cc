/*
 * Moves files into a folder by renaming them, unless a refusal is set, and remembers where they
 * came from. One mutex is held across the check, the rename and the list, so concurrent calls
 * cannot pick the same number.
 */
#include "platform/fake/fake_trash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmo::platform::fake {

FakeTrash::FakeTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}

std::expected<void, std::string> FakeTrash::move_to_trash(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (refusal_) return std::unexpected(*refusal_);
  // Numbered names keep two trashed files of the same name apart.
  const auto target = bin_ / (std::to_string(trashed_.size()) + "-" + path.filename().string());
  if (std::rename(path.c_str(), target.c_str()) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  // Listed only after a successful rename, so a failed move leaves the number free for the next
  // item.
  trashed_.push_back(path);
  return {};
}

void FakeTrash::refuse_with(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(text);
}

std::vector<std::filesystem::path> FakeTrash::trashed() const {
  std::lock_guard lock(mu_);
  return trashed_;
}

}  // namespace velmo::platform::fake
