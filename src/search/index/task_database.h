// The indexer task's own connection to the vault's metadata database, with
// the mutex its steps hold while they use it. Only the task's own steps take
// it (on its thread, its full scan's rows thread and the thread that builds
// the indexes after a first scan); it keeps each step's use of the
// connection whole.
#ifndef VELMO_SEARCH_INDEX_TASK_DATABASE_H_
#define VELMO_SEARCH_INDEX_TASK_DATABASE_H_

#include <mutex>
#include <utility>

#include "db/database.h"

namespace velmo::search::index {

struct TaskDatabase {
  explicit TaskDatabase(db::Database database) : db(std::move(database)) {}

  std::mutex mu;  // guards db
  db::Database db;
};

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_TASK_DATABASE_H_
