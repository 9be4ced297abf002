// Facet counts over segments written by the segment writer: the children of
// one or several prefixes, documents with several facets, the sum over
// segments with deletes, against a brute-force model on random facets; the
// counts of all notes but some against the search that leaves them out, and
// the grouping kept with the column; the
// reading of FacetCounts (get, top_k and their ties); the facet reader's
// errors and the stops of add_facet.
#include "skelvan/collector/facet_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "skelvan/collector/count.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/test_queries.h"
#include "skelvan/collector/tuple_collector.h"
#include "skelvan/common/damage_test_util.h"
#include "skelvan/core/test_written_index.h"
#include "skelvan/directory/footer.h"
#include "skelvan/query/all_query.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query_grammar/occur.h"

namespace skelvan::collector {
namespace {

using core::testing::WrittenIndex;
using core::testing::WrittenSegment;
using schema::Field;

constexpr Field kFolder{0};  // facet
constexpr Field kTags{1};    // facet
constexpr Field kBody{2};    // text

static_assert(Collector<FacetCollector>);

schema::Schema facet_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry::new_facet("folder", schema::FacetOptions{}));
  builder.add_field(schema::FieldEntry::new_facet("tags", schema::FacetOptions{}));
  builder.add_field(schema::FieldEntry::new_text(
      "body", schema::TextOptions{}.set_indexing_options(schema::TextFieldIndexing{})));
  return std::move(builder).build();
}

// A note filed in `folder` (a facet text) with `tags` (facet texts).
document::SkelvanDocument note(const std::string& folder,
                               const std::vector<std::string>& tags = {}) {
  document::SkelvanDocument doc;
  doc.add_field_value(kFolder, document::OwnedValue::facet(*Facet::from_text(folder)));
  for (const std::string& tag : tags) {
    doc.add_field_value(kTags, document::OwnedValue::facet(*Facet::from_text(tag)));
  }
  doc.add_text(kBody, "note");
  return doc;
}

// Each counted facet written as text, with its count.
std::map<std::string, uint64_t> as_texts(const FacetCounts& counts) {
  std::map<std::string, uint64_t> out;
  for (const auto& [facet, count] : counts.counts()) out[facet.to_path_string()] = count;
  return out;
}

FacetCollector collector_of(const std::string& field, const std::vector<std::string>& prefixes) {
  FacetCollector collector = FacetCollector::for_field(field);
  for (const std::string& prefix : prefixes) collector.add_facet(prefix);
  return collector;
}

std::map<std::string, uint64_t> count_all(const WrittenIndex& index, const FacetCollector& c,
                                          const query::Query& query = query::AllQuery()) {
  auto counts = search(index.searcher(), query, c);
  EXPECT_TRUE(counts.has_value()) << counts.error().to_string();
  return counts ? as_texts(*counts) : std::map<std::string, uint64_t>{};
}

struct FolderCase {
  const char* name;
  std::vector<std::string> folders;   // one note in each
  std::vector<std::string> prefixes;  // added in this order
  std::map<std::string, uint64_t> expected;
};

TEST(FacetCollectorTest, ChildrenOfThePrefixesCountEachNoteOnce) {
  const std::vector<FolderCase> cases = {
      {"root note counted nowhere, descendants count towards the top level",
       {"/", "/A", "/A/x", "/A/y", "/Ab/x", "/Bb/y"},
       {"/"},
       {{"/A", 3}, {"/Ab", 1}, {"/Bb", 1}}},
      {"a deeper prefix counts its direct children",
       {"/Projects/Work/2024", "/Projects/Work", "/Projects/Home", "/Projects", "/Other/x",
        "/ProjectsX/y"},
       {"/Projects"},
       {{"/Projects/Work", 2}, {"/Projects/Home", 1}}},
      {"two disjoint prefixes in one walk, keys between them skipped",
       {"/a/x", "/a", "/b/y", "/c/z/w", "/c/z", "/d/q"},
       {"/c", "/a"},
       {{"/a/x", 1}, {"/c/z", 2}}},
      {"a prefix with no key below it, then one with keys",
       {"/m/n", "/z/k"},
       {"/b", "/z"},
       {{"/z/k", 1}}},
      {"a prefix after the last key gets nothing", {"/a/b"}, {"/a", "/zz"}, {{"/a/b", 1}}},
      {"no prefix counts nothing", {"/a/b"}, {}, {}},
      {"the same prefix twice is one",
       {"/a/b", "/a/c/d"},
       {"/a", "/a"},
       {{"/a/b", 1}, {"/a/c", 1}}},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenSegment segment;
    for (const std::string& folder : c.folders) segment.docs.push_back(note(folder));
    const auto index = WrittenIndex::of(facet_schema(), {segment});
    EXPECT_EQ(count_all(*index, collector_of("folder", c.prefixes)), c.expected);
  }
}

