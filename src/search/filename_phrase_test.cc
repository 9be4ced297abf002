#include "search/filename_phrase.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/schema.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/core/test_written_index.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/scoring_context.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/ascii_folding_filter.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

namespace sq = skelvan::query;
using skelvan::schema::Term;

// A single character's folding that gives two characters or more can only
// be told apart from those characters written out by the boundaries inside
// it: none of them may count as certain. Every code point is tried, so a
// folding added to the analyzer's table cannot slip past the rule.
TEST(FilenamePhraseTest, NoBoundaryInsideOneCharactersFoldingIsCertain) {
  std::string text, lowered, folded;
  size_t multi_char_foldings = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    text.clear();
    skelvan::tokenizer::append_utf8(c, text);
    skelvan::tokenizer::to_lowercase_unicode(text, lowered);
    skelvan::tokenizer::to_ascii(lowered, folded);
    bool several = false;
    for (size_t at = 1; at < folded.size(); ++at) {
      if ((static_cast<uint8_t>(folded[at]) & 0xC0) == 0x80) continue;
      several = true;
      EXPECT_FALSE(is_certain_boundary(folded, at))
          << "U+" << std::hex << static_cast<uint32_t>(c) << " folds to \"" << folded << "\"";
    }
    if (several) ++multi_char_foldings;
  }
  EXPECT_GT(multi_char_foldings, 100u);
  // Boundaries between letters that no single character folds into stay
  // certain, or the rule would spare no n-gram.
  for (const auto& [text, at] : std::vector<std::pair<std::string_view, size_t>>{
           {"meeting", 2}, {"planning", 4}, {"caf\xC3\xA9", 3}, {"\xE4\xBC\x9A\xE8\xAD\xB0", 3}}) {
    EXPECT_TRUE(is_certain_boundary(text, at)) << text;
  }
}

// The file-name analyzer's phrase of `word`: its n-grams, in token order.
std::vector<sq::PhraseTerm> filename_phrase(skelvan::schema::Field field, std::string_view word) {
  skelvan::tokenizer::TextAnalyzer analyzer = SearchSchema::analyzer(kFilenameAnalyzer);
  std::vector<sq::PhraseTerm> terms;
  analyzer.token_stream(word).process([&](const skelvan::tokenizer::Token& token) {
    terms.emplace_back(token.position, Term::from_field_text(field, token.text));
  });
  return terms;
}

// Which n-grams of a word the rule spares, by their text.
TEST(FilenamePhraseTest, SparesOnlyNgramsNoFoldingCanCut) {
  struct Case {
    std::string_view word;
    std::vector<std::string_view> implied;
    std::vector<std::string_view> kept;
  };
  const std::vector<Case> cases = {
      {"meeting", {"me", "eet", "tin", "eeti"}, {"meetin", "eeting"}},
      // "ss" may be one "ß" and "st", "ff", "fi" and "ffi" one ligature: no
      // end may fall inside them, and none alone is two characters. An
      // n-gram kept for that still vouches for those at its ends: "ras" for
      // "as", "ice" for "ic".
      {"strasse", {"str", "tr", "ra", "as", "rass"}, {"st", "stras", "tras", "ss", "se", "strass"}},
      {"office", {"offi", "ic", "fic", "ce"}, {"of", "ff", "fi", "ffi", "ice", "fice"}},
      {"ab", {}, {"ab"}},
      {"abc", {"ab", "bc"}, {"abc"}},
  };
  constexpr skelvan::schema::Field kName{0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::vector<sq::PhraseTerm> terms = filename_phrase(kName, c.word);
    const std::vector<bool> implied = implied_filename_ngrams(terms);
    ASSERT_EQ(implied.size(), terms.size());
    const auto flag_of = [&](std::string_view gram) {
      for (size_t i = 0; i < terms.size(); ++i) {
        if (*terms[i].second.as_str() == gram) return static_cast<int>(implied[i]);
      }
      return -1;  // no such n-gram
    };
    for (std::string_view gram : c.implied) EXPECT_EQ(flag_of(gram), 1) << gram;
    for (std::string_view gram : c.kept) EXPECT_EQ(flag_of(gram), 0) << gram;
  }
  // Terms that are not text flag nothing.
  const std::vector<sq::PhraseTerm> bytes = {{0, Term::from_field_text(kName, "abc")},
                                             {0, Term::from_field_text(kName, "a\xFF")}};
  EXPECT_EQ(implied_filename_ngrams(bytes), (std::vector<bool>{false, false}));
}

// Names of every kind the words below could meet, written plainly and
// through the characters that fold into several: a name holding "ß" or a
// ligature must be found by the phrase with implied n-grams exactly as by
// the whole phrase, and one holding their letters written out too. The last
// segment's last names have two values each.
class FilenameIndex : public ::testing::Test {
 protected:
  static constexpr skelvan::schema::Field kName{0};

