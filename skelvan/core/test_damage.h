// Helpers for the damage tests: overwriting bytes of one field's section in a
// written segment's file, so that a test can check that every walk over the
// damaged bytes ends with an error rather than a shortened or wrong answer.
#ifndef SKELVAN_CORE_TEST_DAMAGE_H_
#define SKELVAN_CORE_TEST_DAMAGE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "skelvan/directory/composite_file.h"
#include "skelvan/index/segment.h"
#include "skelvan/schema/field.h"
#include "skelvan/termdict/term_info.h"

namespace skelvan::core::testing {

// Reads `segment`'s file of `kind` (under the index folder `folder`), hands
// `edit` the bytes of `field`'s section, from its first byte to the file's
// end, and writes the file back. The section is found in the file by its
// bytes, which keeps the test independent of the composite file's layout.
template <typename Edit>
void edit_field_section(const std::filesystem::path& folder, const index::Segment& segment,
                        index::SegmentFileKind kind, schema::Field field, Edit edit) {
  const std::filesystem::path path = folder / segment.meta().relative_path(kind);
  std::vector<char> file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto opened = segment.open_read(kind);
  ASSERT_TRUE(opened.has_value());
  auto composite = directory::CompositeFile::open(*opened);
  ASSERT_TRUE(composite.has_value());
  auto section = composite->open_read(field);
  ASSERT_TRUE(section.has_value());
  auto section_bytes = section->read_bytes();
  ASSERT_TRUE(section_bytes.has_value());
  const auto wanted = section_bytes->as_slice();
  const auto at = std::search(file.begin(), file.end(), wanted.begin(), wanted.end(),
                              [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  ASSERT_NE(at, file.end());
  edit(std::span<char>(at, file.end()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
}

// Overwrites the second half of the postings `info` points at, in `field`'s
// section of `segment`'s postings file, with 0xFF.
inline void damage_postings_second_half(const std::filesystem::path& folder,
                                        const index::Segment& segment, schema::Field field,
                                        const termdict::TermInfo& info) {
  edit_field_section(folder, segment, index::SegmentFileKind::kPostings, field,
                     [&](std::span<char> section) {
                       // A postings section starts with the field's token count (8 bytes).
                       const size_t start = 8 + info.postings_range.start;
                       const size_t end = 8 + info.postings_range.end;
                       ASSERT_LE(end, section.size());
                       std::fill(section.begin() + static_cast<std::ptrdiff_t>((start + end) / 2),
                                 section.begin() + static_cast<std::ptrdiff_t>(end),
                                 static_cast<char>(0xFF));
                     });
}

}  // namespace skelvan::core::testing

#endif  // SKELVAN_CORE_TEST_DAMAGE_H_
