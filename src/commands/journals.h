// Journals: the open vault's undo steps for moves and renames, each with its
// id, kept in AppState's journals slot. Opening or closing a vault empties
// them, so step ids start over with every vault.
#ifndef VELMO_COMMANDS_JOURNALS_H_
#define VELMO_COMMANDS_JOURNALS_H_

#include <cstdint>

namespace velmo::commands {

class Journals {
 public:
  // Whether no undo step is kept.
  bool empty() const { return true; }
  // The id given to the newest step; 0 until a step is kept.
  uint64_t last_id() const { return last_id_; }

 private:
  uint64_t last_id_ = 0;  // ids count up from 1 within one open vault
};

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_JOURNALS_H_