TEST(FacetCollectorTest, ANoteWithSeveralTagsCountsOncePerChild) {
  WrittenSegment segment;
  segment.docs.push_back(note("/", {"/work", "/work/urgent", "/home", "/work/later"}));
  segment.docs.push_back(note("/", {"/home/garden"}));
  segment.docs.push_back(note("/"));  // no tag at all
  const auto index = WrittenIndex::of(facet_schema(), {segment});
  EXPECT_EQ(count_all(*index, collector_of("tags", {"/"})),
            (std::map<std::string, uint64_t>{{"/home", 2}, {"/work", 1}}));
  EXPECT_EQ(count_all(*index, collector_of("tags", {"/work"})),
            (std::map<std::string, uint64_t>{{"/work/later", 1}, {"/work/urgent", 1}}));
}

TEST(FacetCollectorTest, ASegmentWithoutFacetsCountsNothing) {
  document::SkelvanDocument bare;
  bare.add_text(kBody, "note");
  const auto index = WrittenIndex::of(facet_schema(), {WrittenSegment{{bare, bare}}});
  EXPECT_TRUE(count_all(*index, collector_of("tags", {"/"})).empty());
}

TEST(FacetCollectorTest, CountsOfTheSameChildAreAddedOverSegmentsAndOnlyMatchesCount) {
  WrittenSegment first{{note("/A/x"), note("/B"), note("/A"), note("/A/y/z")}};
  WrittenSegment second{{note("/A/q"), note("/C"), note("/A/x")}, {1}};  // /C deleted
  WrittenSegment third{{note("/B/b"), note("/A")}};
  const auto index = WrittenIndex::of(facet_schema(), {first, second, third});
  EXPECT_EQ(count_all(*index, collector_of("folder", {"/"})),
            (std::map<std::string, uint64_t>{{"/A", 6}, {"/B", 2}}));

  // Documents 0 and 1 of each segment match: /A/x and /B, /A/q (the /C note
  // is deleted), /B/b and /A; the tuple's count agrees.
  const testing::ScriptedQuery first_two([](const core::SegmentReader&) {
    return testing::ScriptedSegment{{0, 1}, {}, std::nullopt};
  });
  auto counts =
      search(index->searcher(), first_two, TupleCollector(collector_of("folder", {"/"}), Count()));
  ASSERT_TRUE(counts.has_value()) << counts.error().to_string();
  EXPECT_EQ(as_texts(std::get<0>(*counts)),
            (std::map<std::string, uint64_t>{{"/A", 3}, {"/B", 2}}));
  EXPECT_EQ(std::get<1>(*counts), 5u);
}

// The facets of a random note: up to three paths of one to three segments
// over a small alphabet, so that prefixes of one another and siblings that
// share leading bytes ("a", "ab") are common.
std::vector<std::string> random_facets(std::mt19937& rng, int most = 3) {
  static const std::vector<std::string> kSegments = {"a", "ab", "b", "ba", "c"};
  std::vector<std::string> facets;
  for (int n = static_cast<int>(rng() % (most + 1)); n > 0; --n) {
    std::string facet;
    for (int depth = 1 + static_cast<int>(rng() % 3); depth > 0; --depth) {
      facet += "/" + kSegments[rng() % kSegments.size()];
    }
    facets.push_back(facet);
  }
  return facets;
}

// Disjoint prefixes: candidates drawn at random, each kept unless it is an
// ancestor or descendant of one already kept.
std::vector<std::string> random_prefixes(std::mt19937& rng) {
  static const std::vector<std::string> kCandidates = {"/",    "/a",   "/ab",  "/b",   "/a/a",
                                                       "/a/b", "/b/a", "/c/c", "/ba/a"};
  std::vector<Facet> kept;
  std::vector<std::string> texts;
  for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
    const std::string& text = kCandidates[rng() % kCandidates.size()];
    const Facet facet = *Facet::from_text(text);
    bool disjoint = true;
    for (const Facet& k : kept) disjoint &= !k.is_prefix_of(facet) && !facet.is_prefix_of(k);
    if (!disjoint) continue;
    kept.push_back(facet);
    texts.push_back(text);
  }
  return texts;
}

