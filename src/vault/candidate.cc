#include "vault/candidate.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <array>
#include <deque>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/place_words.h"
#include "vault/path_parts.h"

namespace velmo::vault {

Candidate Candidate::refused(std::string reason) {
  Candidate out(Kind::kRefused);
  out.reason = std::move(reason);
  return out;
}

Candidate Candidate::broad(const FolderSurvey& survey) {
  Candidate out(Kind::kBroad);
  out.survey = survey;
  return out;
}

nlohmann::ordered_json Candidate::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (kind) {
    case Kind::kVault:
      out["kind"] = "vault";
      break;
    case Kind::kFine:
      out["kind"] = "fine";
      break;
    case Kind::kRefused:
      out["kind"] = "refused";
      out["reason"] = reason;
      break;
    case Kind::kBroad:
      out["kind"] = "broad";
      out["folders"] = survey.folders;
      out["files"] = survey.files;
      out["notes"] = survey.notes;
      out["capped"] = survey.capped;
      break;
  }
  return out;
}

namespace candidate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWholeDisk =
    "That folder holds your whole disk. Pick or create a folder just for your notes.";
constexpr std::string_view kHomeFolder =
    "That's your whole home folder. Velmo would add an Inbox to it and watch everything in it. "
    "Create a folder just for your notes instead.";
constexpr std::string_view kInsideLibrary =
    "That's inside your Library folder, where apps keep their data. Pick or create a folder just "
    "for your notes.";

// The system's own folders, as first components of an absolute path; any
// first component beginning with "lib" counts too (lib, lib32, lib64, ...).
constexpr std::array<std::string_view, 13> kSystemTops = {
    "usr", "bin", "sbin", "etc", "var", "tmp", "opt", "dev", "proc", "sys", "run", "boot", "srv",
};

std::string system_folder_text() {
  return fmt::format(
      "That's a folder {} or your apps rely on. Pick or create a folder just for your notes.",
      platform::place_word(platform::Place::kSystem));
}

// The names of an absolute path after its root, byte for byte; the root
// itself has none. Empty names (a trailing "/") are dropped.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path.relative_path()) {
    if (!part.empty()) out.push_back(part.native());
  }
  return out;
}

// Whether `prefix` is a whole-component prefix of `path` (or equal to it).
bool starts_with(std::span<const std::string> path, std::span<const std::string> prefix) {
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

// Whether the absolute path lies in a system folder. Removable volumes are
// mounted below /run/media, which therefore is not the system's.
bool in_system_folder(std::span<const std::string> parts) {
  if (parts.empty()) return false;
  const std::string& top = parts[0];
  if (top.starts_with("lib")) return true;
  if (top == "run") return parts.size() < 2 || parts[1] != "media";
  for (std::string_view name : kSystemTops) {
    if (top == name) return true;
  }
  return false;
}

// Whether the absolute path is the top folder of a mounted volume:
// /media/USER/NAME, /run/media/USER/NAME or /mnt/NAME.
bool is_volume_top(std::span<const std::string> parts) {
  if (parts.size() == 3 && parts[0] == "media") return true;
  if (parts.size() == 4 && parts[0] == "run" && parts[1] == "media") return true;
  return parts.size() == 2 && parts[0] == "mnt";
}

bool is_directory_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The breadth-first survey: every entry seen counts toward the limit, but
// only visible ones are counted, and hidden folders are never entered.
FolderSurvey survey_folder(const fs::path& folder) {
  FolderSurvey survey;
  std::uint64_t seen = 0;
  std::deque<fs::path> queue{folder};
  while (!queue.empty()) {
    const fs::path current = std::move(queue.front());
    queue.pop_front();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (seen >= kSurveyLimit) {
        survey.capped = true;
        return survey;
      }
      ++seen;
      const std::string name = utf8_lossy(it->path().filename().native());
      if (name.starts_with('.')) continue;
      std::error_code type_ec;
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        ++survey.folders;
        queue.push_back(it->path());
      } else if (extension(name) == std::optional<std::string_view>("md")) {
        ++survey.notes;
      } else {
        ++survey.files;
      }
    }
  }
  return survey;
}

// Whether the folder's place alone makes it broad: one of the home folder's
// Desktop, Documents or Downloads, a cloud provider's or synchronised
// container's top folder inside Library, or a volume's top folder.
bool broad_by_place(std::span<const std::string> parts, std::span<const std::string> home_parts,
                    bool home_known) {
  if (home_known && parts.size() > home_parts.size() && starts_with(parts, home_parts)) {
    const std::span<const std::string> rel = parts.subspan(home_parts.size());
    if (rel.size() == 1 &&
        (rel[0] == "Desktop" || rel[0] == "Documents" || rel[0] == "Downloads")) {
      return true;
    }
    if (rel.size() == 3 && rel[0] == "Library") return true;
  }
  return is_volume_top(parts);
}

// Whether a new vault may go at `path`.
bool usable_for_new_vault(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  if (has_vault_marker(path)) return true;
  if (!S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!utf8_lossy(it->path().filename().native()).starts_with('.')) return false;
  }
  return !ec;
}

}  // namespace

std::optional<std::string> refusal_among(const fs::path& folder, const fs::path& home) {
  const std::vector<std::string> parts = components(folder);
  if (parts.empty()) return std::string(kWholeDisk);

  // An unknown home folder cannot be told apart from the root; its rules
  // are skipped rather than applied to every folder.
  const bool home_known = !home.empty();
  const std::vector<std::string> home_parts = components(home);
  if (home_known && starts_with(home_parts, parts)) {
    if (parts.size() != home_parts.size()) return std::string(kWholeDisk);
    if (has_vault_marker(folder)) return std::nullopt;
    return std::string(kHomeFolder);
  }
  // A folder inside the home is judged by the home's rules alone, even when
  // the home itself lies below a system folder (/var/home on image-based
  // desktops).
  if (home_known && starts_with(parts, home_parts)) {
    const std::span<const std::string> rel = std::span(parts).subspan(home_parts.size());
    if (rel[0] == "Library") {
      const bool cloud_provider =
          rel.size() >= 3 && (rel[1] == "CloudStorage" || rel[1] == "Mobile Documents");
      if (!cloud_provider) return std::string(kInsideLibrary);
    } else if (rel[0] == "Applications") {
      return system_folder_text();
    }
    return std::nullopt;
  }
  if (in_system_folder(parts)) return system_folder_text();
  return std::nullopt;
}

Candidate check(const fs::path& folder, const fs::path& home) {
  if (auto reason = refusal_among(folder, home)) {
    return Candidate::refused(std::move(*reason));
  }
  return judge(folder, home);
}

Candidate judge(const fs::path& folder, const fs::path& home) {
  if (has_vault_marker(folder)) return Candidate::vault();

  const FolderSurvey survey = survey_folder(folder);
  const std::uint64_t others = survey.folders + survey.files;
  const bool broad = broad_by_place(components(folder), components(home), !home.empty()) ||
                     (others >= 300 && survey.notes * 4 < others);
  return broad ? Candidate::broad(survey) : Candidate::fine();
}

fs::path new_vault_path(const fs::path& parent) {
  fs::path path = parent / "Velmo";
  for (std::uint64_t n = 2; !usable_for_new_vault(path); ++n) {
    path = parent / fmt::format("Velmo {}", n);
  }
  return path;
}

bool has_vault_marker(const fs::path& folder) {
  return is_directory_following_links(folder / ".velmo") ||
         is_directory_following_links(folder / ".tarvo");
}

}  // namespace candidate
}  // namespace velmo::vault
