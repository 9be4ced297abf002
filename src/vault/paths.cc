/*
 * Turns untrusted-looking spellings of vault-relative paths into checked absolute paths or uniform
 * relative ones, and sorts paths into indexable, hidden and one-off. Functions that take the root
 * consult the disk; the others work on the text alone. Folder canonicalisation first runs the full
 * resolution and then splits the same text again, so its disk lookups see only accepted
 * components. The purely textual helpers do not refuse links or absolute paths, so their results
 * still need resolving before file access.
 */
#include "vault/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "pathtext/path_text.h"

namespace velmo::vault {
namespace {

constexpr std::string_view kNotRelative = "path must be relative to the vault: ";
constexpr std::string_view kSymlink = "symbolic links are not supported in vault paths: ";

// Splits like a path parser does: repeated and trailing separators give no
// component, and "." is dropped unless it stands first.
std::vector<std::string_view> split_components(std::string_view rel) {
  std::vector<std::string_view> parts = pathtext::non_empty_parts(rel);
  if (parts.size() > 1) {
    // Starting at the second part keeps a leading ".", which resolve_vault_path then refuses:
    // "a/./b" becomes a, b while "./a" stays as it is. The size check above keeps begin() + 1
    // within the vector.
    parts.erase(std::remove(parts.begin() + 1, parts.end(), "."), parts.end());
  }
  return parts;
}

// Testing out for emptiness places the separators correctly only because no part is empty.
std::string join_components(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace

// Only A to Z are folded, independent of locale; bytes of non-ASCII characters must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<std::filesystem::path> resolve_vault_path(const std::filesystem::path& root,
                                                 std::string_view rel, bool allow_root) {
  if (rel.empty()) {
    if (allow_root) return root;
    return std::unexpected(AppError::invalid_path("path cannot be empty"));
  }
  // This has to come before the split, which drops empty parts and would make "/a" look like "a".
  if (rel.front() == '/') {
    return std::unexpected(AppError::invalid_path(std::string(kNotRelative) + std::string(rel)));
  }
  const auto parts = split_components(rel);
  for (const auto& p : parts) {
    // ".." is refused even where it would stay inside, as in "a/../b". A NUL would end the C
    // string given to lstat, so the check would concern a shorter path than the one named.
    if (p == "." || p == ".." || p.find('\0') != std::string_view::npos) {
      return std::unexpected(AppError::invalid_path(std::string(kNotRelative) + std::string(rel)));
    }
  }
  std::filesystem::path out = root;
  for (const auto& p : parts) {
    out /= std::string(p);
    struct stat st;
    // lstat looks at the entry itself, not at a link's target, and testing after each appended
    // component catches a link in the middle before anything beyond it is examined. A failed lstat
    // counts as no link, which lets paths that do not exist yet through. The root itself is not
    // tested.
    if (::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(AppError::invalid_path(std::string(kSymlink) + std::string(rel)));
    }
  }
  return out;
}

Result<std::string> canonical_folder_path(const std::filesystem::path& root, std::string_view rel,
                                          bool allow_root) {
  if (auto r = resolve_vault_path(root, rel, allow_root); !r) return std::unexpected(r.error());
  auto parts = split_components(rel);
  // Reached for the empty path when allow_root let it pass; parts[0] below needs at least one
  // component.
  if (parts.empty()) return std::string();
  std::string_view system;
  if (equals_ignore_ascii_case(parts[0], "inbox")) {
    system = "Inbox";
  } else if (equals_ignore_ascii_case(parts[0], "archive") ||
             equals_ignore_ascii_case(parts[0], ".archive")) {
    system = "Archive";
  }
  // The spelling as passed is kept when it names a folder of its own on
  // disk (a file system that tells letter case apart, or a legacy
  // ".archive"): the operation must act on what the caller named.
  if (!system.empty() && parts[0] != system) {
    const std::filesystem::path named = root / std::string(parts[0]);
    // "INBOX/x" becomes "Inbox/x" when no INBOX exists, or when INBOX and Inbox are one entry on a
    // case-insensitive file system. If both exist separately, "INBOX/x" stays.
    if (!pathtext::exists_at(named) || pathtext::same_entry(named, root / std::string(system))) {
      parts[0] = system;
    }
  }
  return join_components(parts);
}

bool is_hidden_path(std::string_view rel) {
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start && rel[start] == '.') return true;
    start = end + 1;
  }
  return false;
}

// The order matters: AGENTS.md is compared before the ".archive/" prefix is removed, so
// ".archive/AGENTS.md" is indexable while the top-level one is not. After the 9 characters of the
// prefix are gone, the rest must hold no hidden component, so ".archive/.x/a.md" is refused.
bool is_indexable(std::string_view rel) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (rel == "AGENTS.md") return false;
  if (rel == ".archive") return true;
  if (rel.starts_with(".archive/")) rel.remove_prefix(9);
  return !is_hidden_path(rel);
}

bool is_note_path(std::string_view rel) {
  // The walk takes a name whose extension is exactly "md": ".md" alone is a
  // hidden name, and is_indexable refuses it.
  return rel.ends_with(".md") && is_indexable(rel);
}

// Whatever else is_indexable refuses has a hidden component, so with hidden paths excluded only
// the top-level AGENTS.md remains.
bool is_one_off_file(std::string_view rel) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return rel.ends_with(".md") && !is_indexable(rel) && !is_hidden_path(rel);
}

// ".archive" is not reserved here, although canonical_folder_path maps it to "Archive".
bool is_reserved_root_name(std::string_view name) {
  return equals_ignore_ascii_case(name, "inbox") || equals_ignore_ascii_case(name, "archive");
}

Result<void> validate_path_component(std::string_view component, std::string_view label) {
  if (component.empty() || component == "." || component == ".." ||
      component.find('/') != std::string_view::npos ||
      component.find('\\') != std::string_view::npos ||
      component.find('\0') != std::string_view::npos) {
    return std::unexpected(
        AppError::invalid_path(std::string(label) + " must be a single non-empty path component"));
  }
  return {};
}

Result<void> validate_new_name(std::string_view name, std::string_view label) {
  // Runs first, so separators, dot names and NUL are settled before the control character test.
  if (auto valid = validate_path_component(name, label); !valid) return valid;
  if (pathtext::has_control_character(name)) {
    return std::unexpected(
        AppError::invalid_path(std::string(label) + " must be a single non-empty path component"));
  }
  return {};
}

// Neither argument is normalised: a folder "a/" with name "b" gives "a//b".
std::string join_rel(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  out += '/';
  out += name;
  return out;
}

// Unlike split_components, this drops a leading "." as well. It validates nothing: ".." stays in
// the result and a leading "/" vanishes.
std::string normal_rel(std::string_view rel) {
  std::string out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view part = rel.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

// Both walks share one stack of parts, so ".." in target can remove components that folder pushed:
// "a/b" with "../c.md" pushes a and b, pops b, then pushes c.md. A leading "/" in target only
// yields an empty part, so it is read as relative.
std::optional<std::string> resolve_relative(std::string_view folder, std::string_view target) {
  std::vector<std::string_view> parts;
  const auto walk = [&parts](std::string_view path) {
    while (true) {
      const size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      if (part == "..") {
        // Climbing above the root fails at once, even if later parts would lead back in.
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      if (slash == std::string_view::npos) return true;
      path.remove_prefix(slash + 1);
    }
  };
  if (!walk(folder) || !walk(target)) return std::nullopt;
  return join_components(parts);
}

// A trailing "/" counts as the last one, so "a/b/" gives "a/b".
std::string_view parent_of(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
}

}  // namespace velmo::vault
