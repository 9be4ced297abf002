#include "runtime/task.h"

#include <pthread.h>

#include <string>

namespace velmo::runtime {

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace velmo::runtime
