// Damaged index files: every cut, flipped or overwritten variant of a
// composite file ending with its footer opens to an error or to slices that
// lie within the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/footer.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::directory {
namespace {

using common::FileSlice;
using schema::Field;

// A composite file of five sections (one empty, one with an index of 3),
// written through the footer as the managed directory writes it.
std::vector<uint8_t> composite_with_footer() {
  auto state = std::make_shared<testing::MemoryWrite::State>();
  CompositeWrite write{
      FileWriter(std::make_unique<FooterProxy>(std::make_unique<testing::MemoryWrite>(state)))};
  EXPECT_TRUE(write.for_field(Field(0)).write_all(common::as_byte_span("terms of zero")));
  write.begin_section(Field(1), 0);
  EXPECT_TRUE(write.begin_section(Field(1), 3).write_all(common::as_byte_span("third")));
  EXPECT_TRUE(write.for_field(Field(300)).write_all(common::as_byte_span(std::string(200, 'x'))));
  EXPECT_TRUE(write.for_field(Field(7)).write_all(common::as_byte_span("last")));
  EXPECT_TRUE(std::move(write).close().has_value());
  return state->bytes;
}

// Opens the file, its footer and its sections, and reads each section whole.
void read_all(std::span<const uint8_t> bytes) {
  const FileSlice file(ownedbytes::OwnedBytes::copy_from(bytes));
  // The composite table is read both behind the footer and, as a reader
  // given a file without one would, over the whole damaged file.
  std::vector<FileSlice> bodies = {file};
  if (auto extracted = Footer::extract_footer(file)) {
    (void)extracted->first.is_compatible();
    bodies.push_back(extracted->second);
  }
  for (const FileSlice& body : bodies) {
    auto composite = CompositeFile::open(body);
    if (!composite) continue;
    for (const FileAddr addr :
         {FileAddr{Field(0), 0}, FileAddr{Field(1), 0}, FileAddr{Field(1), 3},
          FileAddr{Field(300), 0}, FileAddr{Field(7), 0}}) {
      const auto section = composite->open_read_with_idx(addr.field, addr.idx);
      if (!section) continue;
      auto content = section->read_bytes();
      ASSERT_TRUE(content.has_value()) << "a section lies within its file";
      EXPECT_LE(content->len(), body.len());
    }
  }
}

TEST(DirectoryDamageTest, DamagedCompositeFilesAreErrorsOrSlicesWithinThem) {
  const std::vector<uint8_t> good = composite_with_footer();
  skelvan::testing::DamagePlan plan;
  plan.flips = 2000;
  plan.overwrites = 1000;
  skelvan::testing::for_each_damage(good, plan, [](std::span<const uint8_t> bytes,
                                                   const std::string& what) {
    SCOPED_TRACE(what);
    read_all(bytes);
  });
}

}  // namespace
}  // namespace skelvan::directory
