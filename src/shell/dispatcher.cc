#include "shell/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "error/diagnostics.h"

namespace velmo::shell {
namespace {

using runtime::CommandFailure;
using runtime::CommandMode;

platform::Answer failed(const CommandFailure& failure) { return {false, failure.json()}; }

platform::Answer answer_of(const runtime::CommandOutcome& outcome) {
  if (!outcome) return failed(outcome.error());
  // Texts from the disk (file names) need not be UTF-8; the page still gets
  // valid JSON, with such bytes replaced.
  return {true, outcome->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace

Dispatcher::Dispatcher(std::span<const runtime::CommandSpec> table,
                       const runtime::CommandServices& services, runtime::WorkerPool& workers)
    : services_(services), workers_(workers) {
  for (const runtime::CommandSpec& command_spec : table) {
    if (!by_name_.emplace(command_spec.name, &command_spec).second) {
      std::fprintf(stderr, "Dispatcher: command %.*s is listed twice\n",
                   static_cast<int>(command_spec.name.size()), command_spec.name.data());
      std::abort();
    }
  }
}

const runtime::CommandSpec* Dispatcher::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

bool Dispatcher::route(platform::Invocation&& invocation, platform::Resolver& resolver) {
  const runtime::CommandSpec* command_spec = find(invocation.command);
  if (command_spec == nullptr) return false;
  if (command_spec->mode == CommandMode::kSync) {
    run(*command_spec, std::move(invocation), std::move(resolver));
    return true;
  }
  // A task refused at shutdown drops its resolver; the bridge then rejects
  // the call instead of leaving the page waiting.
  workers_.post([this, command_spec, invocation = std::move(invocation),
                 reply = std::move(resolver)]() mutable {
    run(*command_spec, std::move(invocation), std::move(reply));
  });
  return true;
}

void Dispatcher::run(const runtime::CommandSpec& command_spec, platform::Invocation invocation,
                     platform::Resolver reply) const {
  // Raw bytes go only to the command that takes them. That command is given
  // a JSON request too, with no arguments and no body, and refuses it in its
  // own words.
  const bool takes_bytes = command_spec.input == runtime::CommandInput::kBytes;
  if (invocation.raw_body.has_value() && !takes_bytes) {
    return reply(failed(CommandFailure::refusal("invalid args for command " + invocation.command +
                                                ": expected JSON arguments, not raw bytes")));
  }
  auto args =
      takes_bytes
          ? runtime::CommandCall::Arg<nlohmann::ordered_json>(nlohmann::ordered_json::object())
          : runtime::parse_command_args(command_spec.name, invocation.args_json);
  if (!args) return reply(failed(args.error()));
  runtime::CommandCall call(std::move(invocation.command), std::move(*args),
                            std::move(invocation.window), services_, std::move(invocation.raw_body),
                            std::move(invocation.headers),
                            [reply = std::move(reply)](runtime::CommandOutcome outcome) mutable {
                              reply(answer_of(outcome));
                            });
  runtime::CommandOutcome outcome = [&]() -> runtime::CommandOutcome {
    // Handlers answer errors as values; a throw is a fault of the handler,
    // and the caller still gets an answer rather than a call that hangs.
    try {
      return command_spec.handler(call);
    } catch (const std::exception& e) {
      diag("velmo", std::string(command_spec.name) + " failed: " + e.what());
      return runtime::fail(AppError::generic(e.what()));
    }
  }();
  call.settle(std::move(outcome));
}

}  // namespace velmo::shell
