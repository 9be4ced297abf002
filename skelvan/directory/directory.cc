/*
 * Default behaviour for directories: opening a slice wraps the handle from the implementation's
 * get_file_handle, and the page-release hints do nothing unless overridden.
 */
#include "skelvan/directory/directory.h"

namespace skelvan::directory {

std::expected<common::FileSlice, OpenReadError> Directory::open_read(
    const std::filesystem::path& path) const {
  auto handle = get_file_handle(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return common::FileSlice(std::move(*handle));
}

void Directory::release_resident_pages(const std::filesystem::path&) const {}

void Directory::release_resident_files(std::span<const std::filesystem::path> paths) const {
  // The call is virtual, so an implementation that overrides just release_resident_pages also
  // handles batches.
  for (const std::filesystem::path& path : paths) release_resident_pages(path);
}

void Directory::release_resident_range(const std::filesystem::path&,
                                       std::span<const uint8_t>) const {}

}  // namespace skelvan::directory
