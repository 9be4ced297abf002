/*
 * Keeps the vault's flags in a JSON side file, with a lenient way to read them and a locked way to
 * change them. A change loads and parses the file, applies the caller's function to a copy,
 * compares the two states and stores the new text only if they differ. Parse and write errors
 * travel as plain strings; the read turns them into the default state, the update into
 * diagnostics.
 */
#include "vault/vault_state.h"

#include <fmt/core.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "error/diagnostics.h"
#include "vault/side_files.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view kAgentsMdSeeded = "agentsMdSeeded";
constexpr std::string_view kArchiveVisible = "archiveVisible";

// Deepest nesting of arrays and objects a readable file may have. The
// reader's own walks over a value (copying, writing it back) recurse once
// per level, so a deeper file is refused while it is read, never followed.
constexpr int kMaxDepth = 128;

// Thrown from the reader's callback to stop at the first level too deep.
struct TooDeep {};

std::expected<bool, std::string> read_flag(const ordered_json& value, std::string_view key) {
  if (!value.is_boolean()) {
    return std::unexpected(fmt::format("invalid type for \"{}\": expected a boolean", key));
  }
  return value.get<bool>();
}

Result<void> update(const fs::path& root, const std::function<void(VaultState&)>& change) {
  // Held from the load to the store, so that two updates cannot both start from the same old file
  // and one undo the other's flag. `change` runs under it too.
  std::lock_guard lock(VELMO_JSON_LOCK);
  VaultState state;
  auto path = load_side_file_for_change(root, kVaultStateFile, [&](std::string_view text) {
    auto parsed = VaultState::parse(text);
    if (!parsed) return std::expected<void, std::string>(std::unexpected(parsed.error()));
    // Assigned only after a successful parse, so a refused text leaves the default state for
    // `change` to work on.
    state = std::move(*parsed);
    return std::expected<void, std::string>();
  });
  if (!path) return std::unexpected(path.error());
  VaultState changed = state;
  change(changed);
  if (changed == state) return {};
  auto text = changed.to_file_text();
  if (!text) return std::unexpected(AppError::serialization(text.error()));
  return store_side_file(*path, *text);
}

}  // namespace

std::expected<VaultState, std::string> VaultState::parse(std::string_view text) {
  // The reader keeps the last of two equal keys, so a known key given twice
  // is caught while parsing, on the keys of the top-level object.
  int agents_seen = 0;
  int archive_seen = 0;
  const auto watch_keys = [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
    // The depth of a start event is the number of containers already open: 0 for the top-level
    // object, so 128 arrays nested inside it pass and the 129th stops the reading.
    if ((event == ordered_json::parse_event_t::object_start ||
         event == ordered_json::parse_event_t::array_start) &&
        depth > kMaxDepth) {
      // Returning false would only drop this value and let the parser read on through the rest;
      // the exception ends the parse at once.
      throw TooDeep{};
    }
    // Depth 1 means a key of the top-level object. The same name inside a nested object comes with
    // a greater depth and is not counted.
    if (event == ordered_json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      agents_seen += key == kAgentsMdSeeded;
      archive_seen += key == kArchiveVisible;
    }
    return true;
  };
  ordered_json doc;
  try {
    doc = ordered_json::parse(text, watch_keys);
  } catch (const ordered_json::exception& e) {
    return std::unexpected(e.what());
  } catch (const TooDeep&) {
    return std::unexpected(fmt::format("nested deeper than {} levels", kMaxDepth));
  }
  if (!doc.is_object()) return std::unexpected("invalid type: expected a JSON object");
  if (agents_seen > 1)
    return std::unexpected(fmt::format("duplicate field \"{}\"", kAgentsMdSeeded));
  if (archive_seen > 1)
    return std::unexpected(fmt::format("duplicate field \"{}\"", kArchiveVisible));

  VaultState state;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    if (key == kAgentsMdSeeded || key == kArchiveVisible) {
      auto flag = read_flag(it.value(), key);
      if (!flag) return std::unexpected(flag.error());
      (key == kAgentsMdSeeded ? state.agents_md_seeded : state.archive_visible) = *flag;
    } else {
      // Only the top-level order is lost to the sorted map; inside the value, members keep their
      // order, as ordered_json reads and dumps them in sequence.
      state.other.insert_or_assign(key, it.value().dump());
    }
  }
  return state;
}

std::expected<std::string, std::string> VaultState::to_file_text() const {
  try {
    ordered_json doc = ordered_json::object();
    doc[std::string(kAgentsMdSeeded)] = agents_md_seeded;
    doc[std::string(kArchiveVisible)] = archive_visible;
    // `other` must not hold one of the two known keys, since it would overwrite the flag set
    // above; parse keeps to this. A value that is not JSON throws here and becomes the error text.
    for (const auto& [key, value] : other) doc[key] = ordered_json::parse(value);
    return doc.dump(2);
  } catch (const ordered_json::exception& e) {
    return std::unexpected(e.what());
  }
}

VaultState read_vault_state(const fs::path& root) {
  const std::optional<std::string> text = read_side_file_lenient(root, kVaultStateFile);
  if (!text) return {};
  auto state = VaultState::parse(*text);
  // One bad member costs the whole file: {"agentsMdSeeded": true, "archiveVisible": "yes"} reads
  // as both flags false.
  return state ? std::move(*state) : VaultState{};
}

void update_vault_state(const fs::path& root, const std::function<void(VaultState&)>& change) {
  if (auto updated = update(root, change); !updated) {
    diag("vault", fmt::format("couldn't update {}/{}: {}", kSideFolder, kVaultStateFile,
                              updated.error().message()));
  }
}

}  // namespace velmo::vault
