// LoopbackTest: the fixture of the end-to-end tests of the test host. It
// runs the app's back end with its real command table in a scratch home,
// serves it over HTTP on 127.0.0.1 through a LoopbackServer, listens to
// every event the app emits, and at the end closes the vault and waits for
// its indexer task before the app and the folders go.
#ifndef VELMO_SHELL_TEST_HOST_LOOPBACK_FIXTURE_H_
#define VELMO_SHELL_TEST_HOST_LOOPBACK_FIXTURE_H_

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/app_state.h"
#include "shell/app.h"
#include "shell/test_host/event_stream.h"
#include "shell/test_host/loopback_desktop.h"
#include "shell/test_host/loopback_server.h"
#include "testing/scratch_folder.h"

namespace velmo::shell::test_host {

class LoopbackTest : public ::testing::Test {
 public:
  // The token every request and event stream of these tests carries.
  static constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
  // How long a test waits for an answer, an event or a commit.
  static constexpr auto kPatience = std::chrono::seconds(120);

 protected:
  using Json = nlohmann::ordered_json;

  // A command's HTTP status and its answer.
  struct Answer {
    int status = 0;
    Json body;
  };

  // Starts the app and its server; port() is -1 when the server could not
  // start. The scratch folder is the app's home; the vault folder is
  // "vault" inside it, empty until a test writes to it.
  LoopbackTest();
  // Closes the vault, waits for its indexer task to end, quits the app and
  // stops the server.
  ~LoopbackTest() override;

  int port() const { return port_; }
  const std::filesystem::path& vault() const { return vault_; }

  // Posts `body` as the request of `command`, with the token added to
  // `headers`. An unreachable server fails the test and answers status 0.
  Answer post(std::string_view command, httplib::Headers headers, const std::string& body,
              const std::string& content_type);
  // Invokes `command` with its JSON arguments.
  Answer invoke(std::string_view command, const Json& args);

  // Opens `root` (the vault folder unless told) with open_vault, expects
  // its answer to name the canonical folder, and waits for the first scan
  // to be committed. Fatal failures: call under ASSERT_NO_FATAL_FAILURE.
  void open_vault(std::optional<std::filesystem::path> root = std::nullopt);
  // Waits for the next "velmo:index-committed". Fatal failure after
  // kPatience or when the event streams close.
  void wait_for_commit();

  commands::AppState& state();
  // The open vault's indexer; null without one.
  std::shared_ptr<search::Indexer> indexer();

  // Writes `text` to `rel` inside the vault folder, creating folders.
  void write(std::string_view rel, std::string_view text) const;
  // The whole content of `rel` inside the vault folder.
  std::string read(std::string_view rel) const;

  velmo::testing::ScratchFolder home_;

 private:
  static AppContext context();

  const std::filesystem::path& trash_;  // the process's private Trash
  EventStreams streams_;
  LoopbackDesktop desktop_{streams_};
  App app_;
  LoopbackServer server_;
  std::shared_ptr<EventStreams::Subscription> events_;  // every event, from the start
  std::filesystem::path vault_;                         // home_/"vault"
  int port_ = -1;
  std::jthread main_;  // runs the app's event loop
};

}  // namespace velmo::shell::test_host

#endif  // VELMO_SHELL_TEST_HOST_LOOPBACK_FIXTURE_H_
