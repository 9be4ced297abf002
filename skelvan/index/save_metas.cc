#include "skelvan/index/save_metas.h"

#include <cstdint>
#include <span>
#include <string>

namespace skelvan::index {

SkelvanResult<void> save_metas(const IndexMeta& meta, const directory::Directory& dir) {
  const std::string text = index_meta_text(meta);
  if (IoResult<void> synced = dir.sync_directory(); !synced) {
    return std::unexpected(SkelvanError::io_error(std::move(synced.error())));
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (IoResult<void> written = dir.atomic_write(directory::kMetaFilepath, bytes); !written) {
    return std::unexpected(SkelvanError::io_error(std::move(written.error())));
  }
  // The rename lives in the folder: until the folder is synced, a crash may
  // bring back the old meta.json, whose segments' files garbage collection
  // deletes as soon as the commit returns.
  if (IoResult<void> synced = dir.sync_directory(); !synced) {
    return std::unexpected(SkelvanError::io_error(std::move(synced.error())));
  }
  return {};
}

}  // namespace skelvan::index
