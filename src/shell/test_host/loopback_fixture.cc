/*
 * Brings up a whole app and its server for one test and takes them down again. The constructor
 * runs the app on its own thread and blocks until the port is known, so a test can post at once.
 * Commands travel as HTTP requests, while events are read straight from a subscription without a
 * window.
 */
#include "shell/test_host/loopback_fixture.h"

#include <future>
#include <mutex>
#include <utility>

#include "search/index/indexer.h"
#include "shell/command_table.h"
#include "testing/trash_home.h"

namespace velmo::shell::test_host {

namespace fs = std::filesystem;

// Members are built in declaration order: the private Trash is in place before the app, and
// events_ subscribes before the app runs, so no early event is missed.
LoopbackTest::LoopbackTest()
    : trash_(velmo::testing::use_private_trash()),
      app_(desktop_,
           runtime::PathService({home_.path().string(), (home_.path() / "config").string(),
                                 (home_.path() / "data").string()}),
           context(), command_table()),
      server_(desktop_, streams_, std::string(kToken)),
      events_(streams_.subscribe(std::nullopt)),
      vault_(home_.path() / "vault") {
  app_.set_panel_prebuild_delay(std::chrono::hours(1));
  app_.configure();
  std::promise<int> port;
  desktop_.set_on_running([&] { port.set_value(server_.start().value_or(-1)); });
  main_ = std::jthread([this] { app_.run(); });
  port_ = port.get_future().get();
}

LoopbackTest::~LoopbackTest() {
  // The indexer task ends before the app and the vault go: it may still be
  // committing into the scratch folder.
  std::shared_future<void> ended;
  // The future is taken while the vault is still open. The indexer pointer itself is released at
  // the end of this statement, so it does not keep the indexer alive.
  if (std::shared_ptr<search::Indexer> open = indexer()) ended = open->task_ended();
  invoke("close_vault", Json::object());
  if (ended.valid()) ended.wait_for(kPatience);
  // Queued rather than called directly, so tasks posted earlier run first.
  desktop_.run_on_main([this] { desktop_.quit(); });
  main_.join();
  server_.stop();
}

AppContext LoopbackTest::context() {
  auto made = make_app_context();
  EXPECT_TRUE(made.has_value());
  // A failure is recorded above; the empty context merely gives the member initializer a value.
  return std::move(made).value_or(AppContext{});
}

LoopbackTest::Answer LoopbackTest::post(std::string_view command, httplib::Headers headers,
                                        const std::string& body,
                                        const std::string& content_type) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(kPatience);
  // Headers is a multimap, so a token header passed by the caller stays beside this one.
  headers.emplace("X-Velmo-Token", std::string(kToken));
  auto res = client.Post("/invoke/" + std::string(command), headers, body, content_type);
  EXPECT_TRUE(res) << command;
  if (!res) return {};
  return {res->status, Json::parse(res->body)};
}

LoopbackTest::Answer LoopbackTest::invoke(std::string_view command, const Json& args) {
  return post(command, {}, args.dump(), "application/json");
}

void LoopbackTest::open_vault(std::optional<fs::path> root) {
  const fs::path folder = root.value_or(vault_);
  Answer opened = invoke("open_vault", {{"path", folder.string()}});
  ASSERT_EQ(opened.status, 200) << opened.body.dump();
  EXPECT_EQ(opened.body["path"], fs::canonical(folder).string());
  wait_for_commit();
}

void LoopbackTest::wait_for_commit() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    // Short waits let the deadline be checked about twice a second. Other events read here are
    // discarded, and a commit already queued counts.
    auto message = events_->next(std::chrono::milliseconds(500));
    ASSERT_TRUE(message.has_value()) << "the event streams closed";
    if (message->empty()) continue;
    if (Json::parse(*message)["event"] == "velmo:index-committed") return;
  }
  FAIL() << "no velmo:index-committed";
}

commands::AppState& LoopbackTest::state() { return app_.states().get<commands::AppState>(); }

std::shared_ptr<search::Indexer> LoopbackTest::indexer() {
  // Copied under the lock, so the caller's reference stays valid if the vault closes.
  std::lock_guard lock(state().indexer_mu);
  return state().indexer;
}

void LoopbackTest::write(std::string_view rel, std::string_view text) const {
  home_.write("vault/" + std::string(rel), text);
}

std::string LoopbackTest::read(std::string_view rel) const {
  return home_.read("vault/" + std::string(rel));
}

}  // namespace velmo::shell::test_host
