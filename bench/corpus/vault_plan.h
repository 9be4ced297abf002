// VaultPlan: everything about a generated vault that more than one note needs
// to know: the folder tree, each note's folder, name, language, headline
// section and times, the attachments, the tag vocabulary and which notes
// links favour. Note bodies are composed from it one at a time
// (NoteComposer).
//
// Names are unique within a folder (by link key, so the vault also works on
// a file system that ignores case or normal form; a third of the names
// outside ASCII are stored decomposed) but not across folders:
// as in real vaults, a few names ("Overview", "Ideas", a reused title) stand
// in several folders, and links to them need the resolver's ranking.
#ifndef VELMO_BENCH_CORPUS_VAULT_PLAN_H_
#define VELMO_BENCH_CORPUS_VAULT_PLAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/languages.h"
#include "corpus/rng.h"
#include "corpus/weighted_sampler.h"
#include "corpus/word_list.h"

namespace velmo::corpus {

// The span of the generated creation times: 2019-01-01 to 2025-06-30.
inline constexpr int64_t kFirstTime = 1546300800;
inline constexpr int64_t kLastTime = 1751327999;

struct PlannedFolder {
  std::string path;  // vault-relative, "/"-separated; "" for the vault itself
  int depth;         // components in path
};

// Per-note properties drawn by the plan.
enum NoteFlags : uint8_t {
  kCrLf = 1,     // written with CR LF line ends
  kLong = 2,     // forced into the longest size class
  kJournal = 4,  // a daily note named by its date
};

struct PlannedNote {
  uint32_t folder;      // index into folders()
  std::string name;     // file name without ".md"
  std::string section;  // the text of its "## " heading that links may name
  int64_t created;      // written as created_at when the note has frontmatter
  int64_t modified;     // the file's modification time
  uint8_t flags;        // NoteFlags
  LanguageId language;  // what its text is written in
};

enum class AttachmentKind : uint8_t { kPng, kPdf, kCsv };

struct PlannedAttachment {
  std::string name;  // file name inside kAttachmentsFolder
  AttachmentKind kind;
};

inline constexpr std::string_view kAttachmentsFolder = ".attachments";

class VaultPlan {
 public:
  // Plans a vault of `note_count` notes for `seed`. REQUIRES: note_count > 0.
  static VaultPlan make(const WordList& words, uint64_t seed, uint32_t note_count);

  // Folders, each after its parent; folders()[0] is the vault itself.
  const std::vector<PlannedFolder>& folders() const { return folders_; }
  const std::vector<PlannedNote>& notes() const { return notes_; }
  const std::vector<PlannedAttachment>& attachments() const { return attachments_; }
  const std::vector<std::string>& tags() const { return tags_; }
  // By tag: another spelling of it that notes use now and then (other
  // letter case), or "" for most tags.
  const std::vector<std::string>& tag_spellings() const { return tag_spellings_; }

  // Appends the vault-relative path of note `index` ("folder/name.md").
  void append_note_path(std::string& out, size_t index) const;

  // The folder of note `index`, "" at the vault's top.
  const std::string& folder_of(size_t index) const { return folders_[notes_[index].folder].path; }

  // A note for a link to point at: a few hubs get most links, as in a
  // vault that grew around some central notes.
  size_t draw_link_target(Rng& rng) const { return by_popularity_[popularity_.sample(rng)]; }

  // A title that no note of the vault has, for links to notes not written yet.
  const std::string& draw_missing_title(Rng& rng) const {
    return missing_titles_[rng.below(missing_titles_.size())];
  }

  // A tag (an index into tags()), common ones more often.
  size_t draw_tag(Rng& rng) const { return tag_popularity_.sample(rng); }

  // A tag outside ASCII, for notes in other languages.
  size_t draw_non_ascii_tag(Rng& rng) const {
    return non_ascii_tags_[rng.below(non_ascii_tags_.size())];
  }

 private:
  VaultPlan(std::vector<PlannedFolder> folders, std::vector<PlannedNote> notes,
            std::vector<PlannedAttachment> attachments, std::vector<std::string> tags,
            std::vector<std::string> tag_spellings, std::vector<std::string> missing_titles,
            std::vector<uint32_t> by_popularity);

  std::vector<PlannedFolder> folders_;
  std::vector<PlannedNote> notes_;
  std::vector<PlannedAttachment> attachments_;
  std::vector<std::string> tags_;            // without "#"
  std::vector<std::string> tag_spellings_;   // by tag: another spelling or ""
  std::vector<uint32_t> non_ascii_tags_;     // indexes into tags_; never empty
  std::vector<std::string> missing_titles_;  // no note has these names
  std::vector<uint32_t> by_popularity_;      // note indexes, most linked first
  WeightedSampler popularity_;               // over by_popularity_
  WeightedSampler tag_popularity_;           // over tags_
};

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_VAULT_PLAN_H_
