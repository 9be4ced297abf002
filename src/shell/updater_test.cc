/*
 * Drives an Updater through its checks, installs, moves and restarts on a small app bundle in a
 * scratch folder, with fakes for the network, the Trash and the process exit. The fixture lays out
 * version 1.2.0 and has the fake server offer a signed 1.3.0, so a test changes only the part it
 * is about. Each call of updater() builds a new Updater around the same server, Trash and exit
 * object, which lets request counts and trashed paths add up over a test. What is ready or
 * downloading lives in an UpdateState that the test passes to check(). Results are compared as
 * text, and the disk and the request counts then show what really happened.
 */
#include "shell/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "platform/fake/fake_trash.h"
#include "shell/updater_test_support.h"
#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"

namespace velmo::shell {
namespace {

namespace fs = std::filesystem;
using updater::FetchAnswer;
using updater::testing::bundle_entries;
using updater::testing::make_signing_key;
using updater::testing::make_tar_gz;
using updater::testing::sign;
using updater::testing::SigningKey;
using updater::testing::TarEntry;
using velmo::testing::ScratchFolder;
using velmo::testing::ScratchPlace;

constexpr std::string_view kEndpoint = "https://updates.test/latest.json";
constexpr std::string_view kArchiveUrl = "https://updates.test/velmo-1.3.0.tar.gz";

// The update server as the fake fetcher sees it: answers by address, counts
// requests, and can hold the archive's answer until released.
struct FakeServer {
  // Guards the maps and both flags while a check runs on another thread. The tests fill answers
  // and set hold_archive directly, without the lock, before they start the check that reads them.
  std::mutex mu;
  std::condition_variable changed;
  // The transparent comparator lets find() take a string_view without building a std::string
  // first.
  std::map<std::string, FetchAnswer, std::less<>> answers;
  std::map<std::string, int, std::less<>> requests;
  bool hold_archive = false;
  // Stays true once set, so wait_for_archive_request() marks the first held request only and
  // returns at once after that.
  bool archive_waiting = false;

  int count(std::string_view url) {
    std::lock_guard lock(mu);
    // find() instead of operator[] keeps a mere question from adding a zero entry to the map.
    auto it = requests.find(url);
    return it == requests.end() ? 0 : it->second;
  }
  int total() {
    std::lock_guard lock(mu);
    int sum = 0;
    for (const auto& [url, n] : requests) sum += n;
    return sum;
  }
  void release_archive() {
    std::lock_guard lock(mu);
    hold_archive = false;
    changed.notify_all();
  }
  // Blocks until a fetch has stopped at the held archive. The predicate is tested before sleeping,
  // so a request that came earlier is not missed. There is no time limit: hold_archive must be set
  // and a check under way.
  void wait_for_archive_request() {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return archive_waiting; });
  }
};

class FakeFetcher final : public updater::Fetcher {
 public:
  explicit FakeFetcher(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}
  std::expected<FetchAnswer, std::string> get(const std::string& url, std::size_t) override {
    std::unique_lock lock(server_->mu);
    // Counted before the hold and before the lookup, so held requests and those to unknown
    // addresses count too.
    ++server_->requests[url];
    if (url == kArchiveUrl && server_->hold_archive) {
      server_->archive_waiting = true;
      // Both kinds of waiter share one condition variable, so everyone is woken and each looks at
      // its own predicate.
      server_->changed.notify_all();
      // Waiting gives up the mutex, which lets other threads fetch, count and release while this
      // request is held.
      server_->changed.wait(lock, [&] { return !server_->hold_archive; });
    }
    auto it = server_->answers.find(url);
    // An address without an answer acts as a failed connection, which is different from an answer
    // with an error status such as 404.
    if (it == server_->answers.end()) return std::unexpected("could not connect to server");
    return it->second;
  }

 private:
  // Shared with the fixture, so answers and counts outlive the fetcher when updater() replaces the
  // Updater that owns it.
  std::shared_ptr<FakeServer> server_;
};

