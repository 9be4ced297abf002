/*
 * Drives the scheme handler without a web view, over a scratch vault holding one image and one
 * note. The tests open and close the vault by setting the root in the shared state under its
 * mutex, as the workers read it under the same one. Answers arrive on worker threads, so promises
 * carry them, or the news of the last one, back to the test thread.
 */
#include "shell/vault_file_scheme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testing/scratch_folder.h"

namespace velmo::shell {
namespace {

// A one-pixel PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89"
    "\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d"
    "\0\0\0\0IEND\xae"
    "B`\x82",
    67);

// The URL path the front end forms for an absolute file path: the whole
// path percent-encoded as one segment.
std::string url_path_of(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  // Unsigned, because a byte of 0x80 or more as a negative char would be invalid for isalnum and
  // would index kHex out of range.
  for (unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // The high four bits come first: '/' is 0x2F, so it becomes "%2F", and the path's own
      // slashes do not split the segment.
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

class VaultFileSchemeTest : public ::testing::Test {
 protected:
  VaultFileSchemeTest() {
    image_ = vault_.write("Inbox/pasted.png", kPng);
    vault_.write("Inbox/note.md", "# A note\n");
  }

  void open_vault() {
    std::lock_guard lock(state_.vault_mu);
    state_.vault_root = vault_.path();
  }
  void close_vault() {
    std::lock_guard lock(state_.vault_mu);
    state_.vault_root.reset();
  }

  // Turns the asynchronous handler into a blocking call: the callback fulfils a promise on this
  // stack frame, and get() returns only after that.
  platform::SchemeResponse fetch(std::string path) {
    std::promise<platform::SchemeResponse> answered;
    auto answer = answered.get_future();
    scheme_.handle(platform::SchemeRequest{"velmo-file://localhost" + path, path, "GET"},
                   [&answered](platform::SchemeResponse r) { answered.set_value(std::move(r)); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return answer.get();
  }

  testing::ScratchFolder vault_;
  std::filesystem::path image_;
  commands::AppState state_;
  // Declared last so that it is destroyed first: its workers are joined while the state and the
  // scratch folder they use still exist.
  VaultFileScheme scheme_{state_};
};

TEST_F(VaultFileSchemeTest, AnswersFromTheVaultOpenAtEachRequest) {
  platform::SchemeResponse refused = fetch(url_path_of(image_));
  EXPECT_EQ(refused.status, 403);  // no vault open
  EXPECT_EQ(refused.body, "");

  open_vault();
  platform::SchemeResponse image = fetch(url_path_of(image_));
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, kPng);
  EXPECT_EQ(image.headers, (platform::Headers{{"Access-Control-Allow-Origin", "*"},
                                              {"Content-Type", "image/png"}}));
  // The note exists but is no image, hence 403; a missing image inside the vault gives 404.
  EXPECT_EQ(fetch(url_path_of(vault_.path() / "Inbox/note.md")).status, 403);
  EXPECT_EQ(fetch(url_path_of(vault_.path() / "Inbox/gone.png")).status, 404);
  EXPECT_EQ(fetch("").status, 403);  // an empty path is the root folder

  close_vault();
  EXPECT_EQ(fetch(url_path_of(image_)).status, 403);
}

TEST_F(VaultFileSchemeTest, ManyRequestsAtOnceShareTheFewWorkers) {
  open_vault();
  constexpr int kRequests = 200;
  std::mutex mu;  // guards the two below
  std::set<std::thread::id> threads;
  int answered_ok = 0;
  std::promise<void> all_answered;
  for (int i = 0; i < kRequests; ++i) {
    const std::string path = url_path_of(image_);
    scheme_.handle(platform::SchemeRequest{"velmo-file://localhost" + path, path, "GET"},
                   [&](platform::SchemeResponse r) {
                     std::lock_guard lock(mu);
                     threads.insert(std::this_thread::get_id());
                     answered_ok += r.status == 200 && r.body == kPng;
                     // The count reaches kRequests once, under the lock, so the promise is set
                     // once; a wrong answer leaves it unset and the wait below times out.
                     if (answered_ok == kRequests) all_answered.set_value();
                   });
  }
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);
  // The last callback fulfils the promise while still holding mu, so taking it here waits until
  // that callback has finished with the locals.
  std::lock_guard lock(mu);
  EXPECT_LE(threads.size(), VaultFileScheme::kWorkers);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace velmo::shell
