// The dispatch table: every command the front end can invoke, by name,
// with its mode and handler. Each feature adds its commands as a row here
// when its handlers land (see command_table.cc).
#ifndef VELMO_SHELL_COMMAND_TABLE_H_
#define VELMO_SHELL_COMMAND_TABLE_H_

#include <span>

#include "runtime/command.h"

namespace velmo::shell {

// The app's rows, in no meaningful order; names are unique.
std::span<const runtime::CommandSpec> command_table();

}  // namespace velmo::shell

#endif  // VELMO_SHELL_COMMAND_TABLE_H_
