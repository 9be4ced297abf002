/*
 * Follows AGENTS.md through its life in a scratch vault: seeded once, kept when it is the person's
 * own, restored on request, and reported when it cannot be read or written. Each fixture test
 * starts with a fresh folder holding only .velmo, and checks both the file's bytes and the seeding
 * flag from read_vault_state(). The tests on failed writes clear the root's write bits and give up
 * root's file access around the call under test.
 */
#include "vault/agents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"
#include "vault/content_hash.h"
#include "vault/vault_state.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

class AgentsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a fixture without arguments, so the default serves the plain tests; the
  // parameter exists for the derived fixture, which needs another place.
  explicit AgentsTest(testing::ScratchPlace place = testing::ScratchPlace::kBuildTree)
      : vault_(place) {
    fs::create_directory(root() / ".velmo");
  }

  const fs::path& root() const { return vault_.path(); }
  bool seeded() const { return read_vault_state(root()).agents_md_seeded; }
  std::string agents_md() const { return vault_.read("AGENTS.md"); }

  testing::ScratchFolder vault_;
};

// The fixture in a folder that a test dropping its privileges can reach.
class UnprivilegedAgentsTest : public AgentsTest {
 protected:
  UnprivilegedAgentsTest() : AgentsTest(testing::ScratchPlace::kOpenToOthers) {}
};

TEST(BuiltinAgentsMdTest, SixPartsInOrderEveryLineEnded) {
  const std::string text(builtin_agents_md());
  // An exact count, so adding or dropping a line in the built-in text fails here until the number
  // is changed with it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 48);
  EXPECT_TRUE(text.ends_with(".)\n"));
  const char* const in_order[] = {
      "# Working in this vault\n\n"
      "This is a Velmo vault: plain Markdown files that a person writes and tends.\n"
      "You are helping them grow it. Be a careful gardener, not an author.\n",
      "\n## How the vault is organised\n",
      "\n## Rules\n",
      "Never rewrite what the person wrote.",
      "Leave notes edited in the last 15 minutes alone; someone may be typing.",
      "`2026-11-14 10:15:00`",
      "They hold Velmo's own settings.",
      "\n## Adding new notes\n",
      "A summary is a new note. Never paste it into an existing one.",
      "\n## Tasks (`- [ ]`)\n",
      "Never tick, untick or delete someone else's task.",
      "\n## About this vault\n\n(",
  };
  size_t at = 0;
  for (const char* part : in_order) {
    // Each search starts at the previous match, so a part that occurs only earlier in the text is
    // not found and the order is tested along with the presence.
    const size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
}

TEST_F(AgentsTest, SeedsOnceAndNeverRecreatesWhatThePersonDeleted) {
  ensure_agents_md(root());
  EXPECT_EQ(agents_md(), builtin_agents_md());
  EXPECT_TRUE(seeded());

  fs::remove(root() / "AGENTS.md");
  // The flag set by the first call makes this one return early, which is why the file stays away.
  ensure_agents_md(root());
  EXPECT_FALSE(fs::exists(root() / "AGENTS.md"));
  auto read = read_agents_md(root());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::nullopt);

  auto restored = restore_agents_md(root());
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->content, builtin_agents_md());
  EXPECT_EQ(restored->hash, content_hash(builtin_agents_md()));
  EXPECT_EQ(agents_md(), builtin_agents_md());
  // Comparing the dumped strings tests the key order too: "content" has to come before "hash".
  EXPECT_EQ(restored->to_json().dump(),
            nlohmann::ordered_json(
                {{"content", builtin_agents_md()}, {"hash", content_hash(builtin_agents_md())}})
                .dump());
}

TEST_F(AgentsTest, ThePersonsOwnFileIsKeptByteForByte) {
  // A CRLF and a missing final newline would both show up as a difference if seeding or restoring
  // normalised the text.
  const std::string own = "# Mine\r\nno final newline";
  vault_.write("AGENTS.md", own);
  ensure_agents_md(root());
  EXPECT_EQ(agents_md(), own);
  EXPECT_TRUE(seeded());

  auto restored = restore_agents_md(root());
  ASSERT_TRUE(restored.has_value());
  // Here write_new() finds the file present, so the answer carries the person's text and its hash,
  // not the built-in one.
  EXPECT_EQ(*restored, (AgentInstructions{own, content_hash(own)}));
  EXPECT_EQ(agents_md(), own);
}

TEST_F(AgentsTest, RefusedAndUnreadableFiles) {
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, which the newline after it cannot
  // continue, so the file exists but is not valid text.
  vault_.write("AGENTS.md", "caf\xe9\n");
  auto read = read_agents_md(root());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), "IO_ERROR");
  EXPECT_THAT(read.error().message(), ::testing::EndsWith(": AGENTS.md"));

  fs::remove(root() / "AGENTS.md");
  // The link's target exists and lies inside the vault, so the refusal can only come from
  // AGENTS.md being a link.
  vault_.write("elsewhere.md", "x");
  fs::create_symlink(root() / "elsewhere.md", root() / "AGENTS.md");
  read = read_agents_md(root());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), "INVALID_PATH");
  auto restored = restore_agents_md(root());
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().code(), "INVALID_PATH");
  ensure_agents_md(root());
  EXPECT_FALSE(seeded());
  // Unchanged content shows that neither restoring nor seeding wrote through the link.
  EXPECT_EQ(vault_.read("elsewhere.md"), "x");
}

TEST_F(UnprivilegedAgentsTest, AReadOnlyRootLeavesTheFlagUnsetForTheNextOpening) {
  ::chmod(root().c_str(), 0555);
  ::testing::internal::CaptureStderr();
  {
    // Root would ignore the missing write bits, so the call runs with its file access lowered. The
    // inner scope ends that before the mode is put back.
    testing::UnprivilegedFileAccess unprivileged;
    ensure_agents_md(root());
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod(root().c_str(), 0755);
  // Mode 0555 lets the folder be entered and listed, but no file be created in it, hence error 13
  // (EACCES).
  EXPECT_EQ(diagnostics, "[vault] couldn't write AGENTS.md: Permission denied (os error 13)\n");
  EXPECT_FALSE(seeded());
  EXPECT_FALSE(fs::exists(root() / "AGENTS.md"));

  // The root is writable again and the flag was left unset, so the same call now does the seeding.
  ensure_agents_md(root());
  EXPECT_EQ(agents_md(), builtin_agents_md());
  EXPECT_TRUE(seeded());
}

TEST_F(UnprivilegedAgentsTest, RestoreReportsAFailedWrite) {
  ::chmod(root().c_str(), 0555);
  // Declared outside the inner scope to outlive it. It starts as a success, so the check for an
  // error below passes only if the call really failed.
  Result<AgentInstructions> restored = AgentInstructions{};
  {
    testing::UnprivilegedFileAccess unprivileged;
    restored = restore_agents_md(root());
  }
  ::chmod(root().c_str(), 0755);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().message(), "Permission denied: AGENTS.md");
}

}  // namespace
}  // namespace velmo::vault
