// The recording statistics against the searcher's own: the same numbers,
// and each term's info recorded per segment as the segment's dictionary
// gives it (of a term counted only, its count alone); a reader the
// searcher does not hold finds nothing recorded.
#include "skelvan/core/term_info_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::core {
namespace {

using directory::testing::TempFolder;
using namespace testing;  // NOLINT: the fixtures' helpers

TEST(TermInfoTableTest, RecordsWhatTheSearcherLooksUp) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment first;
  for (int i = 0; i < 10; ++i) first.docs.push_back({{kBody, {"every", "one", "ever"}}});
  first.deleted = {0, 5};
  ModelSegment second;
  second.docs = {{{kBody, {"every", "two"}}}, {{kTitle, {"hello", "hell"}}}};
  std::vector<SegmentReader> readers = {open_reader(write_segment(index, first)),
                                        open_reader(write_segment(index, second))};
  auto generation = std::make_shared<const SearcherGeneration>(
      SearcherGeneration::from_segment_readers(readers, 1));
  const Searcher searcher = Searcher::create(index, readers, generation, 10).value();

  const auto body = [](const char* text) { return schema::Term::from_field_text(kBody, text); };
  const auto title = [](const char* text) { return schema::Term::from_field_text(kTitle, text); };
  // Terms that extend the one before, that part from it, repeat it, miss
  // below it, and alternate between two fields' dictionaries.
  const std::vector<schema::Term> terms = {
      body("every"), body("one"),    body("two"),   body("absent"), body("every"),
      body("ev"),    body("ever"),   body("every"), body("everyx"), body("ever"),
      title("hell"), title("hello"), body("on"),    body("one"),    title("hello")};
  // Every other term counted only, or none.
  std::vector<bool> every_other(terms.size());
  for (size_t i = 1; i < terms.size(); i += 2) every_other[i] = true;
  const std::vector<bool> none;
  // One expected term looks each term up from the root; several resume
  // each segment's lookup from the term before.
  struct Case {
    size_t expected_terms;
    const std::vector<bool>* counted_only;
  };
  for (const Case& c : {Case{1, &none}, Case{terms.size(), &none}, Case{1, &every_other},
                        Case{terms.size(), &every_other}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.expected_terms << " expected, "
                 << (c.counted_only == &none ? "none" : "every other") << " counted only");
    RecordingStatistics statistics(searcher, c.expected_terms, c.counted_only);
    EXPECT_EQ(statistics.total_num_docs().value(), searcher.total_num_docs().value());
    EXPECT_EQ(statistics.total_num_tokens(kBody).value(), searcher.total_num_tokens(kBody).value());
    for (const schema::Term& term : terms) {
      EXPECT_EQ(statistics.doc_freq(term).value(), searcher.doc_freq(term).value());
    }
    const TermInfoTable table = std::move(statistics).into_table();
    ASSERT_EQ(table.term_count(), terms.size());
    for (const SegmentReader& reader : searcher.segment_readers()) {
      const std::optional<TermInfoTable::SegmentInfos> infos = table.infos_of(reader);
      ASSERT_TRUE(infos.has_value());
      ASSERT_EQ(infos->size(), terms.size());
      for (size_t i = 0; i < terms.size(); ++i) {
        const auto inverted_index = reader.inverted_index(terms[i].field()).value();
        auto expected = inverted_index->get_term_info(terms[i]).value();
        if (expected && i < c.counted_only->size() && (*c.counted_only)[i]) {
          const uint32_t doc_freq = expected->doc_freq;
          expected = termdict::TermInfo();
          expected->doc_freq = doc_freq;
        }
        ASSERT_EQ((*infos)[i].has_value(), expected.has_value()) << i;
        if (expected) {
          EXPECT_EQ(*(*infos)[i], *expected) << i;
        }
      }
    }
    EXPECT_FALSE((*table.infos_of(searcher.segment_reader(1)))[1].has_value())
        << "the second segment lacks \"one\"";
    EXPECT_TRUE((*table.infos_of(searcher.segment_reader(0)))[6].has_value())
        << "the first segment holds \"ever\"";

    // A reader of the same segment at another address is known by its id.
    const SegmentReader second_again = searcher.segment_reader(1);
    const std::optional<TermInfoTable::SegmentInfos> again = table.infos_of(second_again);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE((*again)[1].has_value());
    EXPECT_TRUE((*again)[2].has_value()) << "the second segment holds \"two\"";

    ModelSegment elsewhere;
    elsewhere.docs = {{{kBody, {"every"}}}};
    EXPECT_FALSE(table.infos_of(open_reader(write_segment(index, elsewhere))).has_value());
  }
}

