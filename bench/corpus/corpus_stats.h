// Statistics of a vault's notes, measured on the files as the app reads them:
// the proportions that decide what the benchmarks exercise (names shared by
// several notes, how links spell their targets, tag kinds, text outside
// ASCII, tasks per note) and the width of the vocabulary. make_vault --stats
// prints them for a generated vault; text_stats prints the vocabulary part for
// any Markdown files, so both are counted the same way.
#ifndef VELMO_BENCH_CORPUS_CORPUS_STATS_H_
#define VELMO_BENCH_CORPUS_CORPUS_STATS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "corpus/bench_vault.h"

namespace velmo::corpus {

// Counts the tokens and distinct words of running text. A word is a run of
// letters, digits and combining marks (a Han, kana or other CJK character is
// a word of its own), lower-cased; everything else separates words. The
// counts are taken in the order the texts are added.
class WordCounter {
 public:
  // Token counts at which curve() records the distinct words seen so far.
  static constexpr uint64_t kMarks[] = {100'000, 250'000, 500'000, 1'000'000, 2'000'000, 4'000'000};

  // Counts at most `limit` tokens in all; the rest of the text is passed over.
  explicit WordCounter(uint64_t limit = UINT64_MAX) : limit_(limit) {}

  void add(std::string_view text);

  uint64_t tokens() const { return tokens_; }
  uint64_t distinct() const { return seen_.size(); }
  // (tokens, distinct words among them) for each mark reached.
  const std::vector<std::pair<uint64_t, uint64_t>>& curve() const { return curve_; }

 private:
  void count(std::string_view word);

  uint64_t limit_;
  uint64_t tokens_ = 0;
  std::unordered_set<std::string> seen_;  // every distinct word, lower-cased
  std::vector<std::pair<uint64_t, uint64_t>> curve_;
  std::string lowered_;  // scratch for the word being counted
};

struct VaultStats {
  // Notes and their bytes.
  uint64_t notes = 0;
  uint64_t bytes = 0;
  uint64_t non_ascii_bytes = 0;
  uint64_t notes_non_ascii_throughout = 0;  // words outside ASCII: 10% or more
  uint64_t notes_other_script = 0;          // 50% or more
  uint64_t notes_with_emoji = 0;

  // File names (without ".md"), compared by link key.
  uint64_t distinct_names = 0;
  uint64_t names_in_several_notes = 0;
  uint64_t notes_sharing_name = 0;
  uint64_t most_notes_per_name = 0;

  // Wiki links, their targets as written against the note they resolve to.
  uint64_t wiki_links = 0;
  uint64_t wiki_resolved = 0;
  uint64_t wiki_ranked = 0;          // by file name, among several notes of that name
  uint64_t wiki_other_case = 0;      // differs from the name in letter case
  uint64_t wiki_other_form = 0;      // differs only in Unicode normal form
  uint64_t wiki_trailing_space = 0;  // a space before "|", "#" or "]]"
  // Every link the app's extraction finds (wiki and inline).
  uint64_t links = 0;
  uint64_t links_resolved = 0;

  // Tags in frontmatter and in the text ("#tag"), each use counted.
  uint64_t tag_uses = 0;
  uint64_t tag_plain = 0;      // lower-case ASCII, not nested
  uint64_t tag_capitals = 0;   // changed by lower-casing
  uint64_t tag_nested = 0;     // holds a "/"
  uint64_t tag_non_ascii = 0;  // holds a byte outside ASCII
  uint64_t distinct_tags = 0;  // by normal form
  uint64_t tags_in_several_spellings = 0;

  // Checkbox tasks as the app finds them, one count per note.
  std::vector<uint32_t> tasks_per_note;

  WordCounter words;
};

// Measures `notes` (read_vault_notes of a vault).
VaultStats measure_vault(const VaultNotes& notes);

// The statistics as lines of text for people.
std::string format_stats(const VaultStats& stats);

// The vocabulary lines of format_stats for `words` alone.
std::string format_word_stats(const WordCounter& words);

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_CORPUS_STATS_H_