// What the collector should give: for each live note and prefix, the set of
// children of the prefix that one of the note's facets lies at or below.
std::map<std::string, uint64_t> model_counts(const std::vector<std::vector<std::string>>& notes,
                                             const std::vector<std::string>& prefixes) {
  std::map<std::string, uint64_t> counts;
  for (const std::vector<std::string>& facets : notes) {
    std::set<std::string> children;
    for (const std::string& prefix_text : prefixes) {
      const Facet prefix = *Facet::from_text(prefix_text);
      const size_t depth = prefix.is_root() ? 0 : prefix.to_path().size();
      for (const std::string& text : facets) {
        const Facet facet = *Facet::from_text(text);
        if (!prefix.is_prefix_of(facet)) continue;
        const std::vector<std::string_view> path = facet.to_path();
        children.insert(Facet::from_path(std::span(path).first(depth + 1)).to_path_string());
      }
    }
    for (const std::string& child : children) ++counts[child];
  }
  return counts;
}

TEST(FacetCollectorTest, RandomFacetsAndPrefixesCountAsTheModel) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<WrittenSegment> segments(1 + rng() % 3);
    std::vector<std::vector<std::string>> live;
    for (WrittenSegment& segment : segments) {
      for (int n = 1 + static_cast<int>(rng() % 30); n > 0; --n) {
        std::vector<std::string> facets = random_facets(rng);
        const bool deleted = rng() % 5 == 0;
        if (deleted) segment.deleted.push_back(static_cast<DocId>(segment.docs.size()));
        segment.docs.push_back(note("/", facets));
        if (!deleted) live.push_back(std::move(facets));
      }
    }
    const auto index = WrittenIndex::of(facet_schema(), std::move(segments));
    for (int set = 0; set < 10; ++set) {
      const std::vector<std::string> prefixes = random_prefixes(rng);
      EXPECT_EQ(count_all(*index, collector_of("tags", prefixes)), model_counts(live, prefixes))
          << ::testing::PrintToString(prefixes);
    }
  }
}

// The counts of the live notes that `excluded` does not match, as a
// search runs them: a match-all query with `excluded` as a must-not clause.
std::map<std::string, uint64_t> count_by_search_except(const WrittenIndex& index,
                                                       const query::Query& excluded,
                                                       const FacetCollector& c) {
  std::vector<query::BooleanQuery::Clause> clauses;
  clauses.emplace_back(query_grammar::Occur::kMust, std::make_unique<query::AllQuery>());
  clauses.emplace_back(query_grammar::Occur::kMustNot, excluded.box_clone());
  return count_all(index, c, query::BooleanQuery(std::move(clauses)));
}

std::map<std::string, uint64_t> count_all_except(const WrittenIndex& index,
                                                 const query::Query& excluded,
                                                 const FacetCollector& c) {
  auto counts = c.count_all_except(index.searcher(), excluded);
  EXPECT_TRUE(counts.has_value()) << counts.error().to_string();
  return counts ? as_texts(*counts) : std::map<std::string, uint64_t>{};
}

// The documents of each segment the exclusion matches, deleted ones among
// them: every `step`-th from `first`, plus the given extras (which may lie
// past the segment or repeat a document, as a damaged walk could).
testing::ScriptedQuery every_nth(DocId first, DocId step, std::vector<DocId> extras = {}) {
  return testing::ScriptedQuery([=](const core::SegmentReader& segment) {
    std::vector<DocId> docs;
    for (DocId doc = first; doc < segment.max_doc(); doc += step) docs.push_back(doc);
    docs.insert(docs.end(), extras.begin(), extras.end());
    return testing::ScriptedSegment{docs, {}, std::nullopt};
  });
}

