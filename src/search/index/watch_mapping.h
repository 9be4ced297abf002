// What a batch of file events means for the index: the IndexJobs to queue,
// the note paths the windows are told about, and the notes that moved. The
// watcher thread (watcher.h) runs this on every batch; it only looks at the
// disk (through a FileProbe) and never changes anything.
//
// Per event path, relative to the vault root:
//   - outside the root, the root itself, or not indexable (hidden segments,
//     the root "AGENTS.md", ...): nothing;
//   - a note ("....md"): created or modified, a job "changed" when its folder
//     lists exactly its name and "removed" when not; removed: "removed";
//   - anything else without an extension whose name does not begin with "."
//     and that is a folder or gone: a full scan when it was created, removed
//     or renamed, since the folder's notes came or went with it;
//   - a lost-track event (rescan): a full scan.
// A full scan replaces every other job of the batch.
#ifndef VELMO_SEARCH_INDEX_WATCH_MAPPING_H_
#define VELMO_SEARCH_INDEX_WATCH_MAPPING_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_watcher.h"
#include "search/index/index_job.h"

namespace velmo::search::index {

// How the mapping looks at the disk. The real one asks the file system;
// tests may pose as a volume that ignores letter case.
class FileProbe {
 public:
  enum class Entry : uint8_t {
    kNone,     // nothing is there
    kFolder,   // a folder itself (not a link to one)
    kOther,    // anything else
    kUnknown,  // it cannot be told (no permission, an I/O error)
  };

  virtual ~FileProbe() = default;
  // The names of the entries of `folder`; none when it cannot be listed.
  virtual std::optional<std::vector<std::string>> list(const std::filesystem::path& folder) const;
  // What is at `path`, links not followed.
  virtual Entry entry_at(const std::filesystem::path& path) const;
  // Whether something may be at `path`, following links: false only when
  // the system says nothing is there.
  virtual bool may_exist(const std::filesystem::path& path) const;
};

// The system's file system.
const FileProbe& disk_probe();

// Folder listings, kept for one batch: a folder is listed once, on first use.
class FolderListings {
 public:
  explicit FolderListings(const FileProbe& probe = disk_probe()) : probe_(probe) {}

  // Whether the listing of `folder` holds exactly `name`, both in canonical
  // composition (NFC) and compared case-sensitively; none when the folder
  // cannot be listed. A case-only rename on a volume that ignores case
  // leaves the old name answering to a lookup, but not in the listing.
  std::optional<bool> has_exact(const std::filesystem::path& folder, std::string_view name);

  // The probe the folders are listed with.
  const FileProbe& probe() const { return probe_; }

 private:
  using Names = std::unordered_set<std::string>;

  const FileProbe& probe_;
  std::unordered_map<std::string, std::optional<Names>> listings_;  // folder -> names (NFC)
};

// A note that was moved or renamed, by vault-relative paths.
struct MovedNote {
  std::string from;
  std::string to;

  friend bool operator==(const MovedNote&, const MovedNote&) = default;
};

// {"from","to"}.
nlohmann::ordered_json to_json(const MovedNote& moved);

// What one batch of events gives.
struct BatchPlan {
  std::vector<IndexJob> jobs;        // in event order, repeats kept; or one full scan
  std::vector<std::string> changed;  // the jobs' paths once each, then one-off files
  std::vector<MovedNote> moved;      // filled only when `changed` is not empty
};

// Maps `events` under the canonical `root`. Each path outside the root is a
// line for `log` ("event path outside vault root, skipped: {path}"). A note
// whose folder cannot be listed is looked up directly instead (a folder
// that is passing unreadable must not drop its notes).
BatchPlan plan_batch(const std::filesystem::path& root, std::span<const platform::FileEvent> events,
                     FolderListings& listings, const std::function<void(std::string_view)>& log);

// The notes renamed or moved in `events`: each whole rename (two paths)
// whose two vault-relative paths are distinct indexable notes, in order.
std::vector<MovedNote> moved_notes(std::span<const platform::FileEvent> events,
                                   const std::filesystem::path& root);

// `path` relative to `root`, component by component, "/"-separated with
// ill-formed UTF-8 as U+FFFD; none when `path` is not below `root` (the root
// itself is the empty text).
std::optional<std::string> vault_relative(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_WATCH_MAPPING_H_