// The terms of one field looked up ahead, a segment at a time, then asked
// in that order, in part, or out of it from some term on: every count and
// every recorded info is the one the terms asked alone give.
TEST(TermInfoTableTest, LookedUpAheadAnswersAsAskedAlone) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment first;
  for (int i = 0; i < 6; ++i) first.docs.push_back({{kBody, {"every", "one", "ever"}}});
  first.deleted = {2};
  ModelSegment second;
  second.docs = {{{kBody, {"every", "two"}}}, {{kTitle, {"one"}}}};
  ModelSegment third;
  third.docs = {{{kTitle, {"every"}}}};
  std::vector<SegmentReader> readers = {open_reader(write_segment(index, first)),
                                        open_reader(write_segment(index, second)),
                                        open_reader(write_segment(index, third))};
  auto generation = std::make_shared<const SearcherGeneration>(
      SearcherGeneration::from_segment_readers(readers, 1));
  const Searcher searcher = Searcher::create(index, readers, generation, 10).value();

  // Present in some segments, absent from all, repeated, extending and
  // parting from the term before; the first and last keys of a dictionary.
  std::vector<schema::Term> terms;
  for (const char* text : {"ever", "every", "everyx", "absent", "one", "e", "two", "every", "zz"}) {
    terms.push_back(schema::Term::from_field_text(kBody, text));
  }
  std::vector<const schema::Term*> pointers;
  for (const schema::Term& term : terms) pointers.push_back(&term);
  std::vector<bool> every_other(terms.size());
  for (size_t i = 0; i < terms.size(); i += 2) every_other[i] = true;
  // A copy of each term: asked by value, not by the address looked up.
  const std::vector<schema::Term> copies = terms;
  struct Case {
    const char* what;
    std::vector<const schema::Term*> asked;
  };
  std::vector<Case> cases = {{"all in order", pointers},
                             {"copies in order", {}},
                             {"the first half", {pointers.begin(), pointers.begin() + 4}},
                             {"out of order from the third", pointers},
                             {"none", {}}};
  for (const schema::Term& copy : copies) cases[1].asked.push_back(&copy);
  std::swap(cases[3].asked[2], cases[3].asked[6]);
  for (const std::vector<bool>* counted_only :
       {static_cast<const std::vector<bool>*>(nullptr),
        static_cast<const std::vector<bool>*>(&every_other)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (counted_only ? ", every other counted" : ""));
      RecordingStatistics ahead(searcher, terms.size(), counted_only);
      ahead.look_up_ahead(pointers);
      RecordingStatistics alone(searcher, terms.size(), counted_only);
      for (const schema::Term* term : c.asked) {
        EXPECT_EQ(ahead.doc_freq(*term).value(), alone.doc_freq(*term).value())
            << term->debug_string();
      }
      const TermInfoTable got = std::move(ahead).into_table();
      const TermInfoTable expected = std::move(alone).into_table();
      ASSERT_EQ(got.term_count(), c.asked.size());
      ASSERT_EQ(expected.term_count(), c.asked.size());
      for (const SegmentReader& reader : searcher.segment_readers()) {
        const TermInfoTable::SegmentInfos got_infos = got.infos_of(reader).value();
        const TermInfoTable::SegmentInfos expected_infos = expected.infos_of(reader).value();
        for (size_t i = 0; i < c.asked.size(); ++i) {
          EXPECT_EQ(got_infos[i], expected_infos[i]) << i;
        }
      }
    }
  }
}

