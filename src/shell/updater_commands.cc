/*
 * Turns the updater's results into command answers. Checking, installing and moving run on the
 * blocking pool through answer_from_pool, which resolves the answer once the work ends, while a
 * restart runs directly within the call. Checking and installing share one body.
 */
#include "shell/updater_commands.h"

#include "shell/updater.h"

namespace velmo::shell {
namespace {

using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::Joined;

// Answers `call` later with the JSON of what `work` gives on the blocking pool.
template <class Work>
CommandOutcome answer_from_pool(CommandCall& call, Work work) {
  // Two failures can arrive here. `done` itself is an error when the job gave no outcome; a
  // failure that `work` reported travels inside `*done` and is passed on unchanged.
  call.blocking().spawn(std::move(work), [answer = call.answer_later()](auto done) mutable {
    if (!done) {
      answer.resolve(runtime::fail(AppError::generic("Update failed: " + done.error())));
    } else {
      answer.resolve(std::move(*done));
    }
  });
  return runtime::answered_later();
}

CommandOutcome status_command(CommandCall& call) {
  // The job captures pointers to the managed objects and not `call`, so both objects must outlive
  // the job.
  Updater* updater = &call.state<Updater>();
  UpdateState* state = &call.state<UpdateState>();
  return answer_from_pool(call, [updater, state]() -> CommandOutcome {
    auto status = updater->check(*state);
    if (!status) return runtime::fail(status.error());
    return status->to_json();
  });
}

}  // namespace

CommandOutcome check_for_update(CommandCall& call) { return status_command(call); }

CommandOutcome install_update(CommandCall& call) { return status_command(call); }

CommandOutcome restart_app(CommandCall& call) {
  if (auto restarted = call.state<Updater>().restart(); !restarted)
    return runtime::fail(restarted.error());
  return nullptr;
}

CommandOutcome move_to_applications(CommandCall& call) {
  Updater* updater = &call.state<Updater>();
  auto home = call.paths().home();
  return answer_from_pool(call, [updater, home]() -> CommandOutcome {
    auto copy = updater->copy_to_applications(home);
    if (!copy) return runtime::fail(copy.error());
    // Reached only once the copy exists, so a failed copy leaves the running app as it is.
    if (auto relaunched = updater->relaunch_and_exit(*copy); !relaunched) {
      return runtime::fail(relaunched.error());
    }
    return copy->string();
  });
}

}  // namespace velmo::shell
