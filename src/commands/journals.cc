/*
 * Stores undo steps in arrival order and translates an undone step into the moves and text changes
 * it caused. An undo takes its step out by id, and a failed one hands it back.
 */
#include "commands/journals.h"

#include <algorithm>
#include <string>

namespace velmo::commands {

uint64_t Journals::keep(vault::Journal journal) {
  const uint64_t id = ++last_id_;
  entries_.emplace_back(id, std::move(journal));
  // Drops at most one step, so an excess left by put_back() stays: 51 kept steps become 52, then
  // 51 again.
  if (entries_.size() > kMaxKept) entries_.pop_front();
  return id;
}

std::optional<vault::Journal> Journals::take(uint64_t id) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [id](const auto& entry) { return entry.first == id; });
  if (it == entries_.end()) return std::nullopt;
  vault::Journal journal = std::move(it->second);
  entries_.erase(it);
  return journal;
}

void Journals::put_back(uint64_t id, vault::Journal journal) {
  entries_.emplace_back(id, std::move(journal));
}

std::vector<vault::PathMove> undone_moves(std::span<const vault::Restored> restored) {
  std::vector<vault::PathMove> moves;
  moves.reserve(restored.size());
  for (const vault::Restored& file : restored) moves.push_back({file.from, file.to});
  return moves;
}

std::vector<vault::FileChange> undone_changes(const vault::Journal& journal) {
  const std::vector<vault::PathMove>& moves = journal.moves();
  std::vector<vault::FileChange> changes;
  changes.reserve(journal.changes().size());
  for (const vault::FileChange& change : journal.changes()) {
    std::string path = change.path;
    // Backwards, so chained moves unwind: after a to b and b to c, a change at c goes to b, then
    // a. Forwards it would stop at b.
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
      if (path == move->to) path = move->from;
    }
    changes.push_back({std::move(path), change.after, change.before});
  }
  return changes;
}

}  // namespace velmo::commands