// A phrase's terms looked up ahead, stopping in each segment at the first
// term it lacks that is not counted only: where every segment lacks one,
// the phrase is matchless, its table holds what each segment's dictionary
// gives up to that term (none after it) and its statistics answer as the
// searcher; where one segment holds them all, every term is looked up
// after all, as look_up_ahead records them. Either way doc_freq() answers
// as the searcher.
TEST(TermInfoTableTest, PhraseLookedUpAheadStopsWhereEverySegmentLacksATerm) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment first;
  for (int i = 0; i < 4; ++i) first.docs.push_back({{kBody, {"ab", "abc", "bc"}}});
  ModelSegment second;
  second.docs = {{{kBody, {"ab", "bcd", "cd"}}}, {{kTitle, {"abc"}}}};
  std::vector<SegmentReader> readers = {open_reader(write_segment(index, first)),
                                        open_reader(write_segment(index, second))};
  auto generation = std::make_shared<const SearcherGeneration>(
      SearcherGeneration::from_segment_readers(readers, 1));
  const Searcher searcher = Searcher::create(index, readers, generation, 10).value();

  struct Case {
    std::vector<const char*> texts;
    std::vector<bool> counted_only;
    bool matchless;
  };
  const std::vector<Case> cases = {
      // Each segment lacks an opened term: "bcd" in the first, "abc" in
      // the second, the last term in both.
      {{"ab", "abc", "bc", "bcd", "cd"}, {true, false, true, false, true}, true},
      {{"ab", "bc", "zz"}, {true, false, false}, true},
      // The first segment holds every opened term.
      {{"ab", "abc", "bc", "bcd", "cd"}, {true, false, true, true, true}, false},
      // Nothing counted only: every term is opened.
      {{"ab", "bc"}, {false, false}, false},
      {{"bc", "cd"}, {false, false}, true},
  };
  for (const Case& c : cases) {
    std::vector<schema::Term> terms;
    for (const char* text : c.texts) terms.push_back(schema::Term::from_field_text(kBody, text));
    std::vector<const schema::Term*> pointers;
    for (const schema::Term& term : terms) pointers.push_back(&term);
    SCOPED_TRACE(::testing::Message() << terms.front().debug_string() << " and on, "
                                      << (c.matchless ? "matchless" : "may match"));
    RecordingStatistics phrase(searcher, terms.size(), &c.counted_only);
    phrase.look_up_phrase_ahead(pointers);
    std::optional<MatchlessPhrase> matchless = phrase.take_matchless();
    ASSERT_EQ(matchless.has_value(), c.matchless);
    for (const schema::Term& term : terms) {
      EXPECT_EQ(phrase.doc_freq(term).value(), searcher.doc_freq(term).value());
    }
    const TermInfoTable table = std::move(phrase).into_table();
    RecordingStatistics ahead(searcher, terms.size(), &c.counted_only);
    ahead.look_up_ahead(pointers);
    for (const schema::Term& term : terms) ASSERT_TRUE(ahead.doc_freq(term).has_value());
    const TermInfoTable expected = std::move(ahead).into_table();
    if (!c.matchless) {
      for (const SegmentReader& reader : searcher.segment_readers()) {
        for (size_t i = 0; i < terms.size(); ++i) {
          EXPECT_EQ((*table.infos_of(reader))[i], (*expected.infos_of(reader))[i]) << i;
        }
      }
      continue;
    }
    EXPECT_EQ(matchless->statistics->total_num_docs().value(), searcher.total_num_docs().value());
    EXPECT_EQ(matchless->statistics->total_num_tokens(kBody).value(),
              searcher.total_num_tokens(kBody).value());
    ASSERT_EQ(matchless->table.term_count(), terms.size());
    for (const SegmentReader& reader : searcher.segment_readers()) {
      SCOPED_TRACE(reader.segment_id().uuid_string());
      const TermInfoTable::SegmentInfos got = matchless->table.infos_of(reader).value();
      const TermInfoTable::SegmentInfos all = expected.infos_of(reader).value();
      bool lacking_seen = false;
      for (size_t i = 0; i < terms.size(); ++i) {
        EXPECT_EQ(matchless->statistics->doc_freq(terms[i]).value(),
                  searcher.doc_freq(terms[i]).value());
        if (lacking_seen) {
          EXPECT_FALSE(got[i].has_value()) << i << " is after the term the segment lacks";
          continue;
        }
        EXPECT_EQ(got[i], all[i]) << i;
        lacking_seen = !c.counted_only[i] && !all[i].has_value();
      }
      EXPECT_TRUE(lacking_seen);
    }
  }
}

