#include "corpus/corpus_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "corpus/languages.h"
#include "corpus/vault_generator.h"
#include "testing/scratch_folder.h"

namespace velmo::corpus {
namespace {

TEST(WordCounterTest, Table) {
  struct Case {
    const char* text;
    uint64_t tokens;
    uint64_t distinct;
  };
  const Case cases[] = {
      {"The the THE", 3, 1},
      {"don't", 2, 2},          // "don" and "t"
      {"a1b2 x-y, z_z", 5, 4},  // a1b2, x, y and z twice
      {"日本語です", 5, 5},     // each Han and kana character a word
      {"これは本 book", 5, 5},  // CJK characters, then a spaced word
      {"Café CAFÉ", 2, 1},      // lower-cased beyond ASCII
      {"Ἀθῆναι Αθήνα", 2, 2},   // Greek letters with marks stay words
      {"🚀 — … “” ✅", 0, 0},     // symbols and punctuation separate
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    WordCounter words;
    words.add(c.text);
    EXPECT_EQ(words.tokens(), c.tokens) << c.text;
    EXPECT_EQ(words.distinct(), c.distinct) << c.text;
  }
}

TEST(WordCounterTest, CurveAndLimit) {
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "w" + std::to_string(i % 10) + " ";
  WordCounter words;
  words.add(text);
  words.add("new words here");
  EXPECT_EQ(words.tokens(), 100'003u);
  EXPECT_EQ(words.distinct(), 13u);
  ASSERT_EQ(words.curve().size(), 1u);
  EXPECT_EQ(words.curve()[0], std::make_pair(uint64_t{100'000}, uint64_t{10}));

  WordCounter first_three(3);
  first_three.add("a b c d e");
  EXPECT_EQ(first_three.tokens(), 3u);
  EXPECT_EQ(first_three.distinct(), 3u);
}

// A small vault whose every statistic is known.
TEST(MeasureVaultTest, HandCheckedVault) {
  VaultNotes notes;
  const auto add = [&](std::string path, std::string text) {
    notes.bytes += text.size();
    notes.paths.push_back(std::move(path));
    notes.texts.push_back(std::move(text));
  };
  add("Plan.md", "---\ntags: [Work, area/sub, café]\n---\n# Plan\n\n- [ ] one\n- [x] two\n");
  add("projects/Plan.md", "See [[plan]] and [[Plan ]] and [[Cafe\u0301]].\n");
  add("Café.md", "Text #work #Work #日本 and 🚀\n\n```\n#notatag\n```\n");
  add("b.md", "[[Missing]] [x](Plan.md) #123 [[Plan#Goals]]\n");

  const VaultStats s = measure_vault(notes);
  EXPECT_EQ(s.notes, 4u);
  EXPECT_EQ(s.bytes, notes.bytes);
  EXPECT_EQ(s.notes_with_emoji, 1u);
  EXPECT_GT(s.non_ascii_bytes, 0u);

  EXPECT_EQ(s.distinct_names, 3u);  // plan, café, b
  EXPECT_EQ(s.names_in_several_notes, 1u);
  EXPECT_EQ(s.notes_sharing_name, 2u);
  EXPECT_EQ(s.most_notes_per_name, 2u);

  EXPECT_EQ(s.wiki_links, 5u);
  EXPECT_EQ(s.wiki_resolved, 4u);        // all but Missing
  EXPECT_EQ(s.wiki_ranked, 3u);          // the three links to a Plan by name
  EXPECT_EQ(s.wiki_other_case, 1u);      // [[plan]]
  EXPECT_EQ(s.wiki_other_form, 1u);      // café decomposed
  EXPECT_EQ(s.wiki_trailing_space, 1u);  // [[Plan ]]
  EXPECT_EQ(s.links, 6u);                // the five and [x](Plan.md)
  EXPECT_EQ(s.links_resolved, 5u);

  // Work, area/sub, café from the header; work, Work, 日本 from the text;
  // not the fenced one nor the number.
  EXPECT_EQ(s.tag_uses, 6u);
  EXPECT_EQ(s.tag_plain, 1u);
  EXPECT_EQ(s.tag_capitals, 2u);
  EXPECT_EQ(s.tag_nested, 1u);
  EXPECT_EQ(s.tag_non_ascii, 2u);
  EXPECT_EQ(s.distinct_tags, 4u);
  EXPECT_EQ(s.tags_in_several_spellings, 1u);  // work and Work

  EXPECT_EQ(s.tasks_per_note, (std::vector<uint32_t>{2, 0, 0, 0}));
  const std::string text = format_stats(s);
  EXPECT_NE(text.find("notes sharing their name: 2 (50.00% of notes)"), std::string::npos) << text;
  EXPECT_NE(text.find("tasks      2 in all, 0.50 per note"), std::string::npos) << text;
}

// The proportions a generated vault is built to have (bench/README.md), in
// bounds wide enough for any seed but narrow enough to catch a generator
// that lost one of them.
TEST(MeasureVaultTest, GeneratedVaultHasRealProportions) {
  testing::ScratchFolder folder;
  VaultOptions options;
  options.seed = 5;
  options.note_count = 800;
  ASSERT_TRUE(generate_vault(folder.path() / "v", options).has_value());
  const VaultStats s = measure_vault(read_vault_notes(folder.path() / "v"));
  ASSERT_EQ(s.notes, 800u);

  const auto share = [](uint64_t part, uint64_t whole) {
    return static_cast<double>(part) / static_cast<double>(whole);
  };
  EXPECT_GT(share(s.non_ascii_bytes, s.bytes), 0.01);
  EXPECT_LT(share(s.non_ascii_bytes, s.bytes), 0.04);
  EXPECT_GT(share(s.notes_non_ascii_throughout, s.notes), 0.02);
  EXPECT_LT(share(s.notes_non_ascii_throughout, s.notes), 0.08);
  EXPECT_GT(s.notes_other_script, 0u);
  EXPECT_GT(s.notes_with_emoji, 0u);

  EXPECT_GT(share(s.notes_sharing_name, s.notes), 0.02);
  EXPECT_LT(share(s.notes_sharing_name, s.notes), 0.10);
  EXPECT_GT(s.wiki_ranked, 0u);
  EXPECT_GT(share(s.wiki_other_case, s.wiki_links), 0.02);
  EXPECT_LT(share(s.wiki_other_case, s.wiki_links), 0.08);
  EXPECT_GT(s.wiki_other_form, 0u);
  EXPECT_GT(share(s.wiki_trailing_space, s.wiki_links), 0.01);
  EXPECT_LT(share(s.wiki_trailing_space, s.wiki_links), 0.04);
  EXPECT_GT(share(s.wiki_resolved, s.wiki_links), 0.85);

  EXPECT_GT(s.tag_capitals, 0u);
  EXPECT_GT(s.tag_nested, 0u);
  EXPECT_GT(s.tag_non_ascii, 0u);
  EXPECT_GT(share(s.tag_plain, s.tag_uses), 0.4);

  std::vector<uint32_t> tasks = s.tasks_per_note;
  std::sort(tasks.begin(), tasks.end());
  const double mean =
      static_cast<double>(std::accumulate(tasks.begin(), tasks.end(), uint64_t{0})) / 800;
  EXPECT_GT(mean, 1.0);
  EXPECT_LT(mean, 3.0);
  EXPECT_EQ(tasks[tasks.size() * 6 / 10], 0u);  // most notes hold none
  EXPECT_GE(tasks.back(), 20u);                 // a few hold many

  // As wide a vocabulary as English Markdown: about 17,500 distinct words in
  // the first 500,000 tokens (the Debian sample: 15,900).
  ASSERT_GE(s.words.curve().size(), 3u);
  EXPECT_EQ(s.words.curve()[2].first, 500'000u);
  EXPECT_GT(s.words.curve()[2].second, 14'000u);
  EXPECT_LT(s.words.curve()[2].second, 21'000u);
}

TEST(LanguagesTest, VocabulariesAreComposedWords) {
  for (LanguageId id : kOtherLanguages) {
    const Language& language = Language::get(id);
    ASSERT_GE(language.words().size(), 100u);
    std::vector<std::string_view> sorted(language.words().begin(), language.words().end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (std::string_view word : language.words()) {
      EXPECT_FALSE(word.empty());
      EXPECT_EQ(word.find_first_of(" \t\n#/|[]"), std::string_view::npos) << word;
      EXPECT_EQ(to_nfc(word), word) << word;
    }
  }
}

TEST(LanguagesTest, CaseAndNormalForms) {
  struct Case {
    const char* text;
    const char* capitalized;
  };
  const Case cases[] = {
      {"plan", "Plan"}, {"écrire", "Écrire"},         {"ιδέα", "Ιδέα"}, {"задача", "Задача"},
      {"日本", "日本"}, {"2024-01-02", "2024-01-02"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(capitalize_first(c.text), c.capitalized) << c.text;

  EXPECT_EQ(to_nfd("é"), "e\u0301");
  EXPECT_EQ(to_nfc("e\u0301"), "é");
  EXPECT_EQ(to_nfd("が"), "か\u3099");
  EXPECT_EQ(to_nfc(to_nfd("Überlegung")), "Überlegung");
  EXPECT_EQ(to_nfd("plain"), "plain");
}

}  // namespace
}  // namespace velmo::corpus
