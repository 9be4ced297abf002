#include "corpus/vault_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "corpus/timestamp.h"
#include "frontmatter/tags.h"
#include "vault/link_key.h"

namespace velmo::corpus {
namespace {

constexpr int kFirstYear = 2019;
constexpr int kLastYear = 2025;
constexpr int64_t kDay = 86400;
constexpr int kMaxFolderDepth = 4;

// Top-level folders every generated vault has besides Inbox, Archive and Journal.
constexpr std::string_view kTopFolders[] = {"Projects", "Areas",    "Resources", "Reading",
                                            "Meetings", "Personal", "Work",      "Ideas"};

// File names outside ASCII. One is decomposed (e + U+0301) on purpose: a name
// that normalises differently from how it is stored.
constexpr std::string_view kNonAsciiNames[] = {
    "Café meeting notes", "Überlegungen zum Projekt",     "Заметки о встрече",
    "日本語のメモ",       "Re\xcc\x81sume\xcc\x81 draft", "Ideas para el año",
    "Ångström units",     "Crème brûlée recipe",          "Ελληνικά σημειώσεις",
    "Launch 🚀 checklist",
};

// Names that many people give a note in more than one folder.
constexpr std::string_view kCommonTitles[] = {
    "Overview", "Index", "Notes",     "Ideas",   "Todo",      "README",
    "Plan",     "Goals", "Questions", "Roadmap", "Checklist", "Meeting notes",
};

// Per mille of notes (outside the Journal and other languages) named with a
// common title, and named like an earlier note; both end up in several
// folders, so about 5% of notes share their name. Every other name is new to
// the vault.
constexpr uint32_t kCommonTitleShare = 15;
constexpr uint32_t kReusedNameShare = 22;
constexpr int kFreshNameTries = 8;

// Per mille of names outside ASCII stored in decomposed form.
constexpr uint32_t kDecomposedNameShare = 330;

// Notes written in another language, dealt out in per mille.
constexpr uint32_t kOtherLanguageShare = 35;

// Where notes go, in per mille of all notes; the rest go to ordinary folders.
constexpr uint32_t kInboxShare = 50;
constexpr uint32_t kRootShare = 40;
constexpr uint32_t kJournalShare = 100;
constexpr uint32_t kArchiveShare = 140;

// A word that reads as a name: drawn like the text's words, but never a
// function word.
std::string_view name_word(const WordList& words, Rng& rng) { return words.draw_content(rng); }

void append_capitalized(std::string& out, std::string_view word) {
  const size_t at = out.size();
  out += word;
  if (out[at] >= 'a' && out[at] <= 'z') out[at] = static_cast<char>(out[at] - 'a' + 'A');
}

// `count` words, the first capitalized.
std::string phrase(const WordList& words, Rng& rng, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i == 0) {
      append_capitalized(out, name_word(words, rng));
    } else {
      out += ' ';
      out += name_word(words, rng);
    }
  }
  return out;
}

// `count` words of `language`, the first capitalized where the script has
// capitals.
std::string foreign_phrase(const Language& language, Rng& rng, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && language.spaced()) out += ' ';
    const std::string_view word = language.draw_content(rng);
    out += i == 0 ? capitalize_first(word) : std::string(word);
  }
  return out;
}

// Makes `name` unique in `taken` under `scope` (compared by link key, so
// ignoring case and normal form) by appending " 2", " 3", ... and records it.
std::string claim(std::unordered_set<std::string>& taken, std::string_view scope,
                  std::string name) {
  std::string key = std::string(scope) + '\0' + vault::link_key(name);
  if (taken.insert(key).second) return name;
  for (int n = 2;; ++n) {
    const std::string suffix = " " + std::to_string(n);
    if (taken.insert(key + suffix).second) return name + suffix;
  }
}

// Marks `want` distinct notes (at most all that can be) with `flag`, passing
// over notes that hold a flag of `avoid`.
void mark(std::vector<uint8_t>& flags, Rng& rng, size_t want, uint8_t flag, uint8_t avoid = 0) {
  const size_t open = std::count_if(flags.begin(), flags.end(),
                                    [&](uint8_t f) { return (f & (flag | avoid)) == 0; });
  want = std::min(want, open);
  for (size_t marked = 0; marked < want;) {
    uint8_t& f = flags[rng.below(flags.size())];
    if (f & (flag | avoid)) continue;
    f |= flag;
    ++marked;
  }
}

