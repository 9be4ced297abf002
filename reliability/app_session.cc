/*
 * Runs a command handler and blocks until its answer arrives, turning success, failure and silence
 * alike into JSON that `failed` can tell apart.
 */
#include "reliability/app_session.h"

#include <chrono>
#include <future>
#include <memory>

namespace velmo::reliability {

namespace fs = std::filesystem;

// Members are built in the header's order: `services_` takes the four before it, and `state_`
// comes out of `states_`.
AppSession::AppSession(const fs::path& home)
    : paths_(runtime::PathEnvironment{home.string(), (home / "config").string(),
                                      (home / "data").string()}),
      blocking_("trial-blocking", 2),
      services_{events_, paths_, blocking_, states_},
      state_(states_.manage<commands::AppState>()) {}

AppSession::Json AppSession::call(runtime::CommandHandler handler, std::string_view name,
                                  Json args, std::optional<std::string> body, Headers headers) {
  // Shared with the callback, so an answer that comes after the wait below has given up still
  // finds a live promise.
  auto answer = std::make_shared<std::promise<runtime::CommandOutcome>>();
  auto answered = answer->get_future();
  runtime::CommandCall call(
      std::string(name), std::move(args), "main", services_, std::move(body), std::move(headers),
      [answer](runtime::CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
  call.settle(handler(call));
  if (answered.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    return Json{{"failed", {{"code", "NO_ANSWER"}, {"message", std::string(name)}}}};
  }
  auto outcome = answered.get();
  if (outcome) return *outcome;
  return Json{{"failed", Json::parse(outcome.error().json())}};
}

bool failed(const nlohmann::ordered_json& answer) {
  return answer.is_object() && answer.contains("failed");
}

}  // namespace velmo::reliability
