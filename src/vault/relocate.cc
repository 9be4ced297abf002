/*
 * Works out where notes and files end up when paths change, without touching the notes on disk.
 * The three factories walk the note list taken before the move, build the list as it will be after
 * it, and record the pairs that differ in two opposite maps; a link resolver is then made from
 * each list. Lookups by note path use those maps, while new_file_path works from the folder move
 * or the list of moves, so it also answers for files that are not notes.
 */
#include "vault/relocate.h"

#include <algorithm>
#include <vector>

#include "vault/link_key.h"

namespace velmo::vault {
namespace {

// The keys of a folder's "/" components (link keys, or the components
// themselves for an exact match), computed once and compared with the
// leading components of many paths.
class FolderMatcher {
 public:
  FolderMatcher(std::string_view folder, FolderMatch match) : match_(match) {
    for (std::string_view part : pathtext::split_at_slash(folder)) keys_.push_back(key_of(part));
  }

  // See Relocation::lies_inside.
  bool lies_inside(std::string_view path, std::string_view* rest) const {
    // With folder "Work/Old" matched by link key, "work/old/x/n.md" loses "work/" and then "old/",
    // leaving "x/n.md". "Work/Old" itself fails at the second key, having no slash left, so a
    // folder does not lie inside itself. `rest` is a view into `path` and is set only on success.
    std::string_view tail = path;
    for (const std::string& key : keys_) {
      const size_t slash = tail.find('/');
      // The path needs one more component after the folder's.
      if (slash == std::string_view::npos) return false;
      if (key_of(tail.substr(0, slash)) != key) return false;
      tail.remove_prefix(slash + 1);
    }
    *rest = tail;
    return true;
  }

 private:
  std::string key_of(std::string_view part) const {
    return match_ == FolderMatch::kExact ? std::string(part) : link_key(part);
  }

