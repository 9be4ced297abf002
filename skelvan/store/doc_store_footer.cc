/*
 * Writes and reads the fixed-size record at the end of a store file. Reading cuts the record off
 * by its size, checks version and compressor id, and hands back the parsed fields with the
 * remaining slice, which still holds both the block data and the skip index.
 */
#include "skelvan/store/doc_store_footer.h"

#include <fmt/format.h>

#include "skelvan/common/little_endian.h"

namespace skelvan::store {

std::array<uint8_t, DocStoreFooter::kSizeInBytes> DocStoreFooter::serialize() const {
  // Zero-filled here, which is what sets the reserved bytes 13 to 27.
  std::array<uint8_t, kSizeInBytes> bytes{};
  common::store_le(kVersion, bytes.data());
  common::store_le(data_end_offset, bytes.data() + 4);
  bytes[12] = compressor_id(compressor);
  return bytes;
}

IoResult<std::pair<DocStoreFooter, common::FileSlice>> DocStoreFooter::extract_footer(
    const common::FileSlice& file) {
  if (file.len() < kSizeInBytes) {
    return std::unexpected(IoError::unexpected_eof(fmt::format(
        "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).", file.len())));
  }
  // For a file of 1000 bytes the body is [0, 972) and the footer [972, 1000); the length check
  // above keeps the subtraction from wrapping.
  auto [body, footer_slice] = file.split(file.len() - kSizeInBytes);
  auto bytes = footer_slice.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->len() != kSizeInBytes) {
    return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  }
  const uint8_t* p = bytes->data();
  const uint32_t version = common::load_le<uint32_t>(p);
  // Checked before the other fields, whose offsets are those of this version.
  if (version != kVersion) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("actual doc store version: {}, expected: {}", version, kVersion)));
  }
  const auto compressor = compressor_from_id(p[12]);
  if (!compressor) {
    return std::unexpected(IoError::invalid_data(fmt::format("unknown compressor id {}", p[12])));
  }
  DocStoreFooter footer{common::load_le<uint64_t>(p + 4), *compressor};
  return std::pair{footer, std::move(body)};
}

}  // namespace skelvan::store
