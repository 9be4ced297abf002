#include "frontmatter/new_note.h"

#include <gtest/gtest.h>

#include <ctime>

#include "frontmatter/front_matter.h"
#include "frontmatter/local_time.h"

namespace velmo::frontmatter {
namespace {

constexpr std::string_view kWhen = "2026-11-14 10:15:00";

TEST(NewNoteTest, StampTable) {
  const struct {
    std::string_view text;
    std::string_view stored;
  } cases[] = {
      {"", "---\ncreated_at: 2026-11-14 10:15:00\n---\n"},
      {"hello", "---\ncreated_at: 2026-11-14 10:15:00\n---\n\nhello"},
      {"a\r\nb", "---\r\ncreated_at: 2026-11-14 10:15:00\r\n---\r\n\r\na\r\nb"},
      {"\xEF\xBB\xBFhello", "\xEF\xBB\xBF---\ncreated_at: 2026-11-14 10:15:00\n---\n\nhello"},
      // A header that already has the key at its first column is kept as is.
      {"---\ncreated_at: old\n---\nbody", "---\ncreated_at: old\n---\nbody"},
      {"---\ntitle: t\ncreated_at:\n---\nbody", "---\ntitle: t\ncreated_at:\n---\nbody"},
      // An indented created_at belongs to another key: the stamp is added last.
      {"---\nmeta:\n  created_at: x\n---\nbody",
       "---\nmeta:\n  created_at: x\ncreated_at: 2026-11-14 10:15:00\n---\nbody"},
      {"---\n---\nbody", "---\ncreated_at: 2026-11-14 10:15:00\n---\nbody"},
      {"---\na: 1\n  ---\nb", "---\na: 1\ncreated_at: 2026-11-14 10:15:00\n  ---\nb"},
      // The terminator follows the header, not the body.
      {"---\r\ntitle: x\r\n---\r\nbody",
       "---\r\ntitle: x\r\ncreated_at: 2026-11-14 10:15:00\r\n---\r\nbody"},
      {"---\ntitle: x\n---\nbody\r\n",
       "---\ntitle: x\ncreated_at: 2026-11-14 10:15:00\n---\nbody\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stamp_created_at(c.text, kWhen), c.stored) << testing::PrintToString(c.text);
  }
}

TEST(NewNoteTest, StampsTheCurrentLocalTime) {
  const std::time_t before = std::time(nullptr);
  const ParsedContent parsed = parse_content(new_note_content("# Title\n"));
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(parsed.front_matter);
  EXPECT_EQ(parsed.body, "# Title\n");
  const std::optional<int64_t> stamped = created_at_timestamp(*parsed.front_matter);
  ASSERT_TRUE(stamped);
  // A repeated local hour may map the stamp an hour earlier.
  EXPECT_GE(*stamped, before - 3600);
  EXPECT_LE(*stamped, after);
}

TEST(NewNoteTest, LineTerminator) {
  EXPECT_EQ(line_terminator("a\nb\r\n"), "\r\n");
  EXPECT_EQ(line_terminator("a\r b\n"), "\n");
  EXPECT_EQ(line_terminator(""), "\n");
}

}  // namespace
}  // namespace velmo::frontmatter
