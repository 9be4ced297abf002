// The threads of the running test process, by name, for tests of what
// starts and stops threads.
#ifndef SKELVAN_COMMON_THREAD_TEST_UTIL_H_
#define SKELVAN_COMMON_THREAD_TEST_UTIL_H_

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace skelvan::testing {

// The threads of this process whose name starts with `prefix`, read from
// /proc/self/task/*/comm (names there are cut to 15 bytes). A thread that
// ends while the folder is read is simply not counted.
inline size_t running_threads(std::string_view prefix) {
  size_t count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) ++count;
  }
  return count;
}

}  // namespace skelvan::testing

#endif  // SKELVAN_COMMON_THREAD_TEST_UTIL_H_
