/*
 * Checks the composite file format from both sides: exact bytes for what the writer produces, and
 * lookups or errors for what the reader is given. Most cases run in memory, where the test keeps a
 * share of the written bytes after the writer is consumed by close. One goes through a managed
 * directory on disk, and a death test covers the writer's precondition.
 */
#include "skelvan/directory/composite_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "skelvan/directory/managed_directory.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::directory {
namespace {

using common::FileSlice;
using schema::Field;
using testing::as_text;
using testing::MemoryWrite;

// A composite writer into memory, and where its bytes land.
struct MemoryComposite {
  // Must be declared before write, whose initializer shares this state. It stays readable after
  // write has been moved from.
  std::shared_ptr<MemoryWrite::State> state = std::make_shared<MemoryWrite::State>();
  CompositeWrite write{FileWriter(std::make_unique<MemoryWrite>(state))};
};

FileSlice slice_of(const std::string& bytes) {
  return FileSlice(ownedbytes::OwnedBytes::copy_from(bytes));
}

TEST(CompositeFileTest, AFileWithoutSectionsIsFiveBytes) {
  MemoryComposite composite;
  ASSERT_TRUE(std::move(composite.write).close().has_value());
  EXPECT_TRUE(composite.state->terminated);
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end. 80
  // is the VInt 0 for the section count, and the next four bytes give the table length 1.
  EXPECT_EQ(as_text(composite.state->bytes), std::string("\x80\x01\x00\x00\x00", 5));

  auto file = CompositeFile::open(slice_of(as_text(composite.state->bytes)));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->num_sections(), 0u);
  EXPECT_FALSE(file->open_read(Field(0)).has_value());
  EXPECT_FALSE(CompositeFile::empty().open_read(Field(0)).has_value());
}

TEST(CompositeFileTest, SectionsAndTheirTable) {
  MemoryComposite composite;
  ASSERT_TRUE(composite.write.for_field(Field(1))
                  .write_all(common::as_byte_span("0123456789"))
                  .has_value());
  // The returned writer is left unused: beginning a section is enough to give it a table entry.
  composite.write.begin_section(Field(2), 0);  // empty
  EXPECT_EQ(composite.write.written_bytes(), 10u);
  ASSERT_TRUE(std::move(composite.write).close().has_value());

  // Table of 13 bytes: VInt 2; (VInt 0, field 1, VInt 0); (VInt 10, field 2, VInt 0).
  const std::string expected = std::string("0123456789") +
                               std::string(
                                   "\x82"
                                   "\x80\x01\x00\x00\x00\x80"
                                   "\x8a\x02\x00\x00\x00\x80",
                                   13) +
                               std::string("\x0d\x00\x00\x00", 4);
  // The length 0d is 13: one byte of count plus two entries of 6 bytes, each a one-byte delta, a
  // four-byte field id and a one-byte index.
  EXPECT_EQ(as_text(composite.state->bytes), expected);

  auto file = CompositeFile::open(slice_of(expected));
  ASSERT_TRUE(file.has_value());
  auto first = file->open_read(Field(1));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(as_text(first->read_bytes()->as_slice()), "0123456789");
  auto second = file->open_read_with_idx(Field(2), 0);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->len(), 0u);
  EXPECT_FALSE(file->open_read(Field(3)).has_value());
  // Field 1 exists but only under index 0, so the lookup has to compare both parts of the address.
  EXPECT_FALSE(file->open_read_with_idx(Field(1), 1).has_value());
}

TEST(CompositeFileTest, ThroughTheManagedDirectoryTheFooterIsCutFirst) {
  testing::TempFolder folder;
  auto mmap = MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  auto dir = ManagedDirectory::wrap(mmap->box_clone());
  ASSERT_TRUE(dir.has_value());
  auto writer = dir->open_write("seg.pos");
  ASSERT_TRUE(writer.has_value());
  CompositeWrite composite(std::move(*writer));
  ASSERT_TRUE(composite.for_field(Field(0)).write_all(common::as_byte_span("alpha")).has_value());
  ASSERT_TRUE(
      composite.begin_section(Field(4), 7).write_all(common::as_byte_span("beta")).has_value());
  ASSERT_TRUE(std::move(composite).close().has_value());

  // Read back through the managed directory rather than the plain one, because open expects the
  // table length in the last four bytes it sees, and the footer would otherwise stand there.
  auto body = dir->open_read("seg.pos");
  ASSERT_TRUE(body.has_value());
  auto file = CompositeFile::open(*body);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(as_text(file->open_read(Field(0))->read_bytes()->as_slice()), "alpha");
  EXPECT_EQ(as_text(file->open_read_with_idx(Field(4), 7)->read_bytes()->as_slice()), "beta");
}

TEST(CompositeFileTest, DamagedTablesAreErrors) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;  // empty: any error will do
  };
  // In the two count cases, the first entry uses up 6 bytes after the count. With a table of 7
  // bytes nothing is left for the second delta; with 9, the delta 80 is read and just one byte of
  // the four-byte field id remains. In the last case the delta is 5 while table_start is 0, so 5 >
  // 0 fails the bound.
  const Case cases[] = {
      {"shorter than 4 bytes", std::string("\x01\x00", 2), ""},
      {"table longer than the file", std::string("\x80\x09\x00\x00\x00", 5), ""},
      // The count promises two entries; the table holds one.
      {"count beyond the entries, cut in a VInt",
       std::string("\x82\x80\x01\x00\x00\x00\x80", 7) + std::string("\x07\x00\x00\x00", 4),
       "Reach end of buffer while reading VInt"},
      {"count beyond the entries, cut in a field id",
       std::string("\x82\x80\x01\x00\x00\x00\x80\x80\x02", 9) + std::string("\x09\x00\x00\x00", 4),
       "failed to fill whole buffer"},
      // One section said to start 5 bytes in, but the table starts at 0.
      {"section past the table",
       std::string("\x81\x85\x01\x00\x00\x00\x80", 7) + std::string("\x07\x00\x00\x00", 4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = CompositeFile::open(slice_of(c.bytes));
    ASSERT_FALSE(file.has_value());
    if (!c.text.empty()) {
      EXPECT_EQ(file.error().text(), c.text);
    }
  }
}

TEST(CompositeFileDeathTest, BeginningASectionTwiceStops) {
  MemoryComposite composite;
  composite.write.for_field(Field(1));
  // The statement runs in a child process, whose error output must match the text, so the abort
  // does not end the test run.
  EXPECT_DEATH(composite.write.for_field(Field(1)), "begun twice");
}

}  // namespace
}  // namespace skelvan::directory
