// AppSession: the back end as the shell runs it, without windows: the
// runtime's services around one AppState, with commands invoked as the
// dispatcher does. Trials use it to open a vault the way the app does
// (database, index, indexer task, watcher) and to run the commands that
// write.
#ifndef VELMO_RELIABILITY_APP_SESSION_H_
#define VELMO_RELIABILITY_APP_SESSION_H_

#include <filesystem>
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

namespace velmo::reliability {

class AppSession {
 public:
  using Json = nlohmann::ordered_json;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Services whose home, configuration and data folders are below `home`.
  explicit AppSession(const std::filesystem::path& home);

  // Runs `handler` and waits for its answer: the result, or the failure's
  // JSON under the key "failed".
  Json call(runtime::CommandHandler handler, std::string_view name, Json args,
            std::optional<std::string> body = {}, Headers headers = {});

  commands::AppState& state() { return state_; }
  runtime::fake::RecordingEventSink& events() { return events_; }

 private:
  runtime::fake::RecordingEventSink events_;  // every event sent
  runtime::PathService paths_;                // below the home given
  runtime::BlockingPool blocking_;            // the commands' long work
  runtime::ManagedStates states_;             // holds state_
  runtime::CommandServices services_;         // what handlers see
  commands::AppState& state_;                 // the open vault's slots
};

// Whether `answer` is a failure of AppSession::call.
bool failed(const nlohmann::ordered_json& answer);

}  // namespace velmo::reliability

#endif  // VELMO_RELIABILITY_APP_SESSION_H_
