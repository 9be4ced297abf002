/*
 * Runs both commands through the fixture's invoke and compares whole answers or failures, then
 * checks the file on disk. The cases are no vault, no file, an edited file, and a folder in the
 * file's place.
 */
#include "commands/agent_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_test_fixture.h"
#include "vault/agents.h"
#include "vault/content_hash.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class AgentCommandsTest : public CommandTestFixture {
 protected:
  // The hash is computed from the expected text, so an answer whose hash belongs to other content
  // fails the comparison.
  Json instructions(std::string_view content) {
    return Json{{"content", content}, {"hash", vault::content_hash(content)}};
  }
};

TEST_F(AgentCommandsTest, WithoutAVaultBothFail) {
  const Json no_vault = error_object("GENERIC_ERROR", "Generic error: No vault open");
  EXPECT_EQ(failure_of(invoke(agent_instructions, "agent_instructions", Json::object())), no_vault);
  EXPECT_EQ(
      failure_of(invoke(restore_agent_instructions, "restore_agent_instructions", Json::object())),
      no_vault);
}

TEST_F(AgentCommandsTest, AMissingFileIsNullUntilRestoredWithTheBuiltInText) {
  open_vault();
  // A default Json is null, the answer for a missing file, as opposed to a failure.
  EXPECT_EQ(invoke(agent_instructions, "agent_instructions", Json::object()), Json());

  const Json builtin = instructions(vault::builtin_agents_md());
  EXPECT_EQ(invoke(restore_agent_instructions, "restore_agent_instructions", Json::object()),
            builtin);
  EXPECT_EQ(scratch_.read("vault/AGENTS.md"), vault::builtin_agents_md());
  // Reading again shows that the restored text comes from the file, with the same hash as the
  // restore answered.
  EXPECT_EQ(invoke(agent_instructions, "agent_instructions", Json::object()), builtin);
}

TEST_F(AgentCommandsTest, RestoringNeverReplacesTheFileThePersonEdited) {
  open_vault();
  const std::string edited = "# My rules\n\nAsk before filing anything.\n";
  const fs::path file = scratch_.write("vault/AGENTS.md", edited);
  // Equal text alone would not reveal a file swapped for a new one with the same content; the
  // inode would change.
  const uint64_t inode = velmo::testing::inode_of(file);

  EXPECT_EQ(invoke(restore_agent_instructions, "restore_agent_instructions", Json::object()),
            instructions(edited));
  EXPECT_EQ(scratch_.read("vault/AGENTS.md"), edited);
  EXPECT_EQ(velmo::testing::inode_of(file), inode);
  EXPECT_EQ(invoke(agent_instructions, "agent_instructions", Json::object()), instructions(edited));
}

TEST_F(AgentCommandsTest, AnUnreadableFileIsAnIoErrorNamingIt) {
  open_vault();
  // A folder under that name exists but cannot be read as a file, so neither command may treat it
  // as missing.
  fs::create_directory(root_ / "AGENTS.md");  // a folder where the file should be
  const struct {
    runtime::CommandHandler handler;
    std::string_view command;
  } commands[] = {{agent_instructions, "agent_instructions"},
                  {restore_agent_instructions, "restore_agent_instructions"}};
  for (const auto& c : commands) {
    const Json failure = failure_of(invoke(c.handler, c.command, Json::object()));
    EXPECT_EQ(failure["code"], "IO_ERROR") << c.command;
    EXPECT_THAT(failure["message"].get<std::string>(), HasSubstr("AGENTS.md")) << c.command;
  }
  // The failed restore must also leave the folder in place.
  EXPECT_TRUE(fs::is_directory(root_ / "AGENTS.md"));
}

}  // namespace
}  // namespace velmo::commands