  void SetUp() override {
    skelvan::schema::SchemaBuilder builder;
    builder.add_text_field(
        "filename",
        skelvan::schema::TextOptions{}.set_indexing_options(
            skelvan::schema::TextFieldIndexing{}
                .set_tokenizer(kFilenameAnalyzer)
                .set_record_option(skelvan::schema::IndexRecordOption::kWithFreqsAndPositions)));
    skelvan::tokenizer::TokenizerManager tokenizers =
        skelvan::tokenizer::TokenizerManager::with_defaults();
    SearchSchema::register_analyzers(tokenizers);
    const std::vector<std::vector<std::string_view>> segments = {
        {"Stra\xC3\x9F"
         "e",
         "Strasse",
         "STRASSE 12",
         "Ma\xC3\x9F"
         "e und Masse",
         "stra\xC3\x9F"
         "enbau",
         "\xEF\xAC\x81nance",
         "finance",
         "o\xEF\xAC\x83"
         "ce",
         "office office",
         "Office hours",
         "\xC3\x86sir",
         "aesir",
         "\xC4\xB0stanbul",
         "istanbul",
         "Meeting notes",
         "meeting",
         "Meetings meeting",
         "bookkeeping",
         "book keeping",
         "Caf\xC3\xA9",
         "cafe",
         "CAF\xC3\x89"},
        {"\xE4\xBC\x9A\xE8\xAD\xB0\xE9\x8C\xB2", "\xE4\xBC\x9A\xE8\xAD\xB0",
         "\xF0\x9F\x8E\x89party", "party \xF0\x9F\x8E\x89", "ab", "abc", "cab",
         "\xE2\x91\xA9 plans", "(10) plans", "10 plans",
         "\xEF\xAC\x80"
         "ect",
         "effect",
         "stra\xC3\x9F"
         "e",
         "Masse", "MASSE", "\xC3\xA6ther", "aether", "ae"},
    };
    std::vector<skelvan::core::testing::WrittenSegment> written(segments.size());
    for (size_t s = 0; s < segments.size(); ++s) {
      for (std::string_view name : segments[s]) {
        skelvan::document::SkelvanDocument doc;
        doc.add_text(kName, std::string(name));
        written[s].docs.push_back(std::move(doc));
      }
    }
    // Names of two values, whose second value's n-grams stand at a later
    // position: the phrase then reads positions instead of counting by
    // frequencies.
    for (const auto& [first, second] :
         std::vector<std::pair<std::string_view, std::string_view>>{{"Stra\xC3\x9F"
                                                                     "e",
                                                                     "strasse"},
                                                                    {"o\xEF\xAC\x83"
                                                                     "ce",
                                                                     "office meeting"}}) {
      skelvan::document::SkelvanDocument doc;
      doc.add_text(kName, std::string(first));
      doc.add_text(kName, std::string(second));
      written.back().docs.push_back(std::move(doc));
    }
    index_ = skelvan::core::testing::WrittenIndex::of(std::move(builder).build(),
                                                      std::move(written), std::move(tokenizers));
  }

  const skelvan::core::Searcher& searcher() const { return index_->searcher(); }

  // Every scored match of `query`, segment by segment, and its best three.
  struct Found {
    std::vector<std::tuple<uint32_t, skelvan::DocId, float>> hits;
    skelvan::collector::ScoredAddresses top;
    bool operator==(const Found&) const = default;
  };
  Found find(const sq::Query& query) const {
    Found found;
    auto weight = query.weight(sq::ScoringContext::enabled(searcher(), searcher()));
    EXPECT_TRUE(weight.has_value());
    for (uint32_t s = 0; s < searcher().segment_readers().size(); ++s) {
      EXPECT_TRUE((*weight)->for_each(searcher().segment_reader(s),
                                      [&](skelvan::DocId doc, skelvan::scoring::Score score) {
                                        found.hits.emplace_back(s, doc, score);
                                      }));
    }
    auto top =
        skelvan::collector::search(searcher(), query, skelvan::collector::TopDocs::with_limit(3));
    EXPECT_TRUE(top.has_value());
    found.top = std::move(*top);
    return found;
  }

 private:
  std::unique_ptr<skelvan::core::testing::WrittenIndex> index_;
};

TEST_F(FilenameIndex, ImpliedNgramsFindWhatTheWholePhraseFinds) {
  const std::vector<std::string_view> words = {"meeting",
                                               "Meetings",
                                               "bookkeeping",
                                               "strasse",
                                               "Stra\xC3\x9F"
                                               "e",
                                               "stra\xC3\x9F"
                                               "enbau",
                                               "masse",
                                               "Ma\xC3\x9F"
                                               "e",
                                               "finance",
                                               "\xEF\xAC\x81nance",
                                               "office",
                                               "o\xEF\xAC\x83"
                                               "ce",
                                               "effect",
                                               "\xEF\xAC\x80"
                                               "ect",
                                               "aesir",
                                               "\xC3\x86sir",
                                               "aether",
                                               "\xC4\xB0stanbul",
                                               "istanbul",
                                               "caf\xC3\xA9",
                                               "cafe",
                                               "\xE4\xBC\x9A\xE8\xAD\xB0\xE9\x8C\xB2",
                                               "\xF0\x9F\x8E\x89party",
                                               "ab",
                                               "abc",
                                               "(10) plans",
                                               "\xE2\x91\xA9 plans",
                                               "10 plans"};
  size_t spared = 0;
  for (std::string_view word : words) {
    SCOPED_TRACE(word);
    std::vector<sq::PhraseTerm> terms = filename_phrase(kName, word);
    ASSERT_GE(terms.size(), 1u);
    if (terms.size() < 2) continue;
    std::vector<bool> implied = implied_filename_ngrams(terms);
    for (const bool flag : implied) spared += flag;
    const sq::PhraseQuery whole = sq::PhraseQuery::new_with_offset_and_slop(terms, 0);
    if (std::ranges::find(implied, true) == implied.end()) continue;
    const sq::PhraseQuery lean =
        sq::PhraseQuery::new_with_implied_terms(std::move(terms), std::move(implied), 0);
    const Found expected = find(whole);
    EXPECT_FALSE(expected.hits.empty());
    EXPECT_EQ(find(lean), expected);
    EXPECT_EQ(lean.count(searcher()).value(), whole.count(searcher()).value());
  }
  EXPECT_GT(spared, 100u);
}

}  // namespace
}  // namespace velmo::search
