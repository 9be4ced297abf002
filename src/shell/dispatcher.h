// Dispatcher: the one handler of every command the front end invokes. It
// finds the command by its exact name in a table of CommandSpecs, builds its
// arguments and runs its handler: a synchronous one at once on the calling
// (main) thread, an asynchronous one as a task on the worker pool, whose
// answer comes back whenever it ends — answers of several calls may arrive
// in any order.
//
// An unknown name is not taken (the bridge answers "not found"); arguments
// that are not a JSON object, or keys missing or of the wrong type, are
// refused before the handler does anything; a handler's AppError travels as
// its wire object. A handler that hands its work elsewhere answers through
// its call's resolver when that work ends (runtime/command.h).
#ifndef VELMO_SHELL_DISPATCHER_H_
#define VELMO_SHELL_DISPATCHER_H_

#include <span>
#include <string_view>
#include <unordered_map>

#include "platform/desktop.h"
#include "runtime/command.h"
#include "runtime/worker_pool.h"

namespace velmo::shell {

class Dispatcher {
 public:
  // `table`, `services` and `workers` must outlive the dispatcher and every
  // task it starts. A name listed twice in `table` stops the program.
  Dispatcher(std::span<const runtime::CommandSpec> table, const runtime::CommandServices& services,
             runtime::WorkerPool& workers);

  // The platform's CommandRouter: answers false for an unknown name, leaving
  // `resolver` alone; else takes the resolver and answers true — after the
  // answer for a synchronous command, at once for an asynchronous one.
  bool route(platform::Invocation&& invocation, platform::Resolver& resolver);

  // The row for `name`, or null.
  const runtime::CommandSpec* find(std::string_view name) const;

 private:
  // Builds the arguments and runs the handler, which answers through
  // `reply` before it returns or, having taken its resolver, later; never
  // throws.
  void run(const runtime::CommandSpec& command_spec, platform::Invocation invocation,
           platform::Resolver reply) const;

  std::unordered_map<std::string_view, const runtime::CommandSpec*> by_name_;
  const runtime::CommandServices& services_;
  runtime::WorkerPool& workers_;
};

}  // namespace velmo::shell

#endif  // VELMO_SHELL_DISPATCHER_H_