TEST(FacetCollectorTest, CountAllExceptAgreesWithAMustNotSearch) {
  struct ExceptCase {
    const char* name;
    testing::ScriptedQuery excluded;
  };
  const std::vector<ExceptCase> cases = {
      {"nothing excluded", every_nth(1'000'000, 1)},
      {"every third note excluded", every_nth(0, 3)},
      {"every note excluded", every_nth(0, 1)},
      {"a document past the segment, given twice, takes nothing out",
       every_nth(1, 4, {1'000'000, 1'000'000})},
  };
  std::mt19937 rng(31);
  for (int round = 0; round < 4; ++round) {
    std::vector<WrittenSegment> segments(1 + rng() % 3);
    for (WrittenSegment& segment : segments) {
      for (int n = 1 + static_cast<int>(rng() % 40); n > 0; --n) {
        if (rng() % 5 == 0) segment.deleted.push_back(static_cast<DocId>(segment.docs.size()));
        segment.docs.push_back(note("/", random_facets(rng)));
      }
    }
    const auto index = WrittenIndex::of(facet_schema(), std::move(segments));
    for (const std::vector<std::string>& prefixes :
         {std::vector<std::string>{"/"}, std::vector<std::string>{"/a", "/b"}}) {
      const FacetCollector collector = collector_of("tags", prefixes);
      for (const ExceptCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << c.name);
        const auto expected = count_by_search_except(*index, c.excluded, collector);
        EXPECT_EQ(count_all_except(*index, c.excluded, collector), expected);
        // Again, from the totals kept by the first call.
        EXPECT_EQ(count_all_except(*index, c.excluded, collector), expected);
      }
    }
  }
}

TEST(FacetCollectorTest, TheGroupingIsKeptWithTheColumnOncePerListOfPrefixes) {
  WrittenSegment segment{{note("/", {"/a/x", "/b"}), note("/", {"/a/y"}), note("/", {"/c"})}};
  const auto index = WrittenIndex::of(facet_schema(), {segment});
  const auto kept = [&] {
    auto reader = index->searcher().segment_readers()[0].facet_reader("tags");
    EXPECT_TRUE(reader.has_value());
    return reader ? reader->derived_tables().size() : 0;
  };
  using Counts = std::map<std::string, uint64_t>;
  EXPECT_EQ(kept(), 0u);
  EXPECT_EQ(count_all(*index, collector_of("tags", {"/"})),
            (Counts{{"/a", 2}, {"/b", 1}, {"/c", 1}}));
  // The grouping of the dictionary and that of the documents.
  EXPECT_EQ(kept(), 2u);
  EXPECT_EQ(count_all(*index, collector_of("tags", {"/"})),
            (Counts{{"/a", 2}, {"/b", 1}, {"/c", 1}}));
  EXPECT_EQ(kept(), 2u);
  EXPECT_EQ(count_all(*index, collector_of("tags", {"/a"})), (Counts{{"/a/x", 1}, {"/a/y", 1}}));
  EXPECT_EQ(count_all(*index, collector_of("tags", {"/a", "/c"})),
            (Counts{{"/a/x", 1}, {"/a/y", 1}}));
  EXPECT_EQ(kept(), 6u);
}

