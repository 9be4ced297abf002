/*
 * Keeps a vault's folder display order and folder colours in two JSON files, each handled as a map
 * keyed by folder path. Display reads go through read_lenient, which turns a failure into an empty
 * map. Changes go through change_map, which locks, loads, parses, lets a callback edit the map and
 * stores it only if the callback returns true. Both routes share parse_map, where the map's value
 * type selects the read_value overload. The set functions canonicalise and validate their input
 * before the lock is taken, while the update functions use the paths as given.
 */
#include "vault/folder_side_files.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "vault/paths.h"
#include "vault/side_files.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

using ParseResult = std::expected<void, std::string>;

// The two shapes differ only in the value of a member.
ParseResult read_value(const json& value, const std::string& key, std::vector<std::string>& out) {
  if (!value.is_array()) return std::unexpected(fmt::format("\"{}\": expected a list", key));
  // An empty list is valid and leaves `out` empty. Names pushed before a bad element stay in
  // `out`, which parse_map then drops.
  for (const json& name : value) {
    if (!name.is_string()) {
      return std::unexpected(fmt::format("\"{}\": expected a list of names", key));
    }
    out.push_back(name.get<std::string>());
  }
  return {};
}

// Both overloads must stand before parse_map: the argument types belong to std and nlohmann, so
// its template call would not find one declared later in this namespace.
ParseResult read_value(const json& value, const std::string& key, std::string& out) {
  if (!value.is_string()) return std::unexpected(fmt::format("\"{}\": expected a text", key));
  out = value.get<std::string>();
  return {};
}

// Parses the whole text as a JSON object of the map's shape; a key given
// twice keeps its last value.
template <class Map>
ParseResult parse_map(std::string_view text, Map& map) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(e.what());
  }
  if (!doc.is_object()) return std::unexpected("expected a JSON object");
  for (const auto& [key, value] : doc.items()) {
    typename Map::mapped_type mapped;
    // Entries read before a bad one are already in `map` when this returns, so a caller must
    // discard the map on error.
    if (auto read = read_value(value, key, mapped); !read) return read;
    map.emplace(key, std::move(mapped));
  }
  return {};
}

template <class Map>
Map read_lenient(const fs::path& root, std::string_view name) {
  Map map;
  const std::optional<std::string> text = read_side_file_lenient(root, name);
  // Returns a fresh map, not the partly filled one: {"A": "blue", "B": 3} read as colours gives
  // nothing rather than A alone.
  if (!text || !parse_map(*text, map)) return {};
  return map;
}

// One read-modify-write of the side file `name` under VELMO_JSON_LOCK:
// `change` edits the map and answers whether the file is to be written.
template <class Map, class Change>
Result<void> change_map(const fs::path& root, std::string_view name, Change change) {
  // Held from the load to the store, so that two changes made through here cannot both start from
  // the same old text and lose one of the edits.
  std::lock_guard lock(VELMO_JSON_LOCK);
  Map map;
  auto path = load_side_file_for_change(root, name, [&](std::string_view text) {
    auto parsed = parse_map(text, map);
    // An unparsable file does not stop the change, which then starts from this map; without the
    // clear, entries read before the bad one would be written back.
    if (!parsed) map.clear();
    return parsed;
  });
  if (!path) return std::unexpected(path.error());
  // Answering false is a success that skips the store, so a missing file is not created and an
  // existing one keeps its bytes.
  if (!change(map)) return {};
  auto text = side_file_text(ordered_json(map));
  if (!text) return std::unexpected(text.error());
  return store_side_file(*path, *text);
}

}  // namespace

FolderOrderMap read_folder_order(const fs::path& root) {
  return read_lenient<FolderOrderMap>(root, kFolderOrderFile);
}

FolderColorMap read_folder_colors(const fs::path& root) {
  return read_lenient<FolderColorMap>(root, kFolderColorsFile);
}

Result<void> set_folder_order(const fs::path& root, std::string_view parent,
                              std::span<const std::string> names) {
  auto key = canonical_folder_path(root, parent, /*allow_root=*/true);
  if (!key) return std::unexpected(key.error());
  for (const std::string& name : names) {
    if (auto valid = validate_path_component(name, "folder name"); !valid) return valid;
  }
  return change_map<FolderOrderMap>(root, kFolderOrderFile, [&](FolderOrderMap& map) {
    map.insert_or_assign(*key, std::vector<std::string>(names.begin(), names.end()));
    return true;
  });
}

Result<void> set_folder_color(const fs::path& root, std::string_view path,
                              std::optional<std::string_view> color) {
  auto key = canonical_folder_path(root, path, /*allow_root=*/false);
  if (!key) return std::unexpected(key.error());
  if (color && !is_valid_color_id(*color)) {
    return std::unexpected(AppError::invalid_path("invalid colour id: " + std::string(*color)));
  }
  return change_map<FolderColorMap>(root, kFolderColorsFile, [&](FolderColorMap& map) {
    // erase counts the removed entries, so clearing a colour that was not set answers false.
    if (!color) return map.erase(*key) > 0;
    auto [it, inserted] = map.try_emplace(*key, *color);
    // A new entry always needs writing; an existing one only if its colour differs.
    if (!inserted && it->second == *color) return false;
    it->second = std::string(*color);
    return true;
  });
}

Result<void> update_order_for_rename(const fs::path& root, std::string_view old_path,
                                     std::string_view new_name) {
  const std::string parent(parent_of(old_path));
  // For "A/B" the parent is "A" and the name starts after its slash, at index 2; a top-level path
  // has an empty parent and is itself the name.
  const std::string_view old_name = parent.empty() ? old_path : old_path.substr(parent.size() + 1);
  const std::string new_path = join_rel(parent, new_name);
  return change_map<FolderOrderMap>(root, kFolderOrderFile, [&](FolderOrderMap& map) {
    bool changed = false;
    if (auto it = map.find(parent); it != map.end()) {
      for (std::string& name : it->second) {
        if (name == old_name) {
          name = std::string(new_name);
          changed = true;
        }
      }
    }
    // rekey_subtree stands first because `||` would skip it once the parent's list had changed,
    // leaving the folder's own lists under the old path.
    return rekey_subtree(map, old_path, new_path) || changed;
  });
}

Result<void> update_order_for_move(const fs::path& root, std::string_view old_path,
                                   std::string_view new_path) {
  return change_map<FolderOrderMap>(root, kFolderOrderFile, [&](FolderOrderMap& map) {
    // Runs as its own statement so that both steps happen whatever either answers.
    const bool removed = remove_from_siblings(map, old_path);
    return rekey_subtree(map, old_path, new_path) || removed;
  });
}

Result<void> update_colors_for_path_change(const fs::path& root, std::string_view old_path,
                                           std::string_view new_path) {
  return change_map<FolderColorMap>(root, kFolderColorsFile, [&](FolderColorMap& map) {
    return rekey_subtree(map, old_path, new_path);
  });
}

Result<void> update_colors_for_delete(const fs::path& root, std::string_view path) {
  return change_map<FolderColorMap>(root, kFolderColorsFile, [&](FolderColorMap& map) {
    // The size before and after tells whether an entry went, which decides the write.
    const size_t before = map.size();
    remove_subtree(map, path);
    return map.size() < before;
  });
}

Result<void> update_order_for_delete(const fs::path& root, std::string_view path) {
  return change_map<FolderOrderMap>(root, kFolderOrderFile, [&](FolderOrderMap& map) {
    const bool removed = remove_from_siblings(map, path);
    const size_t before = map.size();
    remove_subtree(map, path);
    return removed || map.size() < before;
  });
}

}  // namespace velmo::vault
