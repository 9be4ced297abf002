// DocStoreFooter: the last 28 bytes of a ".store" file.
//
//   offset  width  field
//    0      u32    doc-store version, always 1
//    4      u64    data end offset: the bytes of block data, where the skip
//                  index starts
//   12      u8     compressor id: 0 none, 1 lz4
//   13      15     reserved, written as zeros, never read
// (fixed-width integers little-endian)
#ifndef SKELVAN_STORE_DOC_STORE_FOOTER_H_
#define SKELVAN_STORE_DOC_STORE_FOOTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/store/compression.h"

namespace skelvan::store {

struct DocStoreFooter {
  static constexpr size_t kSizeInBytes = 28;
  static constexpr uint32_t kVersion = 1;

  uint64_t data_end_offset = 0;
  Compressor compressor = Compressor::kNone;

  // The 28 bytes of the footer, version 1.
  std::array<uint8_t, kSizeInBytes> serialize() const;

  // Splits `file` into everything before the footer and the footer. A file
  // under 28 bytes is an unexpected-end error "File corrupted. The file is
  // smaller than Footer::SIZE_IN_BYTES (len={})."; another version is
  // "actual doc store version: {}, expected: 1" and an unknown compressor
  // "unknown compressor id {}" (invalid data).
  static IoResult<std::pair<DocStoreFooter, common::FileSlice>> extract_footer(
      const common::FileSlice& file);
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_DOC_STORE_FOOTER_H_