// One collector's segment collectors, harvested one after another, count
// from 0 in the buffers the earlier ones handed back, whatever the sizes of
// their groupings: segments of many tags, of a few and of none, in every
// order, each counts as under a collector of its own.
TEST(FacetCollectorTest, SegmentsCountedInTurnCountAsAlone) {
  WrittenSegment many;
  for (int i = 0; i < 40; ++i) many.docs.push_back(note("/", {"/t" + std::to_string(i % 30)}));
  WrittenSegment few{{note("/", {"/t1", "/u"}), note("/", {"/u"}), note("/")}};
  WrittenSegment none{{note("/"), note("/")}};
  const auto index = WrittenIndex::of(facet_schema(), {many, few, none});
  const std::span<const core::SegmentReader> readers = index->searcher().segment_readers();
  std::vector<uint32_t> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    const FacetCollector shared = collector_of("tags", {"/"});
    for (const uint32_t s : order) {
      auto in_turn = shared.for_segment(s, readers[s]);
      auto alone = collector_of("tags", {"/"}).for_segment(s, readers[s]);
      ASSERT_TRUE(in_turn.has_value() && alone.has_value());
      for (DocId doc = 0; doc < readers[s].max_doc(); ++doc) {
        in_turn->collect(doc, 0.0f);
        alone->collect(doc, 0.0f);
      }
      EXPECT_EQ(as_texts(std::move(*in_turn).harvest().to_counts()),
                as_texts(std::move(*alone).harvest().to_counts()))
          << "segment " << s;
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// Counts of a search from the groups kept per document (for_segment) and
// from the column read document by document (for_facet_reader) over the
// same matches, one by one or in blocks: one group per document (folders),
// several (tags), and documents of none.
TEST(FacetCollectorTest, TheKeptDocumentGroupsCountAsTheColumn) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    WrittenSegment segment;
    for (int n = 1 + static_cast<int>(rng() % 60); n > 0; --n) {
      // Up to 8 facets: a note may count towards every child of the root,
      // more than the block loop adds without a branch.
      const std::vector<std::string> tags = random_facets(rng, 8);
      segment.docs.push_back(note(tags.empty() ? "/" : tags.front(), tags));
    }
    const auto index = WrittenIndex::of(facet_schema(), {segment});
    const core::SegmentReader& reader = index->searcher().segment_readers()[0];
    for (const char* field : {"folder", "tags"}) {
      for (const std::vector<std::string>& prefixes :
           {std::vector<std::string>{"/"}, std::vector<std::string>{"/a", "/b"},
            std::vector<std::string>{"/zz"}}) {
        SCOPED_TRACE(::testing::Message() << field << " " << ::testing::PrintToString(prefixes));
        const FacetCollector collector = collector_of(field, prefixes);
        auto kept = collector.for_segment(0, reader);
        auto column_reader = reader.facet_reader(field);
        ASSERT_TRUE(kept.has_value() && column_reader.has_value());
        auto column = collector.for_facet_reader(*column_reader);
        ASSERT_TRUE(column.has_value());
        auto kept_blocks = collector.for_segment(0, reader);
        auto column_blocks = collector.for_facet_reader(*column_reader);
        ASSERT_TRUE(kept_blocks.has_value() && column_blocks.has_value());
        std::vector<DocId> matches;
        for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
          if (rng() % 3 == 0) continue;
          kept->collect(doc, 0.0f);
          column->collect(doc, 0.0f);
          matches.push_back(doc);
        }
        // The matches in blocks of 1 to 16.
        const std::vector<Score> scores(matches.size(), 0.0f);
        for (size_t at = 0; at < matches.size();) {
          const size_t n = std::min<size_t>(1 + rng() % 16, matches.size() - at);
          kept_blocks->collect_block(std::span(matches).subspan(at, n),
                                     std::span(scores).subspan(at, n));
          column_blocks->collect_block(std::span(matches).subspan(at, n),
                                       std::span(scores).subspan(at, n));
          at += n;
        }
        const auto expected = as_texts(std::move(*column).harvest().to_counts());
        EXPECT_EQ(as_texts(std::move(*kept).harvest().to_counts()), expected);
        EXPECT_EQ(as_texts(std::move(*kept_blocks).harvest().to_counts()), expected);
        EXPECT_EQ(as_texts(std::move(*column_blocks).harvest().to_counts()), expected);
      }
    }
  }
}

TEST(FacetCollectorTest, AFieldThatIsMissingOrNotAFacetEndsTheSearch) {
  const auto index = WrittenIndex::of(facet_schema(), {WrittenSegment{{note("/a")}}});
  auto missing = search(index->searcher(), query::AllQuery(), collector_of("nope", {"/"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), SkelvanError::Kind::kFieldNotFound);
  auto text = search(index->searcher(), query::AllQuery(), collector_of("body", {"/"}));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), SkelvanError::Kind::kSchemaError);
  EXPECT_THAT(text.error().to_string(), ::testing::HasSubstr("`body` is not a facet field.`"));
}

// The bytes of the only ".fast" file of `index`'s folder.
std::vector<uint8_t> fast_file_of(const WrittenIndex& index) {
  for (const auto& entry : std::filesystem::directory_iterator(index.folder())) {
    if (entry.path().extension() != ".fast") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  ADD_FAILURE() << "no fast file";
  return {};
}

// Damaged facet columns give counts or an error, in bounded time: ordinals
// past the dictionary count towards nothing, and no child ever counts more
// notes than the column holds.
TEST(FacetCollectorTest, ADamagedFacetColumnGivesCountsOrAnError) {
  WrittenSegment segment;
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) segment.docs.push_back(note("/", random_facets(rng)));
  const auto index = WrittenIndex::of(facet_schema(), {segment});
  const std::vector<uint8_t> file = fast_file_of(*index);
  auto body =
      directory::Footer::extract_footer(common::FileSlice(ownedbytes::OwnedBytes::from_vec(file)));
  ASSERT_TRUE(body.has_value());
  auto good_bytes = body->second.read_bytes();
  ASSERT_TRUE(good_bytes.has_value());
  const std::vector<uint8_t> good(good_bytes->as_slice().begin(), good_bytes->as_slice().end());
  const FacetCollector collector = collector_of("tags", {"/a", "/b"});
  size_t counted = 0;
  skelvan::testing::for_each_damage(
      good, {}, [&](std::span<const uint8_t> bytes, const std::string& what) {
        auto readers = fastfield::FastFieldReaders::open(
            common::FileSlice(ownedbytes::OwnedBytes::from_vec({bytes.begin(), bytes.end()})),
            facet_schema());
        if (!readers) return;
        auto column = readers->str("tags");
        if (!column || !*column) return;
        const uint32_t num_docs =
            std::min<uint32_t>((*column)->bytes_column().ords().num_docs(), 300);
        auto child = collector.for_facet_reader(fastfield::FacetReader((*column)->bytes_column()));
        if (!child) return;
        for (DocId doc = 0; doc < num_docs; ++doc) child->collect(doc, 0.0f);
        const FacetCounts counts = std::move(*child).harvest().to_counts();
        for (const auto& [facet, count] : counts.counts()) ASSERT_LE(count, num_docs) << what;
        ++counted;
      });
  EXPECT_GT(counted, 0u);
}

