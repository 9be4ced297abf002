/*
 * Checks that the benchmark corpus is reproducible and has the intended shape. The small parts
 * come first (random streams, samplers, timestamps, word lists), then whole vaults are generated
 * into scratch folders and read back from disk. Reproducibility is tested by comparing snapshots
 * of complete trees, content by searching the Markdown that was written. The VaultContentTest
 * cases share one generated vault and must only read it, and the last test changes an environment
 * variable of the process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/bench_vault.h"
#include "corpus/dictionary_words.h"
#include "corpus/rng.h"
#include "corpus/timestamp.h"
#include "corpus/vault_generator.h"
#include "corpus/vault_plan.h"
#include "corpus/weighted_sampler.h"
#include "corpus/word_list.h"
#include "testing/scratch_folder.h"
#include "vault/agents.h"
#include "vault/link_key.h"
#include "vault/note_files.h"
#include "vault/vault.h"
#include "vault/vault_state.h"

namespace velmo::corpus {
namespace {

namespace fs = std::filesystem;

// The generators are fixed algorithms: these outputs must never change, or
// every recorded benchmark figure loses its corpus.
TEST(RngTest, PinnedOutputs) {
  SplitMix64 split(0);
  // Each call advances the state, so the order of these draws is pinned along with the values.
  EXPECT_EQ(split.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(split.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(split.next(), 0x06c45d188009454fULL);

  Rng rng(1);
  EXPECT_EQ(rng.next(), 0xb3f2af6d0fc710c5ULL);
  EXPECT_EQ(rng.next(), 0x853b559647364ceaULL);
  EXPECT_EQ(rng.next(), 0x92f89756082a4514ULL);
}

TEST(RngTest, BoundsAndStreams) {
  Rng rng(9);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_LT(rng.below(7), 7u);
    // The two calls treat their limits differently: below(7) excludes 7, between(3, 5) includes
    // both 3 and 5.
    const uint64_t v = rng.between(3, 5);
    ASSERT_TRUE(v >= 3 && v <= 5);
  }
  // An empty range has no number to draw; 0 is the agreed answer.
  EXPECT_EQ(rng.below(0), 0u);
  // Streams of one seed must differ from each other, yet the same seed and stream number must
  // start alike every time.
  EXPECT_NE(Rng::for_stream(5, 1).next(), Rng::for_stream(5, 2).next());
  EXPECT_EQ(Rng::for_stream(5, 1).next(), Rng::for_stream(5, 1).next());
}

TEST(WeightedSamplerTest, FollowsTheWeights) {
  const uint64_t weights[] = {1, 0, 3};
  const WeightedSampler sampler(weights);
  // One generator feeds all three samplers in this test, so a change to the number of draws in one
  // part alters the numbers the later parts see.
  Rng rng(3);
  int counts[3] = {};
  for (int i = 0; i < 40000; ++i) ++counts[sampler.sample(rng)];
  // A weight of 0 must never be drawn. The other two share 40,000 draws 1 to 3, about 10,000 and
  // 30,000, hence the ratio of 3.
  EXPECT_EQ(counts[1], 0);
  EXPECT_NEAR(counts[2] / static_cast<double>(counts[0]), 3.0, 0.2);

  // The Zipf law: the head dominates and the tail is still drawn.
  const WeightedSampler zipf = WeightedSampler::zipf(1000);
  std::vector<int> by_rank(1000);
  for (int i = 0; i < 200000; ++i) ++by_rank[zipf.sample(rng)];
  EXPECT_GT(by_rank[0], 3 * by_rank[10]);
  EXPECT_GT(by_rank[10], 3 * by_rank[200]);
  // Of the 500 rarest ranks more than 400 must turn up at least once.
  EXPECT_GT(std::count_if(by_rank.begin() + 500, by_rank.end(), [](int c) { return c > 0; }), 400);

  // The lexicon law: the Zipf law up to the kernel, then a steeper tail
  // that still gets drawn.
  const WeightedSampler lexicon = WeightedSampler::lexicon(20000, 100);
  std::vector<int> lexicon_ranks(20000);
  for (int i = 0; i < 400000; ++i) ++lexicon_ranks[lexicon.sample(rng)];
  // Draws in the half-open range of ranks from `from` up to but not including `to`.
  const auto sum = [&](int from, int to) {
    return std::accumulate(lexicon_ranks.begin() + from, lexicon_ranks.begin() + to, 0);
  };
  // Both positions lie within the kernel of 100. The expected ratio adds 2.7 to the index, 99 +
  // 2.7 over 9 + 2.7, which is about 8.7.
  EXPECT_NEAR(lexicon_ranks[9] / static_cast<double>(lexicon_ranks[99]), 101.7 / 11.7, 1.5);
  // With 1/r^2 the mass from 10,000 to 20,000 is 1/10,000 - 1/20,000 = 0.00005, a tenth of the
  // 0.0005 from 1,000 to 2,000. Under a plain 1/r law the two would be about equal, so this tells
  // the steeper tail apart.
  EXPECT_LT(sum(10000, 20000), sum(1000, 2000));  // tail mass falls like 1/r^2
  EXPECT_GT(sum(10000, 20000), 0);
}

TEST(TimestampTest, Table) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // The rows sit on the awkward edges: -1 has to round down into the previous day, 2000 has a
  // February 29, and 2100 has none, so its March 1 comes 59 days after January 1.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},          {-1, "1969-12-31 23:59:59"},
      {951782400, "2000-02-29 00:00:00"},  {951868799, "2000-02-29 23:59:59"},
      {1546300800, "2019-01-01 00:00:00"}, {1751327999, "2025-06-30 23:59:59"},
      {4107542400, "2100-03-01 00:00:00"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_timestamp(out, c.seconds);
    EXPECT_EQ(out, c.text) << c.seconds;
    const CivilTime t = civil_time(c.seconds);
    // The way back: the date gives midnight and the clock time is added. For -1 that is -86400 +
    // 86399.
    EXPECT_EQ(unix_seconds(t.year, t.month, t.day) + t.hour * 3600 + t.minute * 60 + t.second,
              c.seconds);
  }
  EXPECT_EQ(unix_seconds(2019, 1, 1), kFirstTime);
  // The last time is inclusive, one second before July begins.
  EXPECT_EQ(unix_seconds(2025, 7, 1) - 1, kLastTime);
}

TEST(WordListTest, FiltersAndRanks) {
  // Lines that must be dropped are the one with an apostrophe, the empty one and the one with the
  // byte 0xff. "and" has to survive without its carriage return.
  std::string text = "zebra\nthe's\n\nbad\xff\nand\r\nthe\nof\n";
  // Filler to make the list long enough, since a list of three words is refused further down.
  for (int i = 0; i < 1200; ++i) text += "word" + std::to_string(i) + "\n";
  text += "zebra\n";  // a repeat counts once
  auto a = WordList::from_text(text, 1);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->size(), 1204u);  // zebra, and, the, of and the 1200 others
  // Common words take the top ranks in their own order, not the file's.
  EXPECT_EQ(a->at(0), "the");
  EXPECT_EQ(a->at(1), "of");
  EXPECT_EQ(a->at(2), "and");
  for (size_t r = 0; r < a->size(); ++r) {
    EXPECT_EQ(a->at(r).find('\''), std::string_view::npos);
    EXPECT_EQ(a->at(r).find('\r'), std::string_view::npos);
  }

  auto same = WordList::from_text(text, 1);
  auto other = WordList::from_text(text, 2);
  ASSERT_TRUE(same && other);
  // One differing rank is enough to show that the seed takes part in the order.
  bool differs = false;
  for (size_t r = 0; r < a->size(); ++r) {
    EXPECT_EQ(a->at(r), same->at(r));
    differs |= a->at(r) != other->at(r);
  }
  EXPECT_TRUE(differs);

  // Too few words and a file that cannot be read must both come back as errors.
  EXPECT_FALSE(WordList::from_text("just\nfew\nwords\n", 1).has_value());
  EXPECT_FALSE(WordList::load("/nonexistent/words", 1).has_value());
}

TEST(DictionaryWordsTest, DistinctSortedAndStable) {
  const std::vector<std::string>& words = dictionary_words();
  EXPECT_EQ(words.size(), 1'000'000u);
  // Looks for a neighbour pair where the first is greater or equal. Finding none proves strictly
  // ascending order, which covers sorting and distinctness in one pass.
  EXPECT_TRUE(std::adjacent_find(words.begin(), words.end(), std::greater_equal<>()) ==
              words.end());
  // The same address twice: the million words are handed out by reference to one vector, not built
  // anew for each call.
  EXPECT_EQ(&words, &dictionary_words());
}

// Every entry below a folder: kind, bytes and modification time, by path.
struct Entry {
  bool folder;
  std::string bytes;
  // Whole seconds. A file rewritten with the same bytes still differs here if its time moved to
  // another second.
  int64_t mtime;
  bool operator==(const Entry&) const = default;
};

// Paths are kept relative to `root`, so trees in different scratch folders can be compared
// directly. Hidden files and folders are included.
std::map<std::string, Entry> snapshot(const fs::path& root) {
  std::map<std::string, Entry> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    // lstat describes a symbolic link itself instead of following it.
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    Entry entry{S_ISDIR(st.st_mode), "", st.st_mtim.tv_sec};
    // Folders keep empty bytes, but their time counts: adding or removing an entry updates it,
    // which can reveal a file that was created and deleted again.
    if (!entry.folder) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      entry.bytes = ss.str();
    }
    out.emplace(e.path().lexically_relative(root).generic_string(), std::move(entry));
  }
  return out;
}

VaultOptions options_for(uint64_t seed, uint32_t notes) {
  VaultOptions options;
  options.seed = seed;
  options.note_count = notes;
  return options;
}

// Snapshots hold modification times too, so equal trees require those to follow from the seed and
// not from the clock.
TEST(GenerateVaultTest, SameSeedGivesIdenticalTrees) {
  testing::ScratchFolder a, b, c;
  ASSERT_TRUE(generate_vault(a.path() / "v", options_for(7, 200)).has_value());
  ASSERT_TRUE(generate_vault(b.path() / "v", options_for(7, 200)).has_value());
  ASSERT_TRUE(generate_vault(c.path() / "v", options_for(8, 200)).has_value());
  const auto first = snapshot(a.path() / "v");
  // Two empty trees would also be equal, so the snapshot must first be shown to hold something.
  EXPECT_GT(first.size(), 200u);
  EXPECT_TRUE(first == snapshot(b.path() / "v"));
  EXPECT_FALSE(first == snapshot(c.path() / "v"));
}

TEST(GenerateVaultTest, RefusesBadTargetsAndCounts) {
  testing::ScratchFolder folder;
  // The target already holds a file, which must be refused and the file left as it was.
  folder.write("v/existing.md", "keep me");
  auto r = generate_vault(folder.path() / "v", options_for(1, 100));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::kInvalidPath);
  EXPECT_EQ(folder.read("v/existing.md"), "keep me");

  // A target other than the occupied one, so the refusal has to come from the options: the counts
  // 0 and kMaxNotes + 1 lie just outside what is accepted, and the word list below does not exist.
  EXPECT_FALSE(generate_vault(folder.path() / "w", options_for(1, 0)).has_value());
  EXPECT_FALSE(generate_vault(folder.path() / "w", options_for(1, kMaxNotes + 1)).has_value());
  VaultOptions no_words = options_for(1, 100);
  no_words.word_list = "/nonexistent/words";
  EXPECT_FALSE(generate_vault(folder.path() / "w", no_words).has_value());

  // An empty folder is fine.
  fs::create_directory(folder.path() / "empty");
  EXPECT_TRUE(generate_vault(folder.path() / "empty", options_for(1, 100)).has_value());
}

// A generated vault is one the program has opened before: opening it again,
// as the open_vault command does, must leave every file and folder as it was,
// or a vault kept for benchmarks would change on its first use.
TEST(GenerateVaultTest, OpeningTheVaultChangesNothing) {
  testing::ScratchFolder folder;
  const fs::path root = folder.path() / "v";
  ASSERT_TRUE(generate_vault(root, options_for(3, 300)).has_value());
  // Taken before the vault is opened; any later and changes made by opening would be part of the
  // baseline.
  const auto before = snapshot(root);
  // Shows that the snapshot reaches nested folders and hidden files, where a change could
  // otherwise go unnoticed.
  ASSERT_TRUE(before.contains("Archive/2021"));
  ASSERT_TRUE(before.contains(".velmo/vault_state.json"));

  auto vault = vault::Vault::open(root);
  ASSERT_TRUE(vault.has_value()) << vault.error().message();
  vault::ensure_agents_md(vault->root());
  ASSERT_TRUE(vault->get_info().has_value());
  const vault::VaultState state = vault::read_vault_state(vault->root());
  EXPECT_TRUE(state.agents_md_seeded);
  EXPECT_TRUE(state.archive_visible);

  const auto after = snapshot(root);
  // Two passes are needed: this one finds entries that were added, the next those removed or
  // changed. Each names its path.
  for (const auto& [path, entry] : after) {
    EXPECT_TRUE(before.contains(path)) << "added: " << path;
  }
  for (const auto& [path, entry] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      ADD_FAILURE() << "removed: " << path;
    } else {
      EXPECT_TRUE(it->second == entry) << "changed: " << path;
    }
  }
  // Read from the earlier snapshot, so it is the generator's own file that must match, not one
  // that ensure_agents_md might have written.
  EXPECT_EQ(before.at("AGENTS.md").bytes, vault::builtin_agents_md());
}

// One 200-note vault, read once, for the checks on what it holds.
class VaultContentTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the first test of the suite, which is why the results live in
  // static members.
  static void SetUpTestSuite() {
    scratch_ = new testing::ScratchFolder();
    auto summary = generate_vault(scratch_->path() / "v", options_for(11, 200));
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    summary_ = *summary;
    // The loop owns the temporary map, so the file contents can be moved out of it; the keys are
    // const and get copied.
    for (auto& [path, entry] : snapshot(scratch_->path() / "v")) {
      if (entry.folder) {
        folders_.insert(path);
      } else if (path.starts_with(".attachments/")) {
        // Moved out of the snapshot, keyed by the path from the vault root, the form in which
        // InlineLinks looks attachments up.
        attachments_[path] = std::move(entry.bytes);
      } else if (path.ends_with(".md") && path != vault::kAgentsMdName) {
        // AGENTS.md is no generated note and would push the count above 200.
        notes_[path] = std::move(entry.bytes);
        // Stored as link keys, so WikiLinks can look up a target under the same folding; notes
        // that share a name leave one entry.
        stems_.insert(vault::link_key(fs::path(path).stem().string()));
      }
    }
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  // Counts notes, not occurrences: a note that holds the text ten times adds one.
  static size_t notes_containing(std::string_view needle) {
    return std::count_if(notes_.begin(), notes_.end(), [&](const auto& note) {
      return note.second.find(needle) != std::string::npos;
    });
  }

  static inline testing::ScratchFolder* scratch_ = nullptr;
  static inline VaultSummary summary_;
  static inline std::set<std::string> folders_;
  static inline std::map<std::string, std::string> notes_;
  static inline std::map<std::string, std::string> attachments_;
  static inline std::set<std::string> stems_;
};

TEST_F(VaultContentTest, FoldersNamesAndAttachments) {
  EXPECT_EQ(notes_.size(), 200u);
  EXPECT_EQ(summary_.notes, 200u);
  EXPECT_TRUE(folders_.contains("Inbox"));
  EXPECT_TRUE(folders_.contains("Archive"));
  const auto in = [&](std::string_view prefix) {
    return std::count_if(notes_.begin(), notes_.end(),
                         [&](const auto& n) { return n.first.starts_with(prefix); });
  };
  EXPECT_GT(in("Inbox/"), 0);
  EXPECT_GT(in("Archive/"), 0);
  EXPECT_GT(in("Journal/"), 0);
  size_t deepest = 0;
  for (const auto& [path, bytes] : notes_) {
    // The number of slashes is the folder depth, so "a/b/c.md" gives 2.
    deepest = std::max<size_t>(deepest, std::count(path.begin(), path.end(), '/'));
  }
  EXPECT_GE(deepest, 2u);

  const size_t non_ascii = std::count_if(notes_.begin(), notes_.end(), [](const auto& n) {
    return std::any_of(n.first.begin(), n.first.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  });
  EXPECT_GE(non_ascii, 3u);

  EXPECT_GE(attachments_.size(), 3u);
  EXPECT_EQ(summary_.attachments, attachments_.size());
  bool png = false;
  for (const auto& [path, bytes] : attachments_) {
    // The eight bytes every PNG file starts with; one attachment that has them is enough.
    png |= path.ends_with(".png") && bytes.starts_with("\x89PNG\r\n\x1a\n");
  }
  EXPECT_TRUE(png);
}

TEST_F(VaultContentTest, LineEndsAndSizes) {
  size_t crlf = 0;
  std::vector<size_t> sizes;
  for (const auto& [path, bytes] : notes_) {
    sizes.push_back(bytes.size());
    // A note without any carriage return is an LF note. In the others each line feed must follow
    // one, so mixed line ends fail.
    if (bytes.find('\r') == std::string::npos) continue;
    ++crlf;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << path;
      }
    }
  }
  // From 1% to 5% of the 200 notes.
  EXPECT_GE(crlf, 2u);
  EXPECT_LE(crlf, 10u);

  std::sort(sizes.begin(), sizes.end());
  // For 200 notes this is index 100, the upper of the two middle sizes, and the summary has to
  // pick the same one.
  EXPECT_EQ(summary_.median_note_bytes, sizes[sizes.size() / 2]);
  EXPECT_GE(sizes[sizes.size() / 2], 1200u);
  EXPECT_LE(sizes[sizes.size() / 2], 3500u);
  EXPECT_LE(sizes.front(), 700u);
  EXPECT_GE(sizes.back(), 40000u);
  // Index 180 of 200. Demanding twice the median there makes sure that sizes have a long upper
  // tail.
  EXPECT_GE(sizes[sizes.size() * 9 / 10], 2 * sizes[sizes.size() / 2]);
}

// Tests the start of `s` only, as the caller passes everything from the value onward. In the mask
// "d" stands for a digit and other characters for themselves; ranges are not checked, so month 99
// would pass.
bool is_timestamp(std::string_view s) {
  constexpr std::string_view kMask = "dddd-dd-dd dd:dd:dd";
  if (s.size() < kMask.size()) return false;
  for (size_t i = 0; i < kMask.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (kMask[i] == 'd' ? !digit : s[i] != kMask[i]) return false;
  }
  return true;
}

TEST_F(VaultContentTest, Frontmatter) {
  size_t with = 0, with_tags = 0, with_created = 0;
  for (const auto& [path, bytes] : notes_) {
    if (!bytes.starts_with("---\n") && !bytes.starts_with("---\r\n")) continue;
    ++with;
    // Starts at the line end right after the opening dashes, so the opening line cannot be taken
    // for the closing one.
    const size_t close = bytes.find("\n---", 3);
    ASSERT_NE(close, std::string::npos) << path;
    const std::string_view header = std::string_view(bytes).substr(0, close);
    with_tags += header.find("\ntags:") != std::string_view::npos;
    const size_t created = header.find("\ncreated_at: ");
    if (created == std::string_view::npos) continue;
    // 13 is the length of the searched text, its line feed and trailing space included. The value
    // may be quoted, so a leading quote is dropped next.
    std::string_view value = header.substr(created + 13);
    if (value.starts_with('"')) value.remove_prefix(1);
    EXPECT_TRUE(is_timestamp(value)) << path;
    ++with_created;
  }
  EXPECT_GE(with, 40u);
  EXPECT_LE(with, 160u);
  EXPECT_GT(with_tags, 0u);
  EXPECT_GT(with_created, 0u);
}

TEST_F(VaultContentTest, MarkdownBlocks) {
  // The leading line feed ties a block marker to the start of a line; the same characters in
  // mid-sentence do not count.
  for (std::string_view kind : {"\n# ", "\n## ", "\n### ", "\n- ", "\n* ", "\n1. ", "\n```",
                                "\n~~~", "\n> ", "\n> [!summary] ", "\n| --- |", "\n- [ ] ",
                                "\n- [x] ", "**", "==", "](https://", "![[", "\n---\n"}) {
    EXPECT_GT(notes_containing(kind), 0u) << kind;
  }
  // Inline tags: "#" after a space, then a letter.
  size_t tags = 0;
  for (const auto& [path, bytes] : notes_) {
    for (size_t at = bytes.find(" #"); at != std::string::npos; at = bytes.find(" #", at + 1)) {
      tags += at + 2 < bytes.size() && bytes[at + 2] >= 'a' && bytes[at + 2] <= 'z';
    }
  }
  EXPECT_GT(tags, 0u);
}

TEST_F(VaultContentTest, WikiLinks) {
  size_t plain = 0, alias = 0, heading = 0, resolved = 0, missing = 0;
  for (const auto& [path, bytes] : notes_) {
    for (size_t at = bytes.find("[["); at != std::string::npos; at = bytes.find("[[", at + 2)) {
      const size_t end = bytes.find("]]", at);
      ASSERT_NE(end, std::string::npos) << path;
      const std::string_view inner = std::string_view(bytes).substr(at + 2, end - at - 2);
      const size_t bar = inner.find('|');
      const size_t hash = inner.find('#');
      // A link with both a bar and a hash counts as alias and as heading; plain means neither.
      alias += bar != std::string_view::npos;
      heading += hash != std::string_view::npos;
      plain += bar == std::string_view::npos && hash == std::string_view::npos;
      // npos is the largest size_t, so min picks whichever mark comes first and keeps the whole
      // text if there is none. "Plan#Goals|x" has them at 4 and 10 and gives "Plan".
      std::string_view target = inner.substr(0, std::min(bar, hash));
      while (target.ends_with(' ')) target.remove_suffix(1);
      // Has to come before the test for a dot, or a link written with ".md" would be taken for an
      // attachment.
      if (target.ends_with(".md")) target.remove_suffix(3);
      if (target.find('/') != std::string_view::npos) target = target.substr(target.rfind('/') + 1);
      if (target.find('.') != std::string_view::npos && !target.ends_with('.')) {
        continue;  // an attachment embed
      }
      (stems_.contains(vault::link_key(target)) ? resolved : missing) += 1;
    }
  }
  EXPECT_GT(plain, 0u);
  EXPECT_GT(alias, 0u);
  EXPECT_GT(heading, 0u);
  // Broken links must exist but stay below one in eleven.
  EXPECT_GT(resolved, 10 * missing);
  EXPECT_GT(missing, 0u);
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the sign; a "%" closer to the end is copied as it stands. "a%20b"
    // reads "20" as hexadecimal 32, a space, and skips both digits.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST_F(VaultContentTest, InlineLinks) {
  size_t resolved = 0, missing = 0, attachments = 0;
  for (const auto& [path, bytes] : notes_) {
    const fs::path folder = fs::path(path).parent_path();
    for (size_t at = bytes.find("]("); at != std::string::npos; at = bytes.find("](", at + 2)) {
      const size_t end = bytes.find(')', at);
      ASSERT_NE(end, std::string::npos) << path;
      std::string_view dest = std::string_view(bytes).substr(at + 2, end - at - 2);
      if (dest.starts_with("https://")) continue;
      // The form in angle brackets, used for paths with spaces: both brackets go.
      if (dest.starts_with('<')) dest = dest.substr(1, dest.size() - 2);
      // Cut before decoding, so an encoded "%23" inside a file name is not mistaken for the start
      // of a heading.
      dest = dest.substr(0, dest.find('#'));
      const std::string target = percent_decoded(dest);
      if (target.starts_with(".attachments/")) {
        // Unlike links to notes, links to attachments may never be broken.
        EXPECT_TRUE(attachments_.contains(target)) << target;
        ++attachments;
        continue;
      }
      ASSERT_TRUE(target.ends_with(".md")) << path << ": " << target;
      // A target counts as found from the vault root or from the linking note's folder.
      // Normalizing resolves the dots: "projects" with "../Plan.md" becomes "Plan.md".
      const bool found = notes_.contains(target) ||
                         notes_.contains((folder / target).lexically_normal().generic_string());
      (found ? resolved : missing) += 1;
    }
  }
  EXPECT_GT(resolved, 0u);
  EXPECT_GT(missing, 0u);
  EXPECT_GT(attachments, 0u);
}

TEST(BenchVaultTest, GeneratesOrUsesTheNamedFolder) {
  // A std::string supplies the null-terminated name that setenv and unsetenv require. The variable
  // is cleared next, as the surrounding environment may have set it.
  const std::string variable(kBenchVaultVariable);
  ::unsetenv(variable.c_str());
  // Outlives the block below, whose end destroys the BenchVault; only then can the removal of its
  // folder be checked.
  fs::path generated;
  {
    auto vault = BenchVault::open(120, 5);
    ASSERT_TRUE(vault.has_value()) << vault.error().message();
    EXPECT_TRUE(vault->generated());
    generated = vault->path();
    EXPECT_EQ(vault::list_note_paths(generated).size(), 120u);
  }
  EXPECT_FALSE(fs::exists(generated));

  testing::ScratchFolder named;
  named.write("a.md", "x");
  named.write("b/c.md", "yz");
  // This note in a hidden folder and the text file after it must be missing from the result, which
  // leaves 1 + 2 = 3 bytes.
  named.write(".hidden/d.md", "w");
  named.write("b/e.txt", "w");
  ::setenv(variable.c_str(), named.path().c_str(), 1);
  {
    auto vault = BenchVault::open(120, 5);
    ASSERT_TRUE(vault.has_value());
    EXPECT_FALSE(vault->generated());
    EXPECT_EQ(vault->path(), named.path());
    const VaultNotes notes = read_vault_notes(vault->path());
    EXPECT_EQ(notes.paths, (std::vector<std::string>{"a.md", "b/c.md"}));
    EXPECT_EQ(notes.texts, (std::vector<std::string>{"x", "yz"}));
    EXPECT_EQ(notes.bytes, 3u);
  }
  // A folder named by the user is not the BenchVault's to delete, so it must outlast the object.
  EXPECT_TRUE(fs::exists(named.path() / "a.md"));

  ::setenv(variable.c_str(), (named.path() / "a.md").c_str(), 1);
  // A file in place of a folder is an error, with no fallback to a generated vault. The variable
  // is unset afterwards because the environment is shared by all tests in the process.
  EXPECT_FALSE(BenchVault::open(120, 5).has_value());
  ::unsetenv(variable.c_str());
}

}  // namespace
}  // namespace velmo::corpus
