// The agent-instructions and attachment commands end to end through the
// loopback test host: the app's real command table over HTTP, raw bytes
// with their file-name header included, on a generated vault opened with
// open_vault.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "corpus/vault_generator.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/test_host/loopback_server.h"
#include "testing/scratch_folder.h"
#include "testing/trash_home.h"
#include "vault/agents.h"
#include "vault/content_hash.h"

namespace velmo::shell::test_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
constexpr auto kPatience = std::chrono::seconds(60);

// A command's HTTP status and its answer.
struct Answer {
  int status = 0;
  Json body;
};

class AttachmentCommandsLoopbackTest : public ::testing::Test {
 protected:
  AttachmentCommandsLoopbackTest()
      : trash_(velmo::testing::use_private_trash()),
        app_(desktop_,
             runtime::PathService({home_.path().string(), (home_.path() / "config").string(),
                                   (home_.path() / "data").string()}),
             context(), command_table()),
        server_(desktop_, streams_, std::string(kToken)),
        events_(streams_.subscribe(std::nullopt)),
        vault_(home_.path() / "vault") {
    corpus::VaultOptions options;
    options.seed = 11;
    options.note_count = 20;
    EXPECT_TRUE(corpus::generate_vault(vault_, options).has_value());
    app_.set_panel_prebuild_delay(std::chrono::hours(1));
    app_.configure();
    std::promise<int> port;
    desktop_.set_on_running([&] { port.set_value(server_.start().value_or(-1)); });
    main_ = std::jthread([this] { app_.run(); });
    port_ = port.get_future().get();
  }

  ~AttachmentCommandsLoopbackTest() override {
    invoke("close_vault", Json::object());
    desktop_.run_on_main([this] { desktop_.quit(); });
    main_.join();
    server_.stop();
  }

  static AppContext context() {
    auto made = make_app_context();
    EXPECT_TRUE(made.has_value());
    return std::move(made).value_or(AppContext{});
  }

  Answer post(std::string_view command, httplib::Headers headers, const std::string& body,
              const std::string& content_type) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(kPatience);
    headers.emplace("X-Velmo-Token", std::string(kToken));
    auto res = client.Post("/invoke/" + std::string(command), headers, body, content_type);
    EXPECT_TRUE(res) << command;
    if (!res) return {};
    return {res->status, Json::parse(res->body)};
  }

  Answer invoke(std::string_view command, const Json& args) {
    return post(command, {}, args.dump(), "application/json");
  }

  // save_attachment as the page sends a pasted file: its bytes, and its
  // name percent-encoded in the header when it has one.
  Answer paste(const std::string& bytes, std::optional<std::string> file_name) {
    httplib::Headers headers;
    if (file_name) headers.emplace("x-velmo-filename", *file_name);
    return post("save_attachment", std::move(headers), bytes, "application/octet-stream");
  }

  // Opens the generated vault and waits for its first scan to be
  // committed, so the indexer task is idle when the test ends.
  void open_vault() {
    Answer opened = invoke("open_vault", {{"path", vault_.string()}});
    ASSERT_EQ(opened.status, 200) << opened.body.dump();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = events_->next(std::chrono::milliseconds(500));
      ASSERT_TRUE(message.has_value()) << "the event streams closed";
      if (message->empty()) continue;
      if (Json::parse(*message)["event"] == "velmo:index-committed") return;
    }
    FAIL() << "no velmo:index-committed";
  }

  velmo::testing::ScratchFolder home_;
  const fs::path& trash_;
  EventStreams streams_;
  LoopbackDesktop desktop_{streams_};
  App app_;
  LoopbackServer server_;
  std::shared_ptr<EventStreams::Subscription> events_;
  fs::path vault_;
  int port_ = -1;
  std::jthread main_;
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
  EXPECT_EQ(velmo::testing::read_file(vault_ / path), png);

  Answer unnamed = paste("", std::nullopt);
  ASSERT_EQ(unnamed.status, 200) << unnamed.body.dump();
  EXPECT_TRUE(std::regex_match(unnamed.body.get<std::string>(),
                               std::regex(R"(\.attachments/\d+(-\d+)?\.bin)")))
      << unnamed.body;

  // A percent-encoded NUL never cuts the stored name short.
  Answer nul = paste("x", "a.p%00ng");
  ASSERT_EQ(nul.status, 200) << nul.body.dump();
  EXPECT_EQ(velmo::testing::read_file(vault_ / nul.body.get<std::string>()), "x");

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

  fs::remove(vault_ / "AGENTS.md");
  EXPECT_EQ(invoke("agent_instructions", Json::object()).body, Json());
  EXPECT_EQ(invoke("restore_agent_instructions", Json::object()).body, builtin);

  const std::string edited = "# Rules\nFile nothing.\n";
  home_.write("vault/AGENTS.md", edited);
  const Json kept = {{"content", edited}, {"hash", vault::content_hash(edited)}};
  EXPECT_EQ(invoke("restore_agent_instructions", Json::object()).body, kept);
  EXPECT_EQ(velmo::testing::read_file(vault_ / "AGENTS.md"), edited);
}

}  // namespace
}  // namespace velmo::shell::test_host