TEST(FacetCollectorDeathTest, PrefixesMustBeDisjointAndValid) {
  EXPECT_DEATH(collector_of("tags", {"/", "/a"}),
               "Tried to add a facet which is a descendant of an already added facet.");
  EXPECT_DEATH(collector_of("tags", {"/a/b", "/a"}),
               "Tried to add a facet which is an ancestor of an already added facet.");
  // Ascending order, the descendant test first for each: /a/b is met before
  // /c and is an ancestor of nothing, /c is neither.
  EXPECT_DEATH(collector_of("tags", {"/c", "/a", "/a/b/c"}), "is a descendant");
  EXPECT_DEATH(collector_of("tags", {"no slash"}), "invalid facet text");
  EXPECT_DEATH(FacetCounts().get("x"), "invalid facet text");
}

FacetCounts counts_of(const std::map<std::string, uint64_t>& texts) {
  FacetCounts::Map map;
  for (const auto& [text, count] : texts) map[*Facet::from_text(text)] = count;
  return FacetCounts(std::move(map));
}

std::vector<std::pair<std::string, uint64_t>> texts_of(const std::vector<FacetCounts::Hit>& hits) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const FacetCounts::Hit& hit : hits) out.emplace_back(hit.facet.to_path_string(), hit.count);
  return out;
}

TEST(FacetCountsTest, GetGivesTheFacetsStrictlyBelowInFacetOrder) {
  const FacetCounts counts =
      counts_of({{"/a", 1}, {"/a/x", 2}, {"/a/y/z", 3}, {"/ab", 4}, {"/b", 5}});
  std::vector<std::pair<std::string, uint64_t>> below_a;
  for (const auto& [facet, count] : counts.get("/a")) {
    below_a.emplace_back(facet.to_path_string(), count);
  }
  EXPECT_EQ(below_a, (std::vector<std::pair<std::string, uint64_t>>{{"/a/x", 2}, {"/a/y/z", 3}}));
  EXPECT_EQ(std::ranges::distance(counts.get("/")), 5);
  EXPECT_TRUE(counts.get("/b").empty());
  EXPECT_TRUE(counts.get("/zz").empty());
}

TEST(FacetCountsTest, TopKRanksByCountThenFacet) {
  const FacetCounts counts = counts_of({{"/a", 3}, {"/b", 7}, {"/c", 3}, {"/d", 1}, {"/e", 7}});
  using Hits = std::vector<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(texts_of(counts.top_k("/", 10)),
            (Hits{{"/b", 7}, {"/e", 7}, {"/a", 3}, {"/c", 3}, {"/d", 1}}));
  EXPECT_EQ(texts_of(counts.top_k("/", 1)), (Hits{{"/b", 7}}));
  EXPECT_EQ(texts_of(counts.top_k("/", 3)), (Hits{{"/b", 7}, {"/e", 7}, {"/a", 3}}));
  EXPECT_TRUE(counts.top_k("/", 0).empty());
  EXPECT_TRUE(counts.top_k("/a", 5).empty());
  // Against a full sort on random counts with many ties.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::map<std::string, uint64_t> texts;
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) {
      texts["/t" + std::to_string(rng() % 60)] = rng() % 5;
    }
    const FacetCounts random = counts_of(texts);
    std::vector<FacetCounts::Hit> all;
    for (const auto& [facet, count] : random.counts()) all.push_back({facet, count});
    std::ranges::stable_sort(all, [](const auto& a, const auto& b) { return a.count > b.count; });
    const size_t k = rng() % 12;
    all.resize(std::min(k, all.size()));
    EXPECT_EQ(random.top_k("/", k), all);
  }
}

