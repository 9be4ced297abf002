// Opening a vault end to end through the loopback test host: the app's own
// command table over HTTP, on a generated vault, until its first commit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "corpus/vault_generator.h"
#include "shell/test_host/loopback_fixture.h"
#include "vault/note_files.h"

namespace velmo::shell::test_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kToken = LoopbackTest::kToken;
constexpr auto kPatience = LoopbackTest::kPatience;

// Every event of one stream, read on a thread of its own until `last`
// arrives or the stream ends.
class EventLog {
 public:
  EventLog(int port, std::string last) {
    thread_ = std::jthread([this, port, last = std::move(last)] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(kPatience);
      std::string buffer;
      client.Get(
          "/events?token=" + std::string(kToken), httplib::Headers{},
          [](const httplib::Response& res) { return res.status == 200; },
          [&](const char* data, size_t size) {
            buffer.append(data, size);
            if (buffer.find(": open\n\n") != std::string::npos) set_open();
            for (size_t at; (at = buffer.find("data: ")) != std::string::npos;) {
              const size_t end = buffer.find("\n\n", at);
              if (end == std::string::npos) break;
              Json event = Json::parse(buffer.substr(at + 6, end - at - 6));
              buffer.erase(0, end + 2);
              if (!add(std::move(event), last)) return false;
            }
            return true;
          });
      set_open();
      finish();
    });
  }

  // Waits until the stream is open (or could not be opened).
  void wait_open() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  // Waits for the last event or the stream's end; answers the names seen.
  std::vector<std::string> wait_done() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPatience, [&] { return done_; });
    return names_;
  }
  std::vector<Json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  void set_open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  // Keeps `event`; false once it was the last one wanted.
  bool add(Json event, const std::string& last) {
    std::lock_guard lock(mu_);
    names_.push_back(event.value("event", ""));
    events_.push_back(std::move(event));
    if (names_.back() != last) return true;
    done_ = true;
    cv_.notify_all();
    return false;
  }

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool open_ = false;
  bool done_ = false;
  std::vector<std::string> names_;
  std::vector<Json> events_;
  std::jthread thread_;
};

// The fixture of the app over HTTP; the events are read here from the
// HTTP event stream itself, as a page reads them.
using VaultOpenTest = LoopbackTest;

TEST_F(VaultOpenTest, OpenVaultAnswersTheVaultInfoAndTheFirstCommitFollows) {
  ASSERT_GT(port(), 0);
  const fs::path root = vault();
  corpus::VaultOptions options;
  options.seed = 7;
  options.note_count = 60;
  auto made = corpus::generate_vault(root, options);
  ASSERT_TRUE(made.has_value()) << made.error().message();

  EventLog log(port(), "velmo:index-committed");
  log.wait_open();
  Answer answer = invoke("open_vault", {{"path", root.string()}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const Json& info = answer.body;
  EXPECT_EQ(info["path"], fs::canonical(root).string());
  EXPECT_GT(info["noteCount"].get<uint64_t>(), 0u);
  EXPECT_TRUE(info["folders"].is_array());
  EXPECT_FALSE(info.contains("indexNotice"));

  std::vector<std::string> names = log.wait_done();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "velmo:index-committed");
  // The scan told its progress on the way, up to every note.
  const size_t notes = vault::list_note_paths(fs::canonical(root)).size();
  EXPECT_EQ(notes, made->notes);
  bool every_note = false;
  for (const Json& event : log.events()) {
    if (event["event"] != "velmo:index-progress") continue;
    const Json& progress = event["payload"];
    every_note |= progress["total"] == notes && progress["done"] == notes;
  }
  EXPECT_TRUE(every_note);
}

}  // namespace
}  // namespace velmo::shell::test_host
