// The test host as a process: its terminate signals ask the page to save
// first, as the system's requests do in the app, and quit_app ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_folder.h"

extern char** environ;

namespace velmo::shell::test_host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The host started with its folders in a scratch folder; killed if a test
// leaves it running.
class HostProcess {
 public:
  explicit HostProcess(const velmo::testing::ScratchFolder& dir) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
      env_text.push_back(entry);
    }
    env_text.push_back("HOME=" + (dir.path() / "home").string());
    env_text.push_back("XDG_CONFIG_HOME=" + (dir.path() / "config").string());
    env_text.push_back("XDG_DATA_HOME=" + (dir.path() / "data").string());
    std::vector<char*> env;
    for (std::string& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    log_path_ = (dir.path() / "host.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string path = VELMO_TEST_HOST_PATH;
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~HostProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The first line it prints: the page's address with the token.
  std::string first_line() {
    std::string line;
    char c = 0;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  void signal(int number) { kill(pid_, number); }

  // What it wrote to standard error so far.
  std::string log() const {
    std::ifstream in(log_path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Its exit status once it ended within `limit`; none while it runs.
  std::optional<int> wait_for_exit(Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= until) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string log_path_;
  std::optional<int> status_;
};

// Invokes `command` with no arguments on the host at `page_url`
// ("http://127.0.0.1:PORT/?token=T"); answers the HTTP status, none when no
// reply came (the host ended first).
std::optional<int> invoke(const std::string& page_url, const std::string& command) {
  const std::string host_port = page_url.substr(0, page_url.find("/?"));
  const std::string token = page_url.substr(page_url.find("token=") + 6);
  httplib::Client client(host_port);
  auto reply =
      client.Post("/invoke/" + command, {{"X-Velmo-Token", token}}, "{}", "application/json");
  if (!reply) return std::nullopt;
  return reply->status;
}

TEST(HostQuitTest, ATerminateSignalNobodyAnswersEndsTheHostAfterTheFallback) {
  velmo::testing::ScratchFolder dir;
  HostProcess host(dir);
  ASSERT_TRUE(host.first_line().starts_with("http://127.0.0.1:"));
  const auto asked = Clock::now();
  host.signal(SIGTERM);
  // Still running while the page has its chance to save.
  EXPECT_FALSE(host.wait_for_exit(2s).has_value());
  EXPECT_EQ(host.wait_for_exit(30s), 0);
  EXPECT_GE(Clock::now() - asked, 4s);
}

TEST(HostQuitTest, APageThatAcknowledgesAndSavesEndsTheHostWithStatusZero) {
  for (int number : {SIGINT, SIGHUP}) {
    velmo::testing::ScratchFolder dir;
    HostProcess host(dir);
    const std::string page = host.first_line();
    ASSERT_TRUE(page.starts_with("http://127.0.0.1:"));
    host.signal(number);
    // The signal reaches the host's loop before the page's answer does.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(invoke(page, "quit_acknowledged"), 200);
    EXPECT_FALSE(host.wait_for_exit(100ms).has_value());
    invoke(page, "quit_app");
    EXPECT_EQ(host.wait_for_exit(30s), 0) << number;
  }
}

TEST(HostQuitTest, SigusrTwoEndsTheHostWithoutAsking) {
  velmo::testing::ScratchFolder dir;
  HostProcess host(dir);
  ASSERT_TRUE(host.first_line().starts_with("http://127.0.0.1:"));
  host.signal(SIGUSR2);
  EXPECT_EQ(host.wait_for_exit(30s), 0);
  // Ended at once: the quit handshake, which waits for the page, never began.
  EXPECT_EQ(host.log().find("[quit]"), std::string::npos) << host.log();
}

TEST(HostQuitTest, QuitAppAloneEndsTheHost) {
  velmo::testing::ScratchFolder dir;
  HostProcess host(dir);
  const std::string page = host.first_line();
  ASSERT_TRUE(page.starts_with("http://127.0.0.1:"));
  invoke(page, "quit_app");  // its reply may not come before the host ends
  EXPECT_EQ(host.wait_for_exit(30s), 0);
}

}  // namespace
}  // namespace velmo::shell::test_host
