#include "search/index/watch_mapping.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "pathtext/path_text.h"
#include "vault/link_key.h"
#include "vault/path_parts.h"
#include "vault/paths.h"

namespace velmo::search::index {
namespace {

namespace fs = std::filesystem;
using platform::FileEvent;
using platform::FileEventKind;
using platform::ModifyKind;
using platform::RenameMode;

// A note path: it ends in ".md", in lower case.
bool is_note_path(std::string_view rel) { return rel.size() >= 3 && rel.ends_with(".md"); }

// Whether the note at `path` exists by its exact name.
bool note_exists(const fs::path& path, FolderListings& listings, const FileProbe& probe) {
  const std::string name = path.filename().native();
  if (!vault::is_valid_utf8(name)) return probe.may_exist(path);
  const std::optional<bool> listed = listings.has_exact(path.parent_path(), name);
  // An unreadable folder says nothing about its notes: a passing permission
  // or I/O problem must not remove them from the index.
  if (!listed) return probe.may_exist(path);
  return *listed;
}

// Whether `event` can bring or take a folder's notes along: a folder made,
// removed or renamed.
bool can_move_a_folder(const FileEvent& event) {
  return event.kind == FileEventKind::kCreate || event.kind == FileEventKind::kRemove ||
         (event.kind == FileEventKind::kModify && event.modify == ModifyKind::kName);
}

// Whether a path that is no note may be a folder whose notes came or went:
// a name without an extension, not hidden, that is a folder or gone. Such a
// path cannot be told from a file without an extension once it is gone.
bool may_be_folder(const fs::path& path, std::string_view rel, const FileProbe& probe) {
  const std::string_view name = pathtext::last_component(rel);
  if (name.starts_with('.') || vault::extension(name).has_value()) return false;
  const FileProbe::Entry entry = probe.entry_at(path);
  return entry == FileProbe::Entry::kFolder || entry == FileProbe::Entry::kNone;
}

void add_once(std::vector<std::string>& list, std::string_view path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.emplace_back(path);
}

}  // namespace

// ---- FileProbe --------------------------------------------------------------------

std::optional<std::vector<std::string>> FileProbe::list(const fs::path& folder) const {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  if (ec) return std::nullopt;
  return names;
}

FileProbe::Entry FileProbe::entry_at(const fs::path& path) const {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return Entry::kNone;
  if (ec) return Entry::kUnknown;
  return status.type() == fs::file_type::directory ? Entry::kFolder : Entry::kOther;
}

bool FileProbe::may_exist(const fs::path& path) const {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return status.type() != fs::file_type::not_found;
}

const FileProbe& disk_probe() {
  static const FileProbe probe;
  return probe;
}

// ---- FolderListings ---------------------------------------------------------------

std::optional<bool> FolderListings::has_exact(const fs::path& folder, std::string_view name) {
  auto [it, inserted] = listings_.try_emplace(folder.native());
  if (inserted) {
    if (auto names = probe_.list(folder)) {
      Names composed;
      composed.reserve(names->size());
      for (const std::string& entry : *names) composed.insert(vault::to_nfc(entry));
      it->second = std::move(composed);
    }
  }
  if (!it->second) return std::nullopt;
  return it->second->contains(vault::to_nfc(name));
}

// ---- Mapping ----------------------------------------------------------------------

nlohmann::ordered_json to_json(const MovedNote& moved) {
  return nlohmann::ordered_json{{"from", moved.from}, {"to", moved.to}};
}

namespace {

// The bytes of `path` below `root`; none when `path` is not below `root`.
std::optional<std::string_view> raw_relative(const fs::path& root, const fs::path& path) {
  std::string_view base = root.native();
  while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
  std::string_view full = path.native();
  if (!full.starts_with(base)) return std::nullopt;
  std::string_view rest = full.substr(base.size());
  if (!rest.empty() && base != "/") {
    if (rest.front() != '/') return std::nullopt;  // "/vault2" is not below "/vault"
    rest.remove_prefix(1);
  }
  return rest;
}

// The vault path of `path`, which must lead back to it: none for a name
// that is not UTF-8, whose replacement text would name another file. The
// vault walk leaves such files out, so their events change nothing.
std::optional<std::string> exact_relative(const fs::path& root, const fs::path& path) {
  const std::optional<std::string_view> raw = raw_relative(root, path);
  if (!raw || !vault::is_valid_utf8(*raw)) return std::nullopt;
  return std::string(*raw);
}

}  // namespace

std::optional<std::string> vault_relative(const fs::path& root, const fs::path& path) {
  const std::optional<std::string_view> raw = raw_relative(root, path);
  if (!raw) return std::nullopt;
  return vault::utf8_lossy(*raw);
}

BatchPlan plan_batch(const fs::path& root, std::span<const FileEvent> events,
                     FolderListings& listings, const std::function<void(std::string_view)>& log) {
  BatchPlan plan;
  bool full_scan = false;
  for (const FileEvent& event : events) {
    if (event.rescan) {
      full_scan = true;
      continue;
    }
    for (const fs::path& path : event.paths) {
      if (!raw_relative(root, path)) {
        log("event path outside vault root, skipped: " + path.string());
        continue;
      }
      const std::optional<std::string> rel = exact_relative(root, path);
      if (!rel) continue;
      if (rel->empty() || !vault::is_indexable(*rel)) continue;
      if (is_note_path(*rel)) {
        if (event.kind == FileEventKind::kCreate || event.kind == FileEventKind::kModify) {
          plan.jobs.push_back(note_exists(path, listings, listings.probe())
                                  ? IndexJob::changed(*rel)
                                  : IndexJob::removed(*rel));
        } else if (event.kind == FileEventKind::kRemove) {
          plan.jobs.push_back(IndexJob::removed(*rel));
        }
        continue;
      }
      if (!full_scan && can_move_a_folder(event) && may_be_folder(path, *rel, listings.probe())) {
        full_scan = true;
      }
    }
  }
  if (full_scan) plan.jobs = {IndexJob::full_scan()};

  for (const IndexJob& job : plan.jobs) {
    if (job.kind != IndexJob::Kind::kFullScan) add_once(plan.changed, job.path);
  }
  // A one-off file (the root AGENTS.md) gets no job, but the windows showing
  // it must still learn that it changed.
  for (const FileEvent& event : events) {
    for (const fs::path& path : event.paths) {
      const std::optional<std::string> rel = exact_relative(root, path);
      if (rel && vault::is_one_off_file(*rel)) add_once(plan.changed, *rel);
    }
  }
  if (!plan.changed.empty()) plan.moved = moved_notes(events, root);
  return plan;
}

std::vector<MovedNote> moved_notes(std::span<const FileEvent> events, const fs::path& root) {
  std::vector<MovedNote> moved;
  for (const FileEvent& event : events) {
    if (event.kind != FileEventKind::kModify || event.modify != ModifyKind::kName ||
        event.rename != RenameMode::kBoth || event.paths.size() != 2) {
      continue;
    }
    std::optional<std::string> from = exact_relative(root, event.paths[0]);
    std::optional<std::string> to = exact_relative(root, event.paths[1]);
    if (!from || !to || *from == *to) continue;
    auto is_note = [](const std::string& rel) {
      return is_note_path(rel) && vault::is_indexable(rel);
    };
    if (is_note(*from) && is_note(*to)) moved.push_back({std::move(*from), std::move(*to)});
  }
  return moved;
}

}  // namespace velmo::search::index