// A dictionary overwritten at one place after another: wherever the damage
// falls, the recording statistics answer each term as the searcher does,
// the same count or an error of the same kind, whether they read its info
// or only its count, and record only the terms they answered.
TEST(TermInfoTableTest, DamagedDictionaryAnswersAsTheSearcher) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment intact;
  intact.docs = {{{kBody, {"w1", "w12", "w123"}}}, {{kTitle, {"w1"}}}};
  ModelSegment damaged;
  std::vector<schema::Term> terms;
  for (int i = 0; i < 400; ++i) {
    const std::string word = "w" + std::to_string(i * 7);
    damaged.docs.push_back({{kBody, {word, "w" + std::to_string(i)}}});
    terms.push_back(schema::Term::from_field_text(kBody, word));
    if (i % 40 == 0) terms.push_back(schema::Term::from_field_text(kTitle, word));
  }
  std::vector<const schema::Term*> body_terms;
  for (const schema::Term& term : terms) {
    if (term.field() == kBody) body_terms.push_back(&term);
  }
  const index::Segment first = write_segment(index, intact);
  const index::Segment second = write_segment(index, damaged);
  const std::filesystem::path path = std::filesystem::path(folder.path()) /
                                     second.meta().relative_path(index::SegmentFileKind::kTerms);
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> original((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  in.close();

  size_t errors = 0;
  for (size_t tenth = 1; tenth < 10; ++tenth) {
    SCOPED_TRACE(tenth);
    std::vector<char> bytes = original;
    const size_t at = bytes.size() * tenth / 10;
    std::fill(bytes.begin() + at, bytes.begin() + std::min(at + 24, bytes.size()), '\xff');
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto opened = SegmentReader::open(second);
    if (!opened) continue;  // refused whole: nothing is looked up in it
    std::vector<SegmentReader> readers = {open_reader(first), std::move(*opened)};
    auto generation = std::make_shared<const SearcherGeneration>(
        SearcherGeneration::from_segment_readers(readers, 1));
    const Searcher searcher = Searcher::create(index, readers, generation, 10).value();

    const std::vector<bool> all_counted_only(terms.size(), true);
    for (const std::vector<bool>* counted_only :
         {static_cast<const std::vector<bool>*>(nullptr), &all_counted_only}) {
      RecordingStatistics statistics(searcher, terms.size(), counted_only);
      size_t answered = 0;
      for (const schema::Term& term : terms) {
        const SkelvanResult<uint64_t> expected = searcher.doc_freq(term);
        const SkelvanResult<uint64_t> recorded = statistics.doc_freq(term);
        ASSERT_EQ(recorded.has_value(), expected.has_value()) << term.debug_string();
        if (expected) {
          EXPECT_EQ(*recorded, *expected) << term.debug_string();
          ++answered;
        } else {
          EXPECT_EQ(recorded.error().kind(), expected.error().kind()) << term.debug_string();
          ++errors;
        }
      }
      EXPECT_EQ(std::move(statistics).into_table().term_count(), answered);

      // The body's terms looked up ahead: the same answers and errors.
      RecordingStatistics ahead(searcher, body_terms.size(), counted_only);
      ahead.look_up_ahead(body_terms);
      size_t answered_ahead = 0;
      for (const schema::Term* term : body_terms) {
        const SkelvanResult<uint64_t> expected = searcher.doc_freq(*term);
        const SkelvanResult<uint64_t> recorded = ahead.doc_freq(*term);
        ASSERT_EQ(recorded.has_value(), expected.has_value()) << term->debug_string();
        if (expected) {
          EXPECT_EQ(*recorded, *expected) << term->debug_string();
          ++answered_ahead;
        } else {
          EXPECT_EQ(recorded.error().kind(), expected.error().kind()) << term->debug_string();
        }
      }
      EXPECT_EQ(std::move(ahead).into_table().term_count(), answered_ahead);
    }
  }
  EXPECT_GT(errors, 0u) << "some damage must fall on the terms' paths";
}

}  // namespace
}  // namespace skelvan::core
