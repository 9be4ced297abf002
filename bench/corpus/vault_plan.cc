#include "corpus/vault_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "corpus/timestamp.h"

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

// Where notes go, in per mille of all notes; the rest go to ordinary folders.
constexpr uint32_t kInboxShare = 50;
constexpr uint32_t kRootShare = 40;
constexpr uint32_t kJournalShare = 100;
constexpr uint32_t kArchiveShare = 140;

// A word that reads as a name: common but not a function word.
std::string_view name_word(const WordList& words, Rng& rng) {
  const size_t hi = std::min<size_t>(words.size() - 1, 20000);
  return words.at(rng.between(100, hi));
}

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

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Makes `name` unique in `taken` (ignoring ASCII case) by appending " 2",
// " 3", ... and records it.
std::string claim(std::unordered_set<std::string>& taken, std::string name) {
  std::string key = ascii_lower(name);
  if (taken.insert(key).second) return name;
  for (int n = 2;; ++n) {
    const std::string suffix = " " + std::to_string(n);
    if (taken.insert(key + suffix).second) return name + suffix;
  }
}

// Marks `want` distinct notes (at most all of them) with `flag`.
void mark(std::vector<uint8_t>& flags, Rng& rng, size_t want, uint8_t flag) {
  want = std::min(want, flags.size());
  for (size_t marked = 0; marked < want;) {
    uint8_t& f = flags[rng.below(flags.size())];
    if (f & flag) continue;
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
    // Paths are unique ignoring case, so the tree works on any file system.
    std::string unique = claim(taken, path + name);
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

std::vector<std::string> plan_tags(const WordList& words, Rng& rng, uint32_t note_count) {
  const uint32_t count = std::clamp<uint32_t>(note_count / 25, 20, 3000);
  std::unordered_set<std::string> seen;
  std::vector<std::string> tags;
  while (tags.size() < count) {
    std::string tag(words.draw_plain(rng));
    const uint64_t roll = rng.below(100);
    if (roll < 15) {
      tag += "/";
      tag += words.draw_plain(rng);
    } else if (roll < 25) {
      tag += "-";
      tag += words.draw_plain(rng);
    }
    if (seen.insert(tag).second) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace

VaultPlan::VaultPlan(std::vector<PlannedFolder> folders, std::vector<PlannedNote> notes,
                     std::vector<PlannedAttachment> attachments, std::vector<std::string> tags,
                     std::vector<std::string> missing_titles, std::vector<uint32_t> by_popularity)
    : folders_(std::move(folders)),
      notes_(std::move(notes)),
      attachments_(std::move(attachments)),
      tags_(std::move(tags)),
      missing_titles_(std::move(missing_titles)),
      by_popularity_(std::move(by_popularity)),
      popularity_(WeightedSampler::zipf(by_popularity_.size())),
      tag_popularity_(WeightedSampler::zipf(tags_.size())) {}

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
  mark(flags, rng, std::max<size_t>(2, note_count / 200), kLong);
  mark(flags, rng, std::max<size_t>(2, note_count / 150), kCrLf);
  mark(flags, rng, std::max<size_t>(3, note_count / 300), kNonAscii);

  std::unordered_set<std::string> taken;
  std::vector<PlannedNote> notes;
  notes.reserve(note_count);
  size_t non_ascii_used = 0;
  for (uint32_t i = 0; i < note_count; ++i) {
    PlannedNote note{};
    note.flags = flags[i] & (kLong | kCrLf);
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
    if (flags[i] & kNonAscii) {
      name = kNonAsciiNames[non_ascii_used++ % std::size(kNonAsciiNames)];
    } else if (name.empty()) {
      name = note_name(words, rng, note.created);
    }
    note.name = claim(taken, std::move(name));
    note.section = phrase(words, rng, static_cast<int>(rng.between(1, 4)));
    const int64_t edited = static_cast<int64_t>(rng.below(120 * kDay));
    note.modified = std::min(note.created + edited, kLastTime);
    notes.push_back(std::move(note));
  }

  std::vector<PlannedAttachment> attachments = plan_attachments(words, rng, note_count);
  std::vector<std::string> tags = plan_tags(words, rng, note_count);

  // Titles of notes not written yet.
  std::vector<std::string> missing;
  while (missing.size() < 64) {
    std::string title = phrase(words, rng, static_cast<int>(rng.between(2, 4)));
    if (!taken.contains(ascii_lower(title))) missing.push_back(std::move(title));
  }

  std::vector<uint32_t> by_popularity(note_count);
  for (uint32_t i = 0; i < note_count; ++i) by_popularity[i] = i;
  shuffle(by_popularity, rng);

  return VaultPlan(std::move(tree.folders), std::move(notes), std::move(attachments),
                   std::move(tags), std::move(missing), std::move(by_popularity));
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
