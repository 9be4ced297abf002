/*
 * Cuts "/"-separated texts with string views and compares what lstat reports about paths. The text
 * helpers copy no characters: each returned view points into the caller's buffer and must not
 * outlive it.
 */
#include "pathtext/path_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace velmo::pathtext {

std::vector<std::string_view> split_at_slash(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t slash = text.find('/');
    parts.push_back(text.substr(0, slash));
    // Checked only after the push, so "a/" still yields its final empty part.
    if (slash == std::string_view::npos) return parts;
    text.remove_prefix(slash + 1);
  }
}

std::vector<std::string_view> non_empty_parts(std::string_view text) {
  std::vector<std::string_view> parts = split_at_slash(text);
  std::erase_if(parts, [](std::string_view part) { return part.empty(); });
  return parts;
}

std::string_view trim_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string_view last_component(std::string_view path) {
  // memrchr, not rfind: rfind steps back a byte at a time, and every link
  // resolved by name looks up the last component of its target.
  const void* slash = path.empty() ? nullptr : ::memrchr(path.data(), '/', path.size());
  if (slash == nullptr) return path;
  // For "a/" the offset equals the size, which substr accepts and answers with an empty view.
  return path.substr(static_cast<size_t>(static_cast<const char*>(slash) - path.data()) + 1);
}

bool has_control_character(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // control characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool exists_at(const std::filesystem::path& path) {
  struct stat st;
  // Any lstat failure reads as nothing there, an unreadable parent directory included.
  return ::lstat(path.c_str(), &st) == 0;
}

// Inode numbers are unique only within one device, so both are compared. Two hard links to one
// file also match; a path that is missing matches nothing, not even itself.
bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace velmo::pathtext
