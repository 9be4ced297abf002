// A test fixture for command handlers: a scratch vault folder, the
// runtime's services, and invoke(), which runs a handler as the dispatcher
// does and waits for its answer, given at once or later. open_vault() sets
// only the root; open_database() adds a notes database for the vault, and
// catch_jobs() an indexer slot whose jobs come to the test (queued_jobs())
// instead of an indexer task.
#ifndef VELMO_COMMANDS_COMMAND_TEST_FIXTURE_H_
#define VELMO_COMMANDS_COMMAND_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "db/database.h"
#include "runtime/blocking_pool.h"
#include "runtime/command.h"
#include "runtime/fake/recording_event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "search/index/index_job.h"
#include "search/index/indexer.h"
#include "testing/scratch_folder.h"

namespace velmo::commands {

class CommandTestFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  CommandTestFixture()
      : paths_(runtime::PathEnvironment{scratch_.path().string(), "", ""}),
        blocking_("test-blocking", 2),
        services_{probe_, paths_, blocking_, states_},
        state_(states_.manage<AppState>()),
        root_(scratch_.path() / "vault") {
    std::filesystem::create_directories(root_);
  }

  // Opens the scratch vault as far as these commands need: its root.
  void open_vault() {
    std::lock_guard lock(state_.vault_mu);
    state_.vault_root = std::filesystem::canonical(root_);
  }

  // Gives AppState a notes database for the scratch vault, kept outside it.
  void open_database() {
    auto outcome = db::Database::open_or_recover(scratch_.path() / "data");
    ASSERT_TRUE(outcome.database.has_value());
    std::lock_guard lock(state_.database_mu);
    state_.database = std::make_shared<db::Database>(std::move(*outcome.database));
  }

  // The database open_database() gave AppState. REQUIRES: it was called.
  db::Database& database() { return *state_.database; }

  // Fills the indexer slot with an Indexer that runs no task: every job a
  // command queues waits in jobs_ for queued_jobs().
  void catch_jobs() {
    auto [sender, receiver] = search::index::make_job_channel();
    auto indexer =
        search::Indexer::without_task(root_, scratch_.path() / "index-data", std::move(sender));
    ASSERT_TRUE(indexer.has_value()) << indexer.error().message();
    jobs_.emplace(std::move(receiver));
    std::lock_guard lock(state_.indexer_mu);
    state_.indexer = std::make_shared<search::Indexer>(std::move(*indexer));
  }

  // The jobs queued since the last call, oldest first. REQUIRES: catch_jobs().
  std::vector<search::index::IndexJob> queued_jobs() {
    std::vector<search::index::IndexJob> jobs;
    while (auto job = jobs_->try_recv()) jobs.push_back(std::move(*job));
    return jobs;
  }

  // Runs `handler` with `args` (or the raw body and headers) and waits for
  // its answer, whether the handler gave it or its resolver did later.
  runtime::CommandOutcome invoke(runtime::CommandHandler handler, std::string_view command,
                                 Json args, std::optional<std::string> raw_body = {},
                                 Headers headers = {}) {
    auto answer = std::make_shared<std::promise<runtime::CommandOutcome>>();
    auto answered = answer->get_future();
    runtime::CommandCall call(
        std::string(command), std::move(args), "main", services_, std::move(raw_body),
        std::move(headers),
        [answer](runtime::CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
    call.settle(handler(call));
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << command << " never answered";
      return runtime::fail(AppError::generic("no answer"));
    }
    return answered.get();
  }

  // The error object a handler answered, or its refusal text as a string.
  static Json failure_of(const runtime::CommandOutcome& outcome) {
    EXPECT_FALSE(outcome.has_value()) << outcome->dump();
    return outcome ? Json() : Json::parse(outcome.error().json());
  }

  static Json error_object(std::string_view code, std::string_view message) {
    return Json{{"code", code}, {"message", message}};
  }

  // Records every event in `events_` after calling `on_event_`, if set, with
  // its name: a test looks there at what was already done when it was sent.
  class ProbingSink final : public runtime::EventSink {
   public:
    explicit ProbingSink(CommandTestFixture& fixture) : fixture_(fixture) {}
    void emit(const runtime::EventTarget& target, std::string_view name,
              const nlohmann::ordered_json& payload) override {
      if (fixture_.on_event_) fixture_.on_event_(name);
      fixture_.events_.emit(target, name, payload);
    }

   private:
    CommandTestFixture& fixture_;
  };

  velmo::testing::ScratchFolder scratch_;
  runtime::fake::RecordingEventSink events_;
  std::function<void(std::string_view)> on_event_;
  ProbingSink probe_{*this};
  runtime::PathService paths_;
  runtime::BlockingPool blocking_;
  runtime::ManagedStates states_;
  runtime::CommandServices services_;
  AppState& state_;
  std::filesystem::path root_;                      // the vault, not yet open
  std::optional<search::index::JobReceiver> jobs_;  // see catch_jobs()
};

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_COMMAND_TEST_FIXTURE_H_