// Records the calls and returns, so the test process lives on to look at them.
class FakeExit final : public AppExit {
 public:
  void restart(const fs::path& binary) override { restarted = binary; }
  void exit() override { ++exits; }
  std::optional<fs::path> restarted;
  int exits = 0;
};

// Builds a manifest whose platforms object has one key, `target`. Passing a target other than the
// native one therefore gives a valid manifest with nothing for this machine. The archive address
// is the same for every version.
std::string manifest(std::string_view version, std::string_view signature,
                     std::string_view target = updater::native_target()) {
  nlohmann::json release = {{"url", kArchiveUrl}, {"signature", signature}};
  // The doubled braces around target and release make an object; with single braces the JSON
  // library would read the pair as an array of two elements.
  return nlohmann::json{{"version", version},
                        {"notes", "Faster search."},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{target, release}}}}
      .dump();
}

// Puts success and failure into one string, so a table can list either kind of outcome in the same
// column.
std::string dump(const Result<UpdateStatus>& status) {
  return status ? status->to_json().dump() : status.error().message();
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers further down, so the scratch folder, the key and the server
  // already exist here.
  UpdaterTest() {
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    fs::create_directories(scratch_.path() / "bin");
    // The modes are set explicitly because the umask trims those of newly created folders.
    fs::permissions(bundle_.parent_path(), fs::perms(0777));
    fs::permissions(bundle_, fs::perms(0777));
    scratch_.write("apps/Velmo.app/Contents/MacOS/velmo", "old binary");
    scratch_.write("apps/Velmo.app/Contents/Info.plist", updater::testing::info_plist("1.2.0"));
    serve_release("1.3.0", make_tar_gz(bundle_entries("1.3.0", "new binary")));
  }

  // The endpoint offers `version` as `archive`, signed with the test key.
  void serve_release(std::string_view version, const std::string& archive) {
    serve_release(version, archive, sign(key_, archive));
  }
  // Takes the signature separately so that a test can pair an archive with one that does not fit
  // it. Both answers are replaced together, which keeps the manifest's signature and the archive
  // in step.
  void serve_release(std::string_view version, const std::string& archive,
                     const std::string& signature) {
    server_->answers[std::string(kEndpoint)] = {200, manifest(version, signature)};
    server_->answers[std::string(kArchiveUrl)] = {200, archive};
  }

  // Destroys the Updater of the previous call, so a reference from an earlier call must not be
  // used afterwards. The "shared" applications folder does not exist until a test creates it.
  Updater& updater(std::string endpoint = std::string(kEndpoint), bool with_key = true,
                   std::optional<fs::path> executable = std::nullopt) {
    UpdaterSetup setup{
        .config = {.endpoint = std::move(endpoint),
                   .public_key = with_key ? key_.configured() : "",
                   .running_version = "1.2.0"},
        .fetcher = std::make_unique<FakeFetcher>(server_),
        .executable = executable.value_or(bundle_ / "Contents" / "MacOS" / "velmo"),
        .shared_applications = scratch_.path() / "shared",
        .trash = &trash_,
        .exit = &exit_,
    };
    updater_.emplace(std::move(setup));
    return *updater_;
  }

  std::string bundle_binary() const { return scratch_.read("apps/Velmo.app/Contents/MacOS/velmo"); }
  // What lies beside the bundle: only the bundle, whatever happened.
  std::vector<std::string> beside_bundle() const {
    // The order of a directory listing is unspecified, which does not matter here because callers
    // expect exactly one name. A leftover temporary file or folder would show up as a second one.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bundle_.parent_path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  // Declaration order matters: bundle_ and trash_ are built from scratch_, and updater_ comes last
  // so that it is destroyed before the trash_ and exit_ it points to.
  ScratchFolder scratch_{ScratchPlace::kOpenToOthers};
  fs::path bundle_ = scratch_.path() / "apps" / "Velmo.app";
  SigningKey key_ = make_signing_key();
  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
  platform::fake::FakeTrash trash_{scratch_.path() / "bin"};
  FakeExit exit_;
  UpdateState state_;
  std::optional<Updater> updater_;
};

TEST_F(UpdaterTest, AnswersWithoutAskingTheServerWhenTheStatusIsAlreadyDecided) {
  struct Case {
    std::string name{};
    std::string endpoint = std::string(kEndpoint);
    bool with_key = true;
    std::optional<std::string> ready{}, downloading{};
    std::optional<fs::path> executable{};
    std::string status{};
  };
  // Rows with two conditions set show which one wins: a missing endpoint beats a ready 1.3.0, and
  // a ready 1.3.0 beats a 1.4.0 being downloaded.
  const Case cases[] = {
      {.name = "no endpoint",
       .endpoint = "",
       .ready = "1.3.0",
       .status = R"({"state":"disabled"})"},
      {.name = "no key", .with_key = false, .status = R"({"state":"disabled"})"},
      {.name = "ready wins",
       .ready = "1.3.0",
       .downloading = "1.4.0",
       .status = R"({"state":"ready","version":"1.3.0"})"},
      {.name = "downloading",
       .downloading = "1.4.0",
       .status = R"({"state":"downloading","version":"1.4.0"})"},
      {.name = "no bundle",
       .executable = "/usr/lib/velmo/bin/velmo",
       .status = R"({"state":"blocked","reason":"readOnlyLocation"})"},
  };
  for (const Case& c : cases) {
    // A fresh state for each row, since a version marked ready would otherwise decide the rows
    // after it.
    UpdateState state;
    if (c.ready) state.set_ready(*c.ready);
    state.set_downloading(c.downloading);
    Updater& it = updater(c.endpoint, c.with_key, c.executable);
    EXPECT_EQ(dump(it.check(state)), c.status) << c.name;
  }
  // All rows share one server, so a single total covers them together.
  EXPECT_EQ(server_->total(), 0);
  EXPECT_EQ(bundle_binary(), "old binary");
}

TEST_F(UpdaterTest, TheServersAnswerDecidesBetweenUpToDateAndAFailure) {
  struct Case {
    std::string name;
    FetchAnswer manifest_answer;
    std::string status;
  };
  // Also the body of the 500 answer: with status 200 it would mean up to date, so only the status
  // can cause that failure.
  const std::string same = manifest("1.2.0", "sig");
  const Case cases[] = {
      {"no content", {204, ""}, R"({"state":"upToDate"})"},
      {"the running version", {200, same}, R"({"state":"upToDate"})"},
      {"an older version", {200, manifest("1.1.9", "sig")}, R"({"state":"upToDate"})"},
      {"server error",
       {500, same},
       "Generic error: Update failed: update endpoint did not respond with a successful status "
       "code"},
      {"no release for this machine",
       {200, manifest("1.3.0", "sig", "macos-aarch64")},
       "Generic error: Update failed: the manifest has no release for " +
           std::string(updater::native_target())},
      {"not JSON",
       {200, "<html>"},
       "Generic error: Update failed: the manifest is not a JSON object"},
  };
  for (const Case& c : cases) {
    // Only the manifest changes. The archive from the constructor stays available, so a count of
    // zero shows that the updater did not ask for it, not that it failed to get it. The
    // placeholder signature "sig" is therefore never put to the test.
    server_->answers[std::string(kEndpoint)] = c.manifest_answer;
    EXPECT_EQ(dump(updater().check(state_)), c.status) << c.name;
    EXPECT_EQ(server_->count(kArchiveUrl), 0) << c.name;
  }
  EXPECT_EQ(state_.downloading(), std::nullopt);
}

TEST_F(UpdaterTest, ANewerReleaseIsInstalledOnceAndThenReportedReadyWithoutRequests) {
  Updater& it = updater();
  EXPECT_EQ(dump(it.check(state_)), R"({"state":"ready","version":"1.3.0"})");
  EXPECT_EQ(bundle_binary(), "new binary");
  EXPECT_EQ(scratch_.read("apps/Velmo.app/Contents/Info.plist"),
            updater::testing::info_plist("1.3.0"));
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Velmo.app"});
  const int requests = server_->total();
  // One request for the manifest and one for the archive.
  EXPECT_EQ(requests, 2);
  for (int i = 0; i < 2; ++i) {
    // The state now holds 1.3.0 as ready, which ends a check before it reaches the server.
    EXPECT_EQ(dump(it.check(state_)), R"({"state":"ready","version":"1.3.0"})");
  }
  EXPECT_EQ(server_->total(), requests);
  EXPECT_EQ(state_.downloading(), std::nullopt);
}

TEST_F(UpdaterTest, ARefusedArchiveLeavesTheBundleUntouchedAndTheNextCheckFree) {
  const std::string good = make_tar_gz(bundle_entries("1.3.0", "new binary"));
  const SigningKey stranger = make_signing_key();
  // Adds one bad entry to an otherwise good bundle. The result is signed with the test key, so the
  // signature passes and the entry itself has to be the reason for the refusal.
  auto with = [](TarEntry extra) {
    auto entries = bundle_entries("1.3.0", "new binary");
    entries.push_back(std::move(extra));
    return make_tar_gz(entries);
  };
  struct Case {
    std::string name;
    std::string archive;
    std::optional<std::string> signature;  // none: signed with the test key
    std::string error;
  };
  // The first two rows fail in different ways. A signature over good + "x" has the right key id
  // but covers other bytes, while the stranger's signature fits the bytes but carries another id.
  // In the last row the archive is properly signed, yet its information file says 1.4.0 where the
  // manifest says 1.3.0.
  const Case cases[] = {
      {"bad signature", good, sign(key_, good + "x"),
       "Update failed: the signature does not match the archive"},
      {"foreign key id", good, sign(stranger, good),
       "Update failed: the signature was made with another key"},
      {"dot-dot entry",
       with({.path = "Velmo.app/../x", .content = "x"}),
       {},
       "Update failed: refused entry Velmo.app/../x"},
      {"absolute entry",
       with({.path = "/etc/x", .content = "x"}),
       {},
       "Update failed: refused entry /etc/x"},
      {"link out",
       with({.path = "Velmo.app/out", .kind = TarEntry::Kind::kSymlink, .link = "../../x"}),
       {},
       "Update failed: refused link Velmo.app/out"},
      {"contains another version",
       make_tar_gz(bundle_entries("1.4.0", "x")),
       {},
       "Update refused: it was announced as 1.3.0 but contains 1.4.0"},
  };
  // All rows use the same state_, so a download slot or ready version left behind by one refusal
  // would change the next row's answer.
  for (const Case& c : cases) {
    if (c.signature) {
      serve_release("1.3.0", c.archive, *c.signature);
    } else {
      serve_release("1.3.0", c.archive);
    }
    // The count keeps growing over the rows, so each row checks for one more than before.
    const int before = server_->count(kArchiveUrl);
    EXPECT_EQ(dump(updater().check(state_)), "Generic error: " + c.error) << c.name;
    EXPECT_EQ(server_->count(kArchiveUrl), before + 1) << c.name;  // the next check tries again
    EXPECT_EQ(state_.downloading(), std::nullopt) << c.name;
    EXPECT_EQ(state_.ready(), std::nullopt) << c.name;
    EXPECT_EQ(bundle_binary(), "old binary") << c.name;
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Velmo.app"}) << c.name;
  }
  // The absolute entry must not have been written outside the scratch folder either.
  EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST_F(UpdaterTest, AFailedDownloadFreesTheSlotForTheNextCheck) {
  // The server does answer here, with an error status, so this is not the connection failure an
  // unknown address gives.
  server_->answers[std::string(kArchiveUrl)] = {404, "not here"};
  Updater& it = updater();
  EXPECT_EQ(dump(it.check(state_)),
            "Generic error: Update failed: Download request failed with status: 404");
  EXPECT_EQ(state_.downloading(), std::nullopt);
  serve_release("1.3.0", make_tar_gz(bundle_entries("1.3.0", "new binary")));
  // The same Updater and state are used again. Had the failed attempt kept its slot, this check
  // would answer "downloading".
  EXPECT_EQ(dump(it.check(state_)), R"({"state":"ready","version":"1.3.0"})");
}

TEST_F(UpdaterTest, ConcurrentChecksInstallOnceAndSeeTheDownloadUnderWay) {
  // Set before either thread starts, so no lock is needed.
  server_->hold_archive = true;
  Updater& it = updater();
  auto first = std::async(std::launch::async, [&] { return dump(it.check(state_)); });
  auto second = std::async(std::launch::async, [&] { return dump(it.check(state_)); });
  // From here on one check is stuck inside the fetcher, with its download under way until
  // release_archive().
  server_->wait_for_archive_request();
  // Whichever check came second answers while the download is held.
  const std::string waiting = R"({"state":"downloading","version":"1.3.0"})";
  const std::string ready = R"({"state":"ready","version":"1.3.0"})";
  auto answered = [](std::future<std::string>& check) {
    // A zero wait only polls, leaving the result in the future for get().
    return check.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // The limit turns a second check that never answers into a failed test instead of an endless
  // loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answered(first) && !answered(second) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool first_answered = answered(first);
  const bool second_answered = answered(second);
  // Equal values mean that neither check answered in time or that both did; either way the roles
  // below could not be told apart.
  if (first_answered == second_answered) {
    server_->release_archive();  // lets the held check end before the futures wait for it
    FAIL() << "exactly one check should answer while the download is held";
  }
  // get() may be called once per future, so this takes the one that answered and the later line
  // takes the other.
  EXPECT_EQ((second_answered ? second : first).get(), waiting);
  EXPECT_EQ(dump(it.check(state_)), waiting);
  server_->release_archive();
  EXPECT_EQ((second_answered ? first : second).get(), ready);
  EXPECT_EQ(server_->count(kArchiveUrl), 1);
  // The checks that answered "downloading" named version 1.3.0 without fetching the manifest
  // themselves.
  EXPECT_EQ(server_->count(kEndpoint), 1);
}

TEST_F(UpdaterTest, AFolderTheUserCannotWriteIsBlockedWithoutARequest) {
  // The bundle itself keeps mode 0777, so its parent folder alone causes the refusal.
  fs::permissions(bundle_.parent_path(), fs::perms(0555));
  {
    // Mode bits do not stop root, so the check must run without root's file access for 0555 to
    // have an effect. The block ends that before the mode is changed back.
    velmo::testing::UnprivilegedFileAccess unprivileged;
    EXPECT_EQ(dump(updater().check(state_)), R"({"state":"blocked","reason":"readOnlyLocation"})");
  }
  // Entries cannot be removed from a 0555 folder by an ordinary user, so the owner gets write
  // access back.
  fs::permissions(bundle_.parent_path(), fs::perms(0755));
  EXPECT_EQ(server_->total(), 0);
}

TEST_F(UpdaterTest, RestartStartsTheRunningExecutableAgain) {
  ASSERT_TRUE(updater().restart().has_value());
  EXPECT_EQ(exit_.restarted, bundle_ / "Contents" / "MacOS" / "velmo");
}

TEST_F(UpdaterTest, MovingCopiesTheBundleToTheFirstWritableApplicationsFolder) {
  fs::create_directory(bundle_ / "Contents" / "Resources");
  // A relative link inside the bundle; it must arrive as a link with the same target, not as a
  // copy of the file.
  fs::create_symlink("../MacOS/velmo", bundle_ / "Contents" / "Resources" / "current");
  // An unusual mode, so that a copy made with default permissions would be noticed.
  fs::permissions(bundle_ / "Contents" / "MacOS" / "velmo", fs::perms(0750));
  const fs::path home = scratch_.path() / "home";

  // The shared folder is missing (not writable): the home's, created.
  auto copy = updater().copy_to_applications(home);
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  EXPECT_EQ(*copy, home / "Applications" / "Velmo.app");
  EXPECT_EQ(velmo::testing::read_file(*copy / "Contents" / "MacOS" / "velmo"), "old binary");
  EXPECT_EQ(fs::status(*copy / "Contents" / "MacOS" / "velmo").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::read_symlink(*copy / "Contents" / "Resources" / "current"), "../MacOS/velmo");

  // Now the shared folder exists: an old copy there goes to the Trash first.
  const fs::path shared = scratch_.path() / "shared";
  fs::create_directories(shared / "Velmo.app");
  scratch_.write("shared/Velmo.app/old", "older copy");
  copy = updater().copy_to_applications(home);
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  EXPECT_EQ(*copy, shared / "Velmo.app");
  // The copy that the first call left in the home folder is not listed: only the folder chosen
  // this time is cleared.
  EXPECT_EQ(trash_.trashed(), std::vector<fs::path>{shared / "Velmo.app"});
  // Shows that the old bundle was replaced and not merged with the new one.
  EXPECT_FALSE(fs::exists(*copy / "old"));
  EXPECT_EQ(velmo::testing::read_file(*copy / "Contents" / "MacOS" / "velmo"), "old binary");
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Velmo.app"});
}

TEST_F(UpdaterTest, TheMovedCopyIsStartedByPathNeverAsPartOfTheCommand) {
  // A folder name that would run a command if it were spliced into one.
  const fs::path copy = scratch_.path() / "it's \"$(touch hacked)\"; `x`" / "Velmo.app";
  fs::create_directories(copy / "Contents" / "MacOS");
  const fs::path binary = copy / "Contents" / "MacOS" / "velmo";
  {
    std::ofstream script(binary);
    // The script writes the path it was started by into a file beside itself, which lets the test
    // compare that path character by character.
    script << "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/started\"\n";
  }
  fs::permissions(binary, fs::perms(0755));

  ASSERT_TRUE(updater().relaunch_and_exit(copy).has_value());
  EXPECT_EQ(exit_.exits, 1);
  const fs::path started = binary.parent_path() / "started";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The copy runs as a process of its own, so its file may appear some time after the call
  // returns.
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(velmo::testing::read_file(started), binary.string() + "\n");
  EXPECT_FALSE(fs::exists(scratch_.path() / "hacked"));
  // touch would create the file in the current folder of whichever process ran it, so the test's
  // own folder is checked as well.
  EXPECT_FALSE(fs::exists("hacked"));
}

TEST_F(UpdaterTest, MovingFailsWithTheTextsOfEachCause) {
  const fs::path home = scratch_.path() / "home";
  struct Case {
    std::string name;
    std::optional<fs::path> executable;
    runtime::PathService::Folder home;
    std::string error;
  };
  // An empty executable falls back to the fixture's bundle, so the second row gets past the search
  // for a bundle and fails on the home folder.
  const Case cases[] = {
      {"no bundle", fs::path("/usr/bin/velmo"), home, "Couldn't find Velmo's own app bundle."},
      {"no home",
       {},
       std::unexpected("HOME is not set"),
       "Generic error: Update failed: HOME is not set"},
  };
  for (const Case& c : cases) {
    auto copy = updater(std::string(kEndpoint), true, c.executable).copy_to_applications(c.home);
    // "copied" matches none of the expected texts, so an unexpected success fails the comparison.
    EXPECT_EQ(copy ? "copied" : copy.error().message(), c.error) << c.name;
  }
  // The shared folder is missing, so the home's is chosen, and the old copy there has to go to the
  // Trash, which refuses it.
  fs::create_directories(home / "Applications" / "Velmo.app");
  trash_.refuse_with("the Trash is full");
  auto copy = updater().copy_to_applications(home);
  EXPECT_EQ(copy ? "copied" : copy.error().message(), "Trash error: the Trash is full");
}

}  // namespace
}  // namespace velmo::shell