// The counts of a search keep their facets in the segments' groupings and
// copy only those top_k returns: they rank and read in place as the same
// counts copied whole.
TEST(FacetCountsTest, TopKOfASearchRanksAsItsCopiedEntries) {
  std::mt19937 rng(99);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<WrittenSegment> segments(1 + rng() % 4);
    for (WrittenSegment& segment : segments) {
      for (int n = 1 + static_cast<int>(rng() % 40); n > 0; --n) {
        segment.docs.push_back(note("/", random_facets(rng)));
      }
    }
    const auto index = WrittenIndex::of(facet_schema(), std::move(segments));
    for (int set = 0; set < 10; ++set) {
      const std::vector<std::string> prefixes = random_prefixes(rng);
      auto searched = search(index->searcher(), query::AllQuery(), collector_of("tags", prefixes));
      ASSERT_TRUE(searched.has_value()) << searched.error().to_string();
      const FacetCounts* found = &*searched;
      const FacetCounts copied = counts_of(as_texts(*found));
      std::vector<std::string> asked = prefixes;
      asked.push_back("/");
      for (const std::string& prefix : asked) {
        for (size_t k : {0, 1, 2, 5, 100}) {
          EXPECT_EQ(searched->top_k(prefix, k), copied.top_k(prefix, k)) << prefix << " " << k;
        }
        // The children read in place are those of get.
        std::vector<FacetCounts::Entry> expected(copied.get(prefix).begin(),
                                                 copied.get(prefix).end());
        for (const FacetCounts* counts : {found, &copied}) {
          std::vector<FacetCounts::Entry> in_place;
          for (const auto& [facet, count] : counts->children_in_place(prefix)) {
            in_place.emplace_back(*facet, count);
          }
          EXPECT_EQ(in_place, expected) << prefix;
        }
      }
    }
  }
}

// One segment's counts over a grouping of `children` (ascending), each
// counted `count` times.
FacetSegmentCounts segment_counts(const std::vector<std::pair<std::string, uint64_t>>& counted) {
  auto groups = std::make_shared<FacetGroups>();
  std::vector<FacetSegmentCounts::Counted> counts;
  for (const auto& [encoded, count] : counted) {
    counts.push_back({static_cast<uint32_t>(groups->children.size()), count});
    groups->children.push_back(Facet::from_encoded(encoded));
  }
  return FacetSegmentCounts(std::move(groups), std::move(counts));
}

// The merge orders facets by their whole encoded bytes, also where they
// agree in their first eight bytes, differ in length around eight, hold
// separators (byte 0) or bytes above 0x7f.
TEST(FacetCollectorTest, SegmentCountsMergeInTheOrderOfTheEncodedBytes) {
  using Counted = std::vector<std::pair<std::string, uint64_t>>;
  const std::string zero(1, '\0');
  const Counted first = {{"ab", 1},
                         {"ab" + zero, 2},
                         {"abcdefgh", 4},
                         {"abcdefgh" + zero + "x", 8},
                         {"abcdefghi", 16},
                         {"\x7f", 32}};
  const Counted second = {{"a", 64},
                          {"ab", 128},
                          {"ab" + zero + zero, 256},
                          {"abcdefg", 512},
                          {"abcdefghi", 1024},
                          {"abcdefghij", 2048},
                          {"\x80", 4096},
                          {"\xff\xff\xff\xff\xff\xff\xff\xff\x01", 8192}};
  std::vector<FacetSegmentCounts> fruits;
  fruits.push_back(segment_counts(first));
  fruits.push_back(segment_counts(second));
  fruits.push_back(segment_counts({}));
  fruits.push_back(segment_counts({{"ab" + zero, 16384}}));
  auto merged = FacetCollector::for_field("tags").merge_fruits(std::move(fruits));
  ASSERT_TRUE(merged.has_value());
  Counted found;
  for (const auto& [facet, count] : merged->counts()) {
    found.emplace_back(std::string(facet.encoded_str()), count);
  }
  const Counted expected = {{"a", 64},
                            {"ab", 129},
                            {"ab" + zero, 16386},
                            {"ab" + zero + zero, 256},
                            {"abcdefg", 512},
                            {"abcdefgh", 4},
                            {"abcdefgh" + zero + "x", 8},
                            {"abcdefghi", 1040},
                            {"abcdefghij", 2048},
                            {"\x7f", 32},
                            {"\x80", 4096},
                            {"\xff\xff\xff\xff\xff\xff\xff\xff\x01", 8192}};
  EXPECT_EQ(found, expected);
}