template <class T>
void shuffle(std::vector<T>& v, Rng& rng) {
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.below(i)]);
}

struct FolderTree {
  std::vector<PlannedFolder> folders;
  uint32_t inbox = 0;
  uint32_t archive = 0;
  uint32_t archive_years[kLastYear - kFirstYear + 1] = {};
  uint32_t journal_years[kLastYear - kFirstYear + 1] = {};
  std::vector<uint32_t> ordinary;  // folders that hold ordinary notes

  uint32_t add(std::unordered_set<std::string>& taken, std::string_view parent, std::string name) {
    std::string path = parent.empty() ? std::string() : std::string(parent) + "/";
    // Paths are unique by link key, so the tree works on any file system.
    std::string unique = claim(taken, "", path + name);
    const int depth = static_cast<int>(std::count(unique.begin(), unique.end(), '/')) + 1;
    folders.push_back(PlannedFolder{std::move(unique), depth});
    return static_cast<uint32_t>(folders.size() - 1);
  }
};

FolderTree plan_folders(const WordList& words, Rng& rng, uint32_t note_count) {
  FolderTree tree;
  std::unordered_set<std::string> taken;
  tree.folders.push_back(PlannedFolder{"", 0});
  tree.inbox = tree.add(taken, "", "Inbox");
  tree.archive = tree.add(taken, "", "Archive");
  tree.add(taken, "", "Journal");
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    tree.archive_years[y - kFirstYear] = tree.add(taken, "Archive", std::to_string(y));
    tree.journal_years[y - kFirstYear] = tree.add(taken, "Journal", std::to_string(y));
  }
  for (std::string_view top : kTopFolders)
    tree.ordinary.push_back(tree.add(taken, "", std::string(top)));

  // Further folders hang below the top folders or each other, at random.
  const uint32_t extra = std::clamp<uint32_t>(note_count / 40, 4, 5000);
  for (uint32_t k = 0; k < extra; ++k) {
    const uint32_t parent = tree.ordinary[rng.below(tree.ordinary.size())];
    if (tree.folders[parent].depth >= kMaxFolderDepth) continue;
    const std::string parent_path = tree.folders[parent].path;
    tree.ordinary.push_back(
        tree.add(taken, parent_path, phrase(words, rng, rng.chance(250) ? 2 : 1)));
  }
  return tree;
}

std::string note_name(const WordList& words, Rng& rng, int64_t created) {
  const uint64_t roll = rng.below(1000);
  if (roll < 50) {
    std::string name = "Meeting ";
    append_date(name, created);
    return name;
  }
  std::string name = phrase(words, rng, static_cast<int>(rng.between(1, 5)));
  if (roll < 80) name += " " + std::to_string(rng.between(1, 99));
  return name;
}

std::vector<PlannedAttachment> plan_attachments(const WordList& words, Rng& rng,
                                                uint32_t note_count) {
  const uint32_t count = std::clamp<uint32_t>(note_count / 100, 3, 500);
  std::vector<PlannedAttachment> out;
  for (uint32_t k = 0; k < count; ++k) {
    const std::string n = std::to_string(k + 1);
    switch (k % 3) {
      case 0:
        out.push_back(
            {std::string(words.draw_plain(rng)) + "-" + n + ".png", AttachmentKind::kPng});
        break;
      case 1:
        out.push_back({"Scan " + n + " " + std::string(words.draw_plain(rng)) + ".pdf",
                       AttachmentKind::kPdf});
        break;
      default:
        out.push_back(
            {std::string(words.draw_plain(rng)) + "_" + n + ".csv", AttachmentKind::kCsv});
        break;
    }
  }
  return out;
}

// A tag of another language: a content word, sometimes nested under another.
std::string foreign_tag(Rng& rng) {
  const Language& language = Language::get(kOtherLanguages[rng.below(std::size(kOtherLanguages))]);
  std::string tag(language.draw_content(rng));
  if (rng.chance(200)) {
    tag += '/';
    tag += language.draw_content(rng);
  }
  return tag;
}

// Another spelling of `tag` for one tag in ten: a lower-case tag with a
// capital, any other all in lower case; "" for the rest.
std::string other_spelling(const std::string& tag, Rng& rng) {
  if (!rng.chance(100)) return std::string();
  std::string other = vault::lower_case(tag);
  if (other == tag) other = capitalize_first(tag);
  return other == tag ? std::string() : other;
}

