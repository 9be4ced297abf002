// A test fixture for command handlers that need an open vault and nothing
// else of AppState (no database, no index): a scratch vault folder, the
// runtime's services, and invoke(), which runs a handler as the dispatcher
// does and waits for its answer, given at once or later.
#ifndef VELMO_COMMANDS_COMMAND_TEST_FIXTURE_H_
#define VELMO_COMMANDS_COMMAND_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "runtime/blocking_pool.h"
#include "runtime/command.h"
#include "runtime/fake/recording_event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "testing/scratch_folder.h"

namespace velmo::commands {

class CommandTestFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  CommandTestFixture()
      : paths_(runtime::PathEnvironment{scratch_.path().string(), "", ""}),
        blocking_("test-blocking", 2),
        services_{events_, paths_, blocking_, states_},
        state_(states_.manage<AppState>()),
        root_(scratch_.path() / "vault") {
    std::filesystem::create_directories(root_);
  }

  // Opens the scratch vault as far as these commands need: its root.
  void open_vault() {
    std::lock_guard lock(state_.vault_mu);
    state_.vault_root = std::filesystem::canonical(root_);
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

  velmo::testing::ScratchFolder scratch_;
  runtime::fake::RecordingEventSink events_;
  runtime::PathService paths_;
  runtime::BlockingPool blocking_;
  runtime::ManagedStates states_;
  runtime::CommandServices services_;
  AppState& state_;
  std::filesystem::path root_;  // the vault, not yet open
};

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_COMMAND_TEST_FIXTURE_H_