  FolderMatch match_;
  std::vector<std::string> keys_;  // one per component of the folder
};

// `text` with its ASCII letters in upper case, or in lower case when that
// changes nothing.
std::string other_letter_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // "Plan 2" gives "PLAN 2", and "PLAN" falls through to give "plan". "2024" comes back unchanged,
  // which tells the caller there is no other spelling to try.
  if (out != text) return out;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

FolderMatch folder_match_on_disk(const std::filesystem::path& root, std::string_view folder) {
  const std::string other = other_letter_case(folder);
  // Without an ASCII letter the probe below would compare the folder with itself and prove
  // nothing, so the exact match is chosen.
  if (other == folder) return FolderMatch::kExact;
  const bool folds_case = pathtext::same_entry(root / std::string(folder), root / other);
  return folds_case ? FolderMatch::kByLinkKey : FolderMatch::kExact;
}

Relocation Relocation::of_note(std::span<const std::string> notes, std::string_view old_path,
                               std::string_view new_path) {
  std::vector<std::string> old_list(notes.begin(), notes.end());
  // The moved note must be in the list, or the loop below would never give it its new path and the
  // resolvers would not know it.
  if (std::find(old_list.begin(), old_list.end(), old_path) == old_list.end()) {
    old_list.emplace_back(old_path);
  }
  std::vector<std::string> new_list;
  new_list.reserve(old_list.size());
  Relocation plan;
  for (const std::string& path : old_list) {
    if (path != old_path) {
      new_list.push_back(path);
      continue;
    }
    new_list.emplace_back(new_path);
    // Equal paths leave both maps empty, so old_path_of and new_path_of hand back what they are
    // given.
    if (old_path != new_path) {
      plan.old_to_new_.try_emplace(std::string(old_path), new_path);
      plan.new_to_old_.try_emplace(std::string(new_path), old_path);
    }
  }
  plan.old_resolver_ = LinkResolver(old_list);
  plan.new_resolver_ = LinkResolver(new_list);
  return plan;
}

Relocation Relocation::of_folder(std::span<const std::string> notes, std::string_view old_folder,
                                 std::string_view new_folder, FolderMatch match) {
  const FolderMatcher matcher(old_folder, match);
  std::vector<std::string> new_list;
  new_list.reserve(notes.size());
  Relocation plan;
  for (const std::string& path : notes) {
    std::string_view rest;
    if (!matcher.lies_inside(path, &rest)) {
      new_list.push_back(path);
      continue;
    }
    std::string moved;
    moved.reserve(new_folder.size() + 1 + rest.size());
    moved.append(new_folder).append("/").append(rest);
    // A note can match and still keep its path: moving "plans" to "Plans" by link key changes
    // "plans/n.md" but not "Plans/n.md", which gets no entry.
    if (moved != path) {
      plan.old_to_new_.try_emplace(path, moved);
      plan.new_to_old_.try_emplace(moved, path);
    }
    // Moved from only now, because both maps above copy `moved` first.
    new_list.push_back(std::move(moved));
  }
  plan.old_resolver_ = LinkResolver(notes);
  plan.new_resolver_ = LinkResolver(new_list);
  // Kept with the match mode so that new_file_path can place files that are missing from the note
  // list by the same rule.
  plan.folder_move_.emplace(old_folder, new_folder);
  plan.folder_match_ = match;
  return plan;
}

Relocation Relocation::of_moves(std::span<const std::string> notes, std::span<const Move> moves) {
  Relocation plan;
  // Filled before the loop, since new_file_path reads it there. If two moves share a `from`, the
  // first one stands.
  for (const Move& move : moves) plan.moves_.try_emplace(move.from, move.to);
  std::vector<std::string> new_list;
  new_list.reserve(notes.size());
  for (const std::string& path : notes) {
    std::string moved = plan.new_file_path(path);
    if (moved != path) {
      plan.old_to_new_.try_emplace(path, moved);
      plan.new_to_old_.try_emplace(moved, path);
    }
    new_list.push_back(std::move(moved));
  }
  plan.old_resolver_ = LinkResolver(notes);
  plan.new_resolver_ = LinkResolver(new_list);
  return plan;
}

Relocation Relocation::with_files(std::filesystem::path vault_root) && {
  file_root_ = std::move(vault_root);
  return std::move(*this);
}

// The result views either the plan's own map or the argument, so it must not outlive either of
// them.
std::string_view Relocation::old_path_of(std::string_view current_path) const {
  const auto it = new_to_old_.find(current_path);
  return it == new_to_old_.end() ? current_path : std::string_view(it->second);
}

std::string_view Relocation::new_path_of(std::string_view old_path) const {
  const auto it = old_to_new_.find(old_path);
  return it == old_to_new_.end() ? old_path : std::string_view(it->second);
}

std::string Relocation::new_file_path(std::string_view old_path) const {
  if (folder_move_) {
    std::string_view rest;
    if (!FolderMatcher(folder_move_->first, folder_match_).lies_inside(old_path, &rest)) {
      return std::string(old_path);
    }
    return folder_move_->second + "/" + std::string(rest);
  }
  if (moves_.empty()) return std::string(old_path);
  // The path itself, then each folder above it, may have moved.
  size_t end = old_path.size();
  // With a move from "a/b" to "c", "a/b/n.md" is not found whole, is then cut to "a/b" and found,
  // and becomes "c" + "/n.md". The remainder brings its own slash, so none is added.
  while (true) {
    const auto it = moves_.find(old_path.substr(0, end));
    if (it != moves_.end()) return it->second + std::string(old_path.substr(end));
    end = old_path.rfind('/', end - 1);
    // Stopping at 0 matters for a path that starts with a slash: `end - 1` would wrap round to the
    // largest size_t, and the search would begin again from the end of the path without finishing.
    if (end == std::string_view::npos || end == 0) return std::string(old_path);
  }
}

// Compares by link key whatever match a plan was built with, because it is static and sees no
// plan.
bool Relocation::lies_inside(std::string_view path, std::string_view folder,
                             std::string_view* rest) {
  return FolderMatcher(folder, FolderMatch::kByLinkKey).lies_inside(path, rest);
}

}  // namespace velmo::vault
