// Journals: the open vault's undo steps for moves and renames, each with its
// id, kept in AppState's journals slot. Opening or closing a vault empties
// them, so step ids start over with every vault; within one vault an id is
// never given twice.
#ifndef VELMO_COMMANDS_JOURNALS_H_
#define VELMO_COMMANDS_JOURNALS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vault/journal.h"
#include "vault/relocate_apply.h"

namespace velmo::commands {

class Journals {
 public:
  // How many steps are kept: the oldest goes when a newer one would exceed it.
  static constexpr size_t kMaxKept = 50;

  // Keeps `journal` as the newest step under the next id (1 for the first)
  // and answers that id. When kMaxKept steps are kept already, the oldest is
  // dropped, so its id can no longer be undone.
  uint64_t keep(vault::Journal journal);

  // Takes the step kept under `id` out of the store, the others keeping
  // their order; none when no step has that id (never kept, undone, pushed
  // out, or kept in a vault since closed).
  std::optional<vault::Journal> take(uint64_t id);

  // Puts a step taken out by take() back as the newest, under its old id,
  // so that a failed undo can be tried again. It does not count against
  // kMaxKept: a failed undo must not push another step out.
  void put_back(uint64_t id, vault::Journal journal);

  // Whether no undo step is kept.
  bool empty() const { return entries_.empty(); }
  // How many undo steps are kept.
  size_t size() const { return entries_.size(); }
  // The id given to the newest step; 0 until a step is kept.
  uint64_t last_id() const { return last_id_; }

 private:
  std::deque<std::pair<uint64_t, vault::Journal>> entries_;  // (id, step), oldest first
  uint64_t last_id_ = 0;  // ids count up from 1 within one open vault
};

// The moves that an undo made, as the derived stores learn them: each file
// put back, from where it lay before the undo to where it lies again, in the
// order the undo moved them.
std::vector<vault::PathMove> undone_moves(std::span<const vault::Restored> restored);

// The rewrites that an undo made, as the derived stores learn them: each
// change of `journal` with its texts swapped (the undo wrote its "before"),
// at the path where that text lies after the undo. A change recorded at a
// path that a move of the step went to lies at that move's old path again,
// the moves taken from the last to the first.
std::vector<vault::FileChange> undone_changes(const vault::Journal& journal);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_JOURNALS_H_
