// The undo journal: one rename or move of a note recorded as the files it
// moved and the texts of the notes whose links it rewrote, so that it can be
// played back, but only while nothing it touched has changed since.
#ifndef VELMO_VAULT_JOURNAL_H_
#define VELMO_VAULT_JOURNAL_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "vault/relocate_apply.h"
#include "vault/relocated.h"

namespace velmo::vault {

// One file that changed path: vault-relative, from where it was to where it went.
struct PathMove {
  std::string from;
  std::string to;

  friend bool operator==(const PathMove&, const PathMove&) = default;
};

// One file put back by an undo: `from` is where it lay before the undo (the
// move's to), `to` where it lies again (the move's from).
struct Restored {
  std::string from;
  std::string to;

  friend bool operator==(const Restored&, const Restored&) = default;
};

// Owns its texts, so it is as large as the notes it touched. Complete when
// its step ends; an undo reads it and never alters it.
class Journal {
 public:
  Journal() = default;

  // The journal of one step: the move from `old_path` to `new_path` unless
  // the two are equal byte for byte, then each change recorded in order.
  static Journal of_step(std::string_view old_path, std::string_view new_path,
                         std::vector<FileChange> changes);

  // Adds `change`; for a path already recorded (byte for byte) only its
  // after is taken, so the entry keeps the text from before the first change,
  // and it leaves the journal when that equals the new after.
  void record(FileChange change);

  // Puts everything back: each rewritten note gets its old text, then each
  // file moves back, last move first; answers the files moved back in that
  // order. Refuses, changing nothing, when a rewritten note's text is not
  // exactly what the step wrote, when a moved file is gone from where it
  // went, or when another file now lies at a moved file's old path
  // (NameCollision; the same file under another spelling of the name is no
  // obstacle). A file is never replaced. Failures while writing leave what
  // was already put back in place. Holds the note-write lock
  // (precondition::WRITE_LOCK) from the first check to the last move, so a
  // save cannot land between them unseen. `after_checks`, when given, runs
  // once the checks passed, with the lock held: tests stand in there for a
  // save that comes meanwhile.
  Result<std::vector<Restored>> undo(const std::filesystem::path& root,
                                     const std::function<void()>& after_checks = {}) const;

  const std::vector<PathMove>& moves() const { return moves_; }
  const std::vector<FileChange>& changes() const { return changes_; }

 private:
  std::vector<PathMove> moves_;      // in the order they were made
  std::vector<FileChange> changes_;  // at most one per path
};

// A rename made undoable.
struct JournalledRename {
  Relocated relocated;
  Journal journal;
};

// Note::rename_file_with_changes with its step recorded as a journal; its
// failure is returned unchanged. A rename that changed nothing gives an
// empty journal.
Result<JournalledRename> journalled_rename(const std::filesystem::path& root, std::string_view path,
                                           std::string_view new_name);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_JOURNAL_H_
