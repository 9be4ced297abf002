// The frame of a front-end command: what a handler is given (CommandCall:
// typed readers of its JSON arguments, the calling window, the app's
// services and managed states) and what it answers (CommandOutcome).
//
// A handler reads every argument first, returning at the first refusal, and
// only then does its work, so bad arguments never run any of it:
//
//   CommandOutcome rename_folder(CommandCall& call) {
//     auto path = call.string("path");
//     if (!path) return std::unexpected(path.error());
//     auto name = call.string("newName");
//     if (!name) return std::unexpected(name.error());
//     Result<Relocated> done = ...;
//     if (!done) return fail(done.error());
//     return done->to_json();
//   }
//
// The shell's dispatch table maps each command name to a CommandSpec; a
// synchronous handler runs on the main thread and must be quick, an
// asynchronous one runs on a worker thread and may block briefly. Long
// blocking work goes to call.blocking(), answering when it ends, so the
// worker is free meanwhile:
//
//   CommandOutcome find_thing(CommandCall& call) {
//     ... read the arguments ...
//     call.blocking().spawn([=] { return walk(...); },
//                           [answer = call.answer_later()](auto found) mutable {
//                             answer.resolve(found ? ... : fail(...));
//                           });
//     return answered_later();
//   }
#ifndef VELMO_RUNTIME_COMMAND_H_
#define VELMO_RUNTIME_COMMAND_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "runtime/blocking_pool.h"
#include "runtime/event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"

namespace velmo::runtime {

enum class CommandMode {
  kSync,   // runs at once on the main thread
  kAsync,  // runs as a task on the worker pool; answers when it ends
};

// Why a command failed: the JSON value the caller's call is rejected with.
class CommandFailure {
 public:
  // The shell's own refusal (bad arguments, no such command): a JSON string.
  static CommandFailure refusal(std::string text);
  // A handler's failure: the error's wire form {"code","message",...}.
  static CommandFailure from(const AppError& error);

  // The rejection as JSON text.
  const std::string& json() const { return json_; }

 private:
  explicit CommandFailure(std::string json) : json_(std::move(json)) {}
  std::string json_;
};

// A handler's answer: its JSON result (null for "nothing"), or the failure.
using CommandOutcome = std::expected<nlohmann::ordered_json, CommandFailure>;

// The outcome of a handler that failed with `error`.
inline std::unexpected<CommandFailure> fail(const AppError& error) {
  return std::unexpected(CommandFailure::from(error));
}

// What a handler returns once it took its call's resolver: the dispatcher
// ignores it, and the resolver's holder answers.
inline CommandOutcome answered_later() { return nlohmann::ordered_json(); }

// The text a call is rejected with (GENERIC_ERROR) when its resolver is
// dropped unanswered.
inline constexpr std::string_view kUnansweredCommand = "the command ended without an answer";

// Answers one command, once, from any thread. A resolver dropped without
// answering rejects the call with GENERIC_ERROR kUnansweredCommand, so a
// window never waits for an answer that cannot come.
class CommandResolver {
 public:
  using Reply = std::move_only_function<void(CommandOutcome)>;

  // A resolver with an empty `reply` answers nothing, dropped or not.
  explicit CommandResolver(Reply reply) : reply_(std::move(reply)) {}
  CommandResolver(CommandResolver&& other) noexcept;
  CommandResolver& operator=(CommandResolver&&) = delete;
  ~CommandResolver();

  // Sends `outcome` to the caller; later calls do nothing.
  void resolve(CommandOutcome outcome);

 private:
  Reply reply_;  // empty once answered or moved from
};

// The app-wide services a handler may use. All outlive every command.
struct CommandServices {
  EventSink& events;
  const PathService& paths;
  BlockingPool& blocking;
  ManagedStates& states;
};

// One invocation as its handler sees it.
class CommandCall {
 public:
  template <class T>
  using Arg = std::expected<T, CommandFailure>;

  // `args` is the parsed argument object; `raw_body` the request's bytes for
  // the one command that takes them (save_attachment), else none; `reply`
  // receives the answer of a handler that answers later (see settle()).
  CommandCall(std::string command, nlohmann::ordered_json args, std::string window,
              const CommandServices& services, std::optional<std::string> raw_body = {},
              std::vector<std::pair<std::string, std::string>> headers = {},
              CommandResolver::Reply reply = {});

