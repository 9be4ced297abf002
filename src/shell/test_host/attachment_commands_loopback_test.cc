// The agent-instructions and attachment commands end to end through the
// loopback test host: the app's real command table over HTTP, raw bytes
// with their file-name header included, on a generated vault opened with
// open_vault.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

#include "corpus/vault_generator.h"
#include "shell/test_host/loopback_fixture.h"
#include "testing/scratch_folder.h"
#include "vault/agents.h"
#include "vault/content_hash.h"

namespace velmo::shell::test_host {
namespace {

namespace fs = std::filesystem;

class AttachmentCommandsLoopbackTest : public LoopbackTest {
 protected:
  AttachmentCommandsLoopbackTest() {
    corpus::VaultOptions options;
    options.seed = 11;
    options.note_count = 20;
    EXPECT_TRUE(corpus::generate_vault(vault(), options).has_value());
  }

  // save_attachment as the page sends a pasted file: its bytes, and its
  // name percent-encoded in the header when it has one.
  Answer paste(const std::string& bytes, std::optional<std::string> file_name) {
    httplib::Headers headers;
    if (file_name) headers.emplace("x-velmo-filename", *file_name);
    return post("save_attachment", std::move(headers), bytes, "application/octet-stream");
  }
};

TEST_F(AttachmentCommandsLoopbackTest, WithoutAVaultJsonForBytesIsRefusedFirst) {
  const Json no_vault = {{"code", "GENERIC_ERROR"}, {"message", "Generic error: No vault open"}};
  for (std::string_view command : {"agent_instructions", "restore_agent_instructions"}) {
    Answer answer = invoke(command, Json::object());
    EXPECT_EQ(answer.status, 400) << command;
    EXPECT_EQ(answer.body, no_vault) << command;
  }
  EXPECT_EQ(invoke("find_attachment", {{"name", "a.png"}}).body, no_vault);
  EXPECT_EQ(paste("bytes", "a.png").body, no_vault);

  Answer json = invoke("save_attachment", {{"name", "a.png"}});
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(
      json.body,
      (Json{{"code", "GENERIC_ERROR"},
            {"message",
             "Generic error: save_attachment expects the file's bytes as the request body"}}));
}

TEST_F(AttachmentCommandsLoopbackTest, APastedFileIsStoredAndFoundByItsName) {
  ASSERT_NO_FATAL_FAILURE(open_vault());

  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  Answer saved = paste(png, "Scan%20Report.PDF");
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  const std::string path = saved.body.get<std::string>();
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(\.attachments/\d+\.pdf)"))) << path;
  EXPECT_EQ(velmo::testing::read_file(vault() / path), png);

  Answer unnamed = paste("", std::nullopt);
  ASSERT_EQ(unnamed.status, 200) << unnamed.body.dump();
  EXPECT_TRUE(std::regex_match(unnamed.body.get<std::string>(),
                               std::regex(R"(\.attachments/\d+(-\d+)?\.bin)")))
      << unnamed.body;

  // A percent-encoded NUL never cuts the stored name short.
  Answer nul = paste("x", "a.p%00ng");
  ASSERT_EQ(nul.status, 200) << nul.body.dump();
  EXPECT_EQ(velmo::testing::read_file(vault() / nul.body.get<std::string>()), "x");

  // Found in the hidden attachments folder, by its name in any case.
  const std::string file_name = path.substr(path.find('/') + 1);
  std::string shouted = file_name;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(invoke("find_attachment", {{"name", " /" + shouted + " "}}).body, path);
  EXPECT_EQ(invoke("find_attachment", {{"name", "../" + file_name}}).body, Json());
  EXPECT_EQ(invoke("find_attachment", {{"name", "missing.png"}}).body, Json());
}

TEST_F(AttachmentCommandsLoopbackTest, AgentInstructionsAreReadAndRestoredNeverReplaced) {
  ASSERT_NO_FATAL_FAILURE(open_vault());
  const Json builtin = {{"content", vault::builtin_agents_md()},
                        {"hash", vault::content_hash(vault::builtin_agents_md())}};
  // Opening the vault seeded it.
  EXPECT_EQ(invoke("agent_instructions", Json::object()).body, builtin);

  fs::remove(vault() / "AGENTS.md");
  EXPECT_EQ(invoke("agent_instructions", Json::object()).body, Json());
  EXPECT_EQ(invoke("restore_agent_instructions", Json::object()).body, builtin);

  const std::string edited = "# Rules\nFile nothing.\n";
  home_.write("vault/AGENTS.md", edited);
  const Json kept = {{"content", edited}, {"hash", vault::content_hash(edited)}};
  EXPECT_EQ(invoke("restore_agent_instructions", Json::object()).body, kept);
  EXPECT_EQ(velmo::testing::read_file(vault() / "AGENTS.md"), edited);
}

}  // namespace
}  // namespace velmo::shell::test_host
