/*
 * Edits the in-memory maps of folder order and folder colours by treating keys as paths, not as
 * plain text. Renaming and removing share one subtree test and are templates over the map type,
 * with thin overloads for the two maps. Child lists are a separate matter: only
 * remove_from_siblings edits the names inside them.
 */
#include "vault/folder_maps.h"

#include <algorithm>
#include <utility>

namespace velmo::vault {
namespace {

bool is_lower_ascii_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether `key` is `path` or lies below it; `rest` then holds what follows
// `path` ("" or "/...").
bool in_subtree(std::string_view key, std::string_view path, std::string_view* rest) {
  // For the path "Projects", the key "Projects/2024" leaves "/2024" and matches, while
  // "Projects-old" leaves "-old" and does not. An empty path matches only the empty key.
  if (!key.starts_with(path)) return false;
  const std::string_view after = key.substr(path.size());
  if (!after.empty() && after.front() != '/') return false;
  *rest = after;
  return true;
}

template <class Map>
bool rekey(Map& map, std::string_view old_path, std::string_view new_path) {
  // Collected first: moving an entry while walking the map could meet the
  // moved entry again when the new keys sort after the old ones.
  std::vector<typename Map::node_type> moved;
  for (auto it = map.begin(); it != map.end();) {
    std::string_view rest;
    if (in_subtree(it->first, old_path, &rest)) {
      // Taken before the extraction, which invalidates the current iterator.
      auto next = std::next(it);
      auto node = map.extract(it);
      // `rest` points into the node's old key, so the new text is built in full before it is
      // assigned over that key.
      node.key() = std::string(new_path) + std::string(rest);
      moved.push_back(std::move(node));
      it = next;
    } else {
      ++it;
    }
  }
  for (auto& node : moved) {
    // A plain insert would keep a stale entry at the new key and drop the moved one.
    map.insert_or_assign(std::move(node.key()), std::move(node.mapped()));
  }
  return !moved.empty();
}

template <class Map>
void remove_below(Map& map, std::string_view path) {
  std::erase_if(map, [&](const auto& entry) {
    std::string_view rest;
    return in_subtree(entry.first, path, &rest);
  });
}

}  // namespace

bool is_valid_color_id(std::string_view id) {
  if (id.size() == 7 && id.front() == '#') {
    return std::all_of(id.begin() + 1, id.end(), is_lower_hex_digit);
  }
  // The empty test comes first because front() and back() need a character.
  if (id.empty() || id.size() > 32 || id.front() == '-' || id.back() == '-') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return is_lower_ascii_letter(c) || c == '-'; });
}

bool rekey_subtree(FolderOrderMap& map, std::string_view old_path, std::string_view new_path) {
  return rekey(map, old_path, new_path);
}

bool rekey_subtree(FolderColorMap& map, std::string_view old_path, std::string_view new_path) {
  return rekey(map, old_path, new_path);
}

void remove_subtree(FolderOrderMap& map, std::string_view path) { remove_below(map, path); }

void remove_subtree(FolderColorMap& map, std::string_view path) { remove_below(map, path); }

bool remove_from_siblings(FolderOrderMap& map, std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? "" : path.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // find, unlike operator[], adds no empty list for an unknown parent.
  const auto it = map.find(std::string(parent));
  if (it == map.end()) return false;
  return std::erase(it->second, name) > 0;
}

}  // namespace velmo::vault
