// LinkResolver: turns a link's target text, seen from the note that holds
// the link, into the vault-relative path of the note it denotes.
#ifndef VELMO_VAULT_LINK_RESOLVER_H_
#define VELMO_VAULT_LINK_RESOLVER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/packed_strings.h"

namespace velmo::vault {

// How a resolution found its note, in this order of values.
enum class FoundBy : uint8_t {
  kVaultPath = 0,  // the target is a path from the vault root
  kRelative = 1,   // the target is a path from the linking note's folder
  kFileName = 2,   // the target's last component named the note's file
};

struct Resolution {
  std::string_view path;  // the note's path, valid as long as the resolver lives
  FoundBy found_by;
};

// Immutable after construction; may be shared between threads. Every
// comparison is made on link keys (link_key.h), and a final ".md" of a
// target or a path is ignored (ASCII case ignored).
class LinkResolver {
 public:
  // An empty resolver; resolves nothing.
  LinkResolver() = default;

  // Indexes `note_paths` (vault-relative, "/"-separated). When two paths
  // share a key, the one earlier in the list wins the lookup by path; the
  // notes sharing a file name are ranked by fewer "/" first, then the key of
  // the whole path, then the path, then their order in the list.
  explicit LinkResolver(std::span<const std::string> note_paths);

  // The note that `target` denotes when written in the note at `from_path`,
  // with the way it was found, or none. The target is trimmed of white
  // space; one starting with "/" is a path from the vault root, one starting
  // with "./" or "../" a path from the linking note's folder, any other with
  // a "/" first the one then the other. When these find nothing, and for a
  // bare name, the target's last component is looked up among file names:
  // the candidate in the linking note's own folder wins, else the first
  // candidate in the ranking above. At most three hash lookups, no sorting.
  std::optional<Resolution> resolve_via(std::string_view target, std::string_view from_path) const;

  // The number of note paths indexed.
  size_t size() const { return paths_.size(); }
  // The note paths indexed, in input order: the one list of a vault's notes
  // its holder needs to keep.
  const PackedStrings& paths() const { return paths_; }

 private:
  // A note sharing its file name with others: its index in paths_ and the
  // key of its folder, compared with the linking note's folder.
  struct NameCandidate {
    uint32_t index;
    std::string folder_key;
  };
  // The notes with one file name: the first one listed, and when there are
  // several, ranked_count of them in their ranking from ranked_[ranked_begin].
  struct NameEntry {
    uint32_t first;
    uint32_t ranked_begin = 0;
    uint32_t ranked_count = 0;
  };

  std::optional<Resolution> by_path(std::string_view key, FoundBy found_by) const;
  std::optional<Resolution> relative(std::string_view target, std::string_view from_path) const;
  std::optional<Resolution> by_name(std::string_view target, std::string_view from_path) const;

  // A vault's worth of paths and keys stays resident as long as its indexer
  // task: packed, not a string and a map node per note.
  PackedStrings paths_;                // the notes, in input order
  PackedStrings path_keys_;            // key of paths_[i] without ".md"
  PackedStringIndex by_path_;          // path key -> first index in paths_
  PackedStrings name_keys_;            // keys of file names without ".md", each once
  PackedStringIndex by_name_;          // name key -> its index in name_keys_ and names_
  std::vector<NameEntry> names_;       // the notes of each name key
  std::vector<NameCandidate> ranked_;  // the ranked notes of shared names, name by name
};

}  // namespace velmo::vault

#endif  // VELMO_VAULT_LINK_RESOLVER_H_
