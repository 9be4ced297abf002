/*
 * Passes a command's label to the runtime's timing marks; an unreadable label becomes the
 * command's error.
 */
#include "shell/app_commands.h"

#include "runtime/timings.h"

namespace velmo::shell {

runtime::CommandOutcome timing_mark(runtime::CommandCall& call) {
  auto label = call.string("label");
  if (!label) return std::unexpected(label.error());
  runtime::timings::mark(*label);
  return nullptr;
}

}  // namespace velmo::shell