  // Readers of the argument object by exact key. A required key must be
  // present with its type; an optional_ one may be absent or null (none).
  // A refusal names the command and the key, and for a wrong type what was
  // expected and what came. A missing key is "invalid args `<key>` for
  // command `<name>`: command <name> missing required key <key>".
  Arg<std::string> string(std::string_view key) const;
  Arg<std::optional<std::string>> optional_string(std::string_view key) const;
  Arg<bool> boolean(std::string_view key) const;
  Arg<std::optional<bool>> optional_boolean(std::string_view key) const;
  // A JSON integer from 0 to 2^32-1: no sign, no fraction, no exponent form.
  Arg<std::uint32_t> u32(std::string_view key) const;
  // A JSON integer from 0 to 2^64-1.
  Arg<std::uint64_t> u64(std::string_view key) const;
  // A JSON array whose elements are all strings.
  Arg<std::vector<std::string>> strings(std::string_view key) const;
  // A JSON object, handed over as is; its own reader checks its fields.
  Arg<nlohmann::ordered_json> object(std::string_view key) const;
  Arg<std::optional<nlohmann::ordered_json>> optional_object(std::string_view key) const;
  // Any JSON value, handed over as is, for an argument with more than one
  // form (an object or an array of its fields); its own reader checks it.
  Arg<nlohmann::ordered_json> value(std::string_view key) const;

  const std::string& command() const { return command_; }
  // The label of the calling window ("main", "find", "capture").
  const std::string& window() const { return window_; }
  // The request's raw bytes, when it carried bytes instead of JSON.
  const std::optional<std::string>& raw_body() const { return raw_body_; }
  // The value of the request header `name` (case-insensitive), if sent.
  std::optional<std::string> header(std::string_view name) const;

  // The managed state of type T (see ManagedStates::get).
  template <class T>
  T& state() const {
    return services_.states.get<T>();
  }
  EventSink& events() const { return services_.events; }
  const PathService& paths() const { return services_.paths; }
  BlockingPool& blocking() const { return services_.blocking; }

  // The refusal for `key`: "invalid args for command <name>: <reason>".
  CommandFailure refuse(std::string_view key, std::string_view reason) const;

  // Takes the call's resolver, for a handler whose answer comes from work
  // done elsewhere; the handler then returns answered_later(). REQUIRES: the
  // call was given a reply and its resolver was not taken yet.
  CommandResolver answer_later();

  // Answers with `outcome`, what the handler returned, unless the handler
  // took the resolver: then its holder answers. The dispatcher's (and a
  // test's) last step after running a handler.
  void settle(CommandOutcome outcome);

 private:
  // The value under `key`, or null when absent.
  const nlohmann::ordered_json* find(std::string_view key) const;
  CommandFailure missing(std::string_view key) const;
  CommandFailure wrong_type(std::string_view key, std::string_view expected,
                            const nlohmann::ordered_json& found) const;

  std::string command_;
  nlohmann::ordered_json args_;  // an object
  std::string window_;
  const CommandServices& services_;
  std::optional<std::string> raw_body_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<CommandResolver> resolver_;  // none once taken or settled
};

// A command's handler; plain functions keep the dispatch table constant.
using CommandHandler = CommandOutcome (*)(CommandCall& call);

// What a command's request carries.
enum class CommandInput {
  kJson,   // a JSON object of arguments (every command but one)
  kBytes,  // the raw bytes of the request body, with its headers; a JSON
           // request reaches the handler with no body, for it to refuse
};

// One row of the dispatch table.
struct CommandSpec {
  std::string_view name;  // lower snake case, compared byte for byte
  CommandMode mode;
  CommandHandler handler;
  CommandInput input = CommandInput::kJson;
};

// Parses the argument text of `command` into the object its handler reads:
// empty text is an empty object; text that is not JSON, JSON that is not an
// object, and an object anywhere in it that holds one key twice are refused
// before any handler runs.
std::expected<nlohmann::ordered_json, CommandFailure> parse_command_args(std::string_view command,
                                                                         std::string_view text);

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_COMMAND_H_
