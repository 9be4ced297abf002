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

size_t count_slashes(std::string_view path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

LinkResolver::LinkResolver(std::span<const std::string> note_paths)
    : paths_(note_paths.begin(), note_paths.end()) {
  if (paths_.size() > UINT32_MAX) {
    std::fprintf(stderr, "LinkResolver: %zu notes exceed the index range\n", paths_.size());
    std::abort();
  }
  by_path_.reserve(paths_.size());
  by_name_.reserve(paths_.size());
  std::vector<NameEntry*> shared;
  for (uint32_t i = 0; i < paths_.size(); ++i) {
    const std::string& path = paths_[i];
    by_path_.try_emplace(link_key(strip_md_extension(path)), i);
    auto [it, inserted] = by_name_.try_emplace(
        link_key(strip_md_extension(pathtext::last_component(path))), NameEntry{i, {}});
    if (inserted) continue;
    NameEntry& entry = it->second;
    if (entry.ranked.empty()) {
      entry.ranked.push_back({entry.first, {}});
      shared.push_back(&entry);
    }
    entry.ranked.push_back({i, {}});
  }

  // Rank each shared name once, so that resolving never sorts.
  for (NameEntry* entry : shared) {
    struct Keyed {
      size_t slashes;
      std::string key;
      uint32_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entry->ranked.size());
    for (const NameCandidate& c : entry->ranked) {
      keyed.push_back({count_slashes(paths_[c.index]), link_key(paths_[c.index]), c.index});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.slashes != b.slashes) return a.slashes < b.slashes;
      if (a.key != b.key) return a.key < b.key;
      return paths_[a.index] < paths_[b.index];
    });
    for (size_t k = 0; k < keyed.size(); ++k) {
      entry->ranked[k] = {keyed[k].index, link_key(parent_of(paths_[keyed[k].index]))};
    }
  }
}

std::optional<Resolution> LinkResolver::resolve_via(std::string_view target,
                                                    std::string_view from_path) const {
  target = frontmatter::trim(target);
  if (target.empty()) return std::nullopt;
  target = strip_md_extension(target);

  if (target.front() == '/') {
    if (auto found = by_path(link_key(target.substr(1)), FoundBy::kVaultPath)) return found;
  } else if (target.starts_with("./") || target.starts_with("../")) {
    if (auto found = relative(target, from_path)) return found;
  } else if (target.find('/') != std::string_view::npos) {
    if (auto found = by_path(link_key(target), FoundBy::kVaultPath)) return found;
    if (auto found = relative(target, from_path)) return found;
  }
  return by_name(target, from_path);
}

std::optional<Resolution> LinkResolver::by_path(std::string_view key, FoundBy found_by) const {
  const auto it = by_path_.find(key);
  if (it == by_path_.end()) return std::nullopt;
  return Resolution{paths_[it->second], found_by};
}

std::optional<Resolution> LinkResolver::relative(std::string_view target,
                                                 std::string_view from_path) const {
  const auto joined = resolve_relative(parent_of(from_path), target);
  if (!joined) return std::nullopt;
  return by_path(link_key(*joined), FoundBy::kRelative);
}

std::optional<Resolution> LinkResolver::by_name(std::string_view target,
                                                std::string_view from_path) const {
  const auto it = by_name_.find(link_key(pathtext::last_component(target)));
  if (it == by_name_.end()) return std::nullopt;
  const NameEntry& entry = it->second;
  if (entry.ranked.empty()) return Resolution{paths_[entry.first], FoundBy::kFileName};
  const std::string folder_key = link_key(parent_of(from_path));
  for (const NameCandidate& c : entry.ranked) {
    if (c.folder_key == folder_key) return Resolution{paths_[c.index], FoundBy::kFileName};
  }
  return Resolution{paths_[entry.ranked.front().index], FoundBy::kFileName};
}

}  // namespace velmo::vault
