// Task: one piece of work handed to another thread, run at most once.
#ifndef VELMO_RUNTIME_TASK_H_
#define VELMO_RUNTIME_TASK_H_

#include <functional>
#include <string_view>

namespace velmo::runtime {

// Move-only, so a task may own what it works on (a reply, a buffer).
using Task = std::move_only_function<void()>;

// Names the calling thread for debuggers and `top -H`; the name is cut to
// the 15 bytes that Linux keeps.
void name_this_thread(std::string_view name);

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_TASK_H_
