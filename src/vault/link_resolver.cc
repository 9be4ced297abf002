/*
 * Turns a link's target text into a note path with hash lookups on keys built once in the
 * constructor. The constructor first indexes the notes by path and by name, then ranks the notes
 * that share a name, so that the lookups only read. A lookup runs from the most exact reading of
 * the target to the loosest: resolve_via tries the target as a path, directly or through relative,
 * and falls back to by_name. Positions tie the tables together: note i is entry i of paths_ and
 * path_keys_, and a name's number serves both name_keys_ and names_.
 */
#include "vault/link_resolver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frontmatter/unicode_space.h"
#include "pathtext/path_text.h"
#include "vault/link_grammar.h"
#include "vault/link_key.h"
#include "vault/paths.h"

namespace velmo::vault {
namespace {

// The depth that ranks notes sharing a name: "n.md" gives 0, "a/b/n.md" gives 2.
size_t count_slashes(std::string_view path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

LinkResolver::LinkResolver(std::span<const std::string> note_paths) {
  // Notes are numbered in uint32_t throughout, so a longer list would be cut short by the cast
  // below.
  if (note_paths.size() >= UINT32_MAX) {
    std::fprintf(stderr, "LinkResolver: %zu notes exceed the index range\n", note_paths.size());
    std::abort();
  }
  const auto count = static_cast<uint32_t>(note_paths.size());
  size_t path_bytes = 0;
  for (const std::string& path : note_paths) path_bytes += path.size();
  paths_.reserve(count, path_bytes);
  path_keys_.reserve(count, path_bytes);
  name_keys_.reserve(count, path_bytes / 2);
  by_path_ = PackedStringIndex(count);
  by_name_ = PackedStringIndex(count);

  // The name of each note, and how many notes share each name.
  std::vector<uint32_t> name_of(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& path = note_paths[i];
    paths_.push_back(path);
    path_keys_.push_back(link_key(strip_md_extension(path)));
    // The index is given a position, not a string, so key i has to be in path_keys_ before i is
    // inserted.
    by_path_.insert(path_keys_, i);
    const std::string name_key = link_key(strip_md_extension(pathtext::last_component(path)));
    if (auto known = by_name_.find(name_keys_, name_key)) {
      name_of[i] = *known;
      ++names_[*known].ranked_count;
      continue;
    }
    const auto name = static_cast<uint32_t>(name_keys_.size());
    name_keys_.push_back(name_key);
    by_name_.insert(name_keys_, name);
    // Until the ranking pass, ranked_count is a plain tally of the notes with this name, starting
    // at this one.
    names_.push_back(NameEntry{i, 0, 1});
    name_of[i] = name;
  }
  name_keys_.shrink_to_fit();
  names_.shrink_to_fit();

  // Each shared name's notes in list order, then ranked once, so that
  // resolving never sorts.
  uint32_t shared_notes = 0;
  // Gives each shared name its own slice of one array. Tallies of 1, 3 and 2 become counts 0, 3
  // and 2, with the shared slices beginning at 0 and 3 and five slots in all. The zero tells
  // by_name to answer from `first`.
  for (NameEntry& entry : names_) {
    if (entry.ranked_count < 2) {
      entry.ranked_count = 0;
      continue;
    }
    entry.ranked_begin = shared_notes;
    shared_notes += entry.ranked_count;
  }
  std::vector<uint32_t> shared(shared_notes);
  std::vector<uint32_t> filled(names_.size(), 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t name = name_of[i];
    const NameEntry& entry = names_[name];
    // Walking the notes in list order fills each slice in that order, which the stable sort below
    // keeps for equal paths.
    if (entry.ranked_count > 0) shared[entry.ranked_begin + filled[name]++] = i;
  }
  ranked_.resize(shared_notes);
  for (const NameEntry& entry : names_) {
    if (entry.ranked_count == 0) continue;
    struct Keyed {
      size_t slashes;
      std::string key;
      uint32_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entry.ranked_count);
    for (uint32_t k = 0; k < entry.ranked_count; ++k) {
      const uint32_t index = shared[entry.ranked_begin + k];
      // This key covers the whole path with its extension, unlike path_keys_, and is made once per
      // note rather than at each comparison.
      keyed.push_back({count_slashes(paths_[index]), link_key(paths_[index]), index});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.slashes != b.slashes) return a.slashes < b.slashes;
      if (a.key != b.key) return a.key < b.key;
      return paths_[a.index] < paths_[b.index];
    });
    for (uint32_t k = 0; k < entry.ranked_count; ++k) {
      ranked_[entry.ranked_begin + k] = {keyed[k].index,
                                         link_key(parent_of(paths_[keyed[k].index]))};
    }
  }
}

std::optional<Resolution> LinkResolver::resolve_via(std::string_view target,
                                                    std::string_view from_path) const {
  // Trimmed before the extension is stripped, so that "Plan.md " still ends in ".md" when that is
  // looked for.
  target = frontmatter::trim(target);
  if (target.empty()) return std::nullopt;
  target = strip_md_extension(target);

  if (target.front() == '/') {
    // Stored keys have no leading slash, so "/projects/plan" is looked up as "projects/plan". The
    // temporary LinkKey lives until by_path returns, and the result points into paths_, not into
    // the key.
    if (auto found = by_path(LinkKey(target.substr(1)).view(), FoundBy::kVaultPath)) {
      return found;
    }
  } else if (target.starts_with("./") || target.starts_with("../")) {
    if (auto found = relative(target, from_path)) return found;
  } else if (target.find('/') != std::string_view::npos) {
    if (auto found = by_path(LinkKey(target).view(), FoundBy::kVaultPath)) return found;
    if (auto found = relative(target, from_path)) return found;
  }
  // Path forms that found nothing end here too: "/nowhere/Plan" is then looked up as "Plan".
  return by_name(target, from_path);
}

std::optional<Resolution> LinkResolver::by_path(std::string_view key, FoundBy found_by) const {
  const auto found = by_path_.find(path_keys_, key);
  if (!found) return std::nullopt;
  return Resolution{paths_[*found], found_by};
}

std::optional<Resolution> LinkResolver::relative(std::string_view target,
                                                 std::string_view from_path) const {
  // Joined as written and turned into a key only afterwards, since path_keys_ holds keys of whole
  // paths from the root.
  const auto joined = resolve_relative(parent_of(from_path), target);
  if (!joined) return std::nullopt;
  return by_path(LinkKey(*joined).view(), FoundBy::kRelative);
}

std::optional<Resolution> LinkResolver::by_name(std::string_view target,
                                                std::string_view from_path) const {
  const auto name = by_name_.find(name_keys_, LinkKey(pathtext::last_component(target)).view());
  if (!name) return std::nullopt;
  const NameEntry& entry = names_[*name];
  if (entry.ranked_count == 0) return Resolution{paths_[entry.first], FoundBy::kFileName};
  const std::span<const NameCandidate> ranked(ranked_.data() + entry.ranked_begin,
                                              entry.ranked_count);
  // Folders are compared as keys, so a link from "z/q.md" also matches a note in "Z". Candidates
  // are tried in ranking order, so the best ranked one in that folder wins.
  const LinkKey folder_key(parent_of(from_path));
  for (const NameCandidate& c : ranked) {
    if (c.folder_key == folder_key.view()) return Resolution{paths_[c.index], FoundBy::kFileName};
  }
  // A slice holds at least two notes, so there is a front to take.
  return Resolution{paths_[ranked.front().index], FoundBy::kFileName};
}

}  // namespace velmo::vault
