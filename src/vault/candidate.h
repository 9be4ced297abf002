// Judging a folder offered as a vault, before anything is created in it:
// a vault is watched as a whole, gets an Inbox and an Archive and has every
// Markdown file in it indexed, so the whole disk, the home folder and the
// system's folders are refused, and folders that hold far more than notes
// are reported as broad. Also picks the folder of a brand-new vault.
//
// Every folder handed in is absolute and canonical; the home folder is the
// user's home as the system reports it. Nothing here fails or writes.
#ifndef VELMO_VAULT_CANDIDATE_H_
#define VELMO_VAULT_CANDIDATE_H_

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmo::vault {

// What a bounded look into a folder found (candidate::check).
struct FolderSurvey {
  std::uint64_t folders = 0;  // visible sub-folders at any depth
  std::uint64_t files = 0;    // visible entries that are neither folders nor notes
  std::uint64_t notes = 0;    // visible files whose extension is exactly "md"
  bool capped = false;        // the survey stopped at its entry limit

  friend bool operator==(const FolderSurvey&, const FolderSurvey&) = default;
};

// The verdict on a folder.
struct Candidate {
  enum class Kind {
    kVault,    // already holds ".velmo" or ".tarvo"
    kFine,     // nothing speaks against it
    kRefused,  // must not be a vault; `reason` is shown to the user as it stands
    kBroad,    // may be used but holds much besides notes; `survey` says what
  };

  static Candidate vault() { return Candidate(Kind::kVault); }
  static Candidate fine() { return Candidate(Kind::kFine); }
  static Candidate refused(std::string reason);
  static Candidate broad(const FolderSurvey& survey);

  Kind kind;
  std::string reason;   // kRefused only
  FolderSurvey survey;  // kBroad only

  // {"kind":"vault"}, {"kind":"fine"}, {"kind":"refused","reason":...} or
  // {"kind":"broad","folders":...,"files":...,"notes":...,"capped":...}.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const Candidate&, const Candidate&) = default;

 private:
  explicit Candidate(Kind k) : kind(k) {}
};

namespace candidate {

// At most this many directory entries, hidden ones included, are looked at
// by the survey of check().
inline constexpr std::uint64_t kSurveyLimit = 2000;

// The sentence for the user when `folder` must never be a vault, or none:
// the file-system root and the folders above `home` (the whole disk), `home`
// itself unless it already is a vault, the system's folders (/usr, /bin,
// /sbin, /lib*, /etc, /var, /tmp, /opt, /dev, /proc, /sys, /run outside
// /run/media, /boot, /srv), and inside `home` the Library folder (all but a
// cloud provider's folder within Library/CloudStorage or Library/Mobile
// Documents) and the Applications folder. A folder inside `home` is judged by
// the home's rules alone, so a home below /var (image-based desktops) works.
std::optional<std::string> refusal_among(const std::filesystem::path& folder,
                                         const std::filesystem::path& home);

// The full verdict: refused (refusal_among), else vault (has_vault_marker),
// else broad or fine by the folder's place and a breadth-first survey of at
// most kSurveyLimit entries. Unreadable folders and entries are skipped.
Candidate check(const std::filesystem::path& folder, const std::filesystem::path& home);

// The verdict of check() for a folder that refusal_among() lets through:
// vault, else broad or fine. Split out so the survey can be judged wherever
// a folder lies.
Candidate judge(const std::filesystem::path& folder, const std::filesystem::path& home);

// The folder for a new vault under `parent`: parent/"Velmo", else the first
// usable parent/"Velmo n" for n = 2, 3, ... A path is usable when nothing is
// there, when it already is a vault, or when it is a folder holding nothing
// but hidden entries. Creates nothing.
std::filesystem::path new_vault_path(const std::filesystem::path& parent);

// Whether folder/".velmo", else folder/".tarvo", is a directory (symbolic
// links followed).
bool has_vault_marker(const std::filesystem::path& folder);

}  // namespace candidate
}  // namespace velmo::vault

#endif  // VELMO_VAULT_CANDIDATE_H_