// Against a map of summed counts: facets of few distinct bytes, so that
// many share long beginnings, over up to 20 segments.
TEST(FacetCollectorTest, RandomSegmentCountsMergeAsTheModel) {
  std::mt19937 rng(2026);
  const std::string bytes("\0\x01" "a\x7f\x80\xff", 6);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::map<std::string, uint64_t> model;
    std::vector<FacetSegmentCounts> fruits;
    for (size_t segments = rng() % 20; segments > 0; --segments) {
      std::map<std::string, uint64_t> segment;
      for (size_t n = rng() % 30; n > 0; --n) {
        std::string encoded;
        for (size_t length = 1 + rng() % 12; length > 0; --length) {
          encoded += bytes[rng() % bytes.size()];
        }
        segment[encoded] = 1 + rng() % 9;
      }
      for (const auto& [encoded, count] : segment) model[encoded] += count;
      fruits.push_back(segment_counts({segment.begin(), segment.end()}));
    }
    auto merged = FacetCollector::for_field("tags").merge_fruits(std::move(fruits));
    ASSERT_TRUE(merged.has_value());
    std::vector<std::pair<std::string, uint64_t>> found;
    for (const auto& [facet, count] : merged->counts()) {
      found.emplace_back(std::string(facet.encoded_str()), count);
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::string, uint64_t>>(model.begin(), model.end())));
  }
}

// Three groupings of a facet field, as three segments' dictionaries give
// them, and the counts of a merge of lists of them.
struct ThreeGroupings {
  using Counted = std::vector<std::pair<std::string, uint64_t>>;
  using List = std::vector<std::shared_ptr<const FacetGroups>>;

  static std::shared_ptr<const FacetGroups> grouping(const std::vector<std::string>& children) {
    auto groups = std::make_shared<FacetGroups>();
    for (const std::string& child : children) {
      groups->children.push_back(Facet::from_encoded(child));
    }
    return groups;
  }

  // The merged counts of `list`, each grouping's groups counted as many
  // times as their number plus 1.
  static Counted merged(const List& list) {
    std::vector<FacetSegmentCounts> fruits;
    for (const auto& groups : list) {
      std::vector<FacetSegmentCounts::Counted> counted;
      for (uint32_t g = 0; g < groups->children.size(); ++g) counted.push_back({g, g + 1});
      fruits.emplace_back(groups, std::move(counted));
    }
    auto counts = FacetCollector::for_field("tags").merge_fruits(std::move(fruits));
    Counted found;
    if (!counts) return found;
    for (const auto& [facet, count] : counts->counts()) {
      found.emplace_back(std::string(facet.encoded_str()), count);
    }
    return found;
  }

  std::shared_ptr<const FacetGroups> first = grouping({"a", "b", "d"});
  std::shared_ptr<const FacetGroups> second = grouping({"b", "c"});
  std::shared_ptr<const FacetGroups> third = grouping({"a", "c", "e", "f"});
  Counted with_second = {{"a", 1}, {"b", 3}, {"c", 2}, {"d", 3}};
  Counted with_third = {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 3}, {"e", 3}, {"f", 4}};
  Counted all_three = {{"a", 2}, {"b", 3}, {"c", 4}, {"d", 3}, {"e", 3}, {"f", 4}};
};

// The merge of a list of groupings is kept with its first one: lists that
// share a first grouping (the searchers of two generations, the second
// with a segment added or replaced) each count as alone, and a list met
// again reuses the merge made for it.
TEST(FacetCollectorTest, MergesOfListsLedByOneGroupingCountAsAlone) {
  const ThreeGroupings g;
  EXPECT_EQ(g.merged({g.first, g.second}), g.with_second);
  const std::shared_ptr<const FacetMerge> kept = g.first->merge;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(g.merged({g.first, g.second}), g.with_second);
  EXPECT_EQ(g.first->merge, kept);  // met again: the same merge
  EXPECT_EQ(g.merged({g.first, g.third}), g.with_third);
  EXPECT_EQ(g.merged({g.first, g.second, g.third}), g.all_three);
  EXPECT_EQ(g.merged({g.first, g.second}), g.with_second);
  EXPECT_EQ(g.merged({g.third, g.first}), g.with_third);
}

TEST(FacetMergeConcurrencyTest, ListsLedByOneGroupingMergedFromSeveralThreadsCountAsAlone) {
  const ThreeGroupings g;
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 200; ++i) {
        const bool other = (i + t) % 2 == 0;
        const auto found = other ? g.merged({g.first, g.third}) : g.merged({g.first, g.second});
        if (found != (other ? g.with_third : g.with_second)) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace skelvan::collector