// The tag vocabulary, in these kinds (per cent of tags): plain lower-case
// words 52, hyphenated 8, nested ("area/sub", a few three deep) 16, with
// capitals ("Work", "ReadingList", "Area/Sub") 10, outside ASCII 14. Tags
// differ by their normal form, so no two are one tag spelled twice; a tenth
// of them have another spelling that notes use now and then
// (other_spelling).
std::vector<std::string> plan_tags(const WordList& words, Rng& rng, uint32_t note_count) {
  const uint32_t count = std::clamp<uint32_t>(note_count / 25, 20, 3000);
  std::unordered_set<std::string> seen;
  std::vector<std::string> tags;
  while (tags.size() < count) {
    std::string tag(words.draw_plain(rng));
    const uint64_t roll = rng.below(100);
    if (roll < 52) {
      // a plain word
    } else if (roll < 60) {
      tag += "-";
      tag += words.draw_plain(rng);
    } else if (roll < 76) {
      tag += "/";
      tag += words.draw_plain(rng);
      if (rng.chance(150)) {
        tag += "/";
        tag += words.draw_plain(rng);
      }
    } else if (roll < 86) {
      tag = capitalize_first(tag);
      const uint64_t shape = rng.below(3);
      if (shape == 1) tag += capitalize_first(words.draw_plain(rng));
      if (shape == 2) tag += "/" + capitalize_first(words.draw_plain(rng));
    } else {
      tag = foreign_tag(rng);
    }
    if (seen.insert(frontmatter::normalize_tag(tag)).second) tags.push_back(std::move(tag));
  }
  // Small vaults get their non-ASCII tags too.
  while (
      std::none_of(tags.begin(), tags.end(), [](const std::string& t) { return !is_ascii(t); })) {
    std::string tag = foreign_tag(rng);
    if (seen.insert(frontmatter::normalize_tag(tag)).second) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace

VaultPlan::VaultPlan(std::vector<PlannedFolder> folders, std::vector<PlannedNote> notes,
                     std::vector<PlannedAttachment> attachments, std::vector<std::string> tags,
                     std::vector<std::string> tag_spellings,
                     std::vector<std::string> missing_titles, std::vector<uint32_t> by_popularity)
    : folders_(std::move(folders)),
      notes_(std::move(notes)),
      attachments_(std::move(attachments)),
      tags_(std::move(tags)),
      tag_spellings_(std::move(tag_spellings)),
      non_ascii_tags_(),
      missing_titles_(std::move(missing_titles)),
      by_popularity_(std::move(by_popularity)),
      popularity_(WeightedSampler::zipf(by_popularity_.size())),
      tag_popularity_(WeightedSampler::zipf(tags_.size())) {
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (!is_ascii(tags_[i])) non_ascii_tags_.push_back(static_cast<uint32_t>(i));
  }
}

VaultPlan VaultPlan::make(const WordList& words, uint64_t seed, uint32_t note_count) {
  Rng rng = Rng::for_stream(seed, 0x706c616e);  // "plan"
  FolderTree tree = plan_folders(words, rng, note_count);

  // Ordinary folders fill unevenly: a few big ones, a long tail of small ones.
  std::vector<uint32_t> ordinary = tree.ordinary;
  shuffle(ordinary, rng);
  const WeightedSampler folder_sizes = WeightedSampler::zipf(ordinary.size());

  // Rare properties are dealt out, not rolled, so small vaults have them too.
  std::vector<uint8_t> flags(note_count, 0);
  constexpr uint8_t kNonAscii = 0x80;  // planning only: a name from kNonAsciiNames
  constexpr uint8_t kForeign = 0x40;   // planning only: written in another language
  mark(flags, rng, std::max<size_t>(2, note_count / 200), kLong);
  mark(flags, rng, std::max<size_t>(2, note_count / 150), kCrLf);
  mark(flags, rng, std::max<size_t>(3, note_count / 300), kNonAscii);
  // Never a long note: the share of text in other languages stays steady
  // from one seed to the next.
  mark(flags, rng,
       std::max<size_t>(std::size(kOtherLanguages), note_count * kOtherLanguageShare / 1000),
       kForeign, kLong | kNonAscii);

  // Names are claimed per folder; vault-wide keys keep missing titles apart.
  std::unordered_set<std::string> taken;
  std::unordered_set<std::string> name_keys;
  std::vector<PlannedNote> notes;
  notes.reserve(note_count);
  size_t non_ascii_used = 0;
  size_t foreign_used = 0;
  // Small vaults use fewer common titles, so those they use still repeat.
  const size_t common_titles = std::clamp<size_t>(note_count / 200, 2, std::size(kCommonTitles));
  for (uint32_t i = 0; i < note_count; ++i) {
    PlannedNote note{};
    note.flags = flags[i] & (kLong | kCrLf);
    note.language = LanguageId::kEnglish;
    if (flags[i] & kForeign) {
      note.language = kOtherLanguages[foreign_used++ % std::size(kOtherLanguages)];
    }
    note.created = static_cast<int64_t>(rng.between(kFirstTime, kLastTime));
    const uint64_t where = (flags[i] & kNonAscii) ? 1000 : rng.below(1000);
    std::string name;
    if (where < kInboxShare) {
      // The Inbox holds what came in lately.
      note.created = kLastTime - static_cast<int64_t>(rng.below(30 * kDay));
      note.folder = tree.inbox;
    } else if (where < kInboxShare + kRootShare) {
      note.folder = 0;
    } else if (where < kInboxShare + kRootShare + kJournalShare) {
      note.flags |= kJournal;
      note.folder = tree.journal_years[civil_time(note.created).year - kFirstYear];
      append_date(name, note.created);
    } else if (where < kInboxShare + kRootShare + kJournalShare + kArchiveShare) {
      note.folder = rng.chance(700) ? tree.archive_years[civil_time(note.created).year - kFirstYear]
                                    : tree.archive;
    } else {
      note.folder = ordinary[folder_sizes.sample(rng)];
    }
    const bool english = note.language == LanguageId::kEnglish;
    if (flags[i] & kNonAscii) {
      name = kNonAsciiNames[non_ascii_used++ % std::size(kNonAsciiNames)];
    } else if (name.empty()) {
      const uint64_t shared = english ? rng.below(1000) : 1000;
      if (shared < kCommonTitleShare) {
        name = kCommonTitles[rng.below(common_titles)];
      } else if (shared < kCommonTitleShare + kReusedNameShare && !notes.empty()) {
        const PlannedNote& earlier = notes[rng.below(notes.size())];
        if (!(earlier.flags & kJournal)) name = earlier.name;
      }
      for (int tries = 0; name.empty() && tries < kFreshNameTries; ++tries) {
        name = english ? note_name(words, rng, note.created)
                       : foreign_phrase(Language::get(note.language), rng,
                                        static_cast<int>(rng.between(1, 4)));
        if (name_keys.contains(vault::link_key(name))) name.clear();
      }
      if (name.empty()) name = note_name(words, rng, note.created);
    }
    note.name = claim(taken, std::to_string(note.folder), std::move(name));
    // Some names outside ASCII stored decomposed, as synced from a Mac.
    if (!is_ascii(note.name) && rng.chance(kDecomposedNameShare)) note.name = to_nfd(note.name);
    name_keys.insert(vault::link_key(note.name));
    note.section = english ? phrase(words, rng, static_cast<int>(rng.between(1, 4)))
                           : foreign_phrase(Language::get(note.language), rng,
                                            static_cast<int>(rng.between(1, 3)));
    const int64_t edited = static_cast<int64_t>(rng.below(120 * kDay));
    note.modified = std::min(note.created + edited, kLastTime);
    notes.push_back(std::move(note));
  }

  std::vector<PlannedAttachment> attachments = plan_attachments(words, rng, note_count);
  std::vector<std::string> tags = plan_tags(words, rng, note_count);
  std::vector<std::string> tag_spellings;
  for (const std::string& tag : tags) tag_spellings.push_back(other_spelling(tag, rng));

  // Titles of notes not written yet.
  std::vector<std::string> missing;
  while (missing.size() < 64) {
    std::string title = phrase(words, rng, static_cast<int>(rng.between(2, 4)));
    if (!name_keys.contains(vault::link_key(title))) missing.push_back(std::move(title));
  }

  std::vector<uint32_t> by_popularity(note_count);
  for (uint32_t i = 0; i < note_count; ++i) by_popularity[i] = i;
  shuffle(by_popularity, rng);

  return VaultPlan(std::move(tree.folders), std::move(notes), std::move(attachments),
                   std::move(tags), std::move(tag_spellings), std::move(missing),
                   std::move(by_popularity));
}

void VaultPlan::append_note_path(std::string& out, size_t index) const {
  const std::string& folder = folder_of(index);
  if (!folder.empty()) {
    out += folder;
    out += '/';
  }
  out += notes_[index].name;
  out += ".md";
}

}  // namespace velmo::corpus
