// Range queries end to end over segments written by the segment writer (both
// paths, every bound kind, the errors), and the windowed scan of the fast
// path over columns built in memory.
#include "skelvan/query/range_query.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/columnar/column.h"
#include "skelvan/columnar/column_index.h"
#include "skelvan/core/searcher.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/document/document.h"
#include "skelvan/index/index.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/query/const_scorer.h"
#include "skelvan/query/query_parser.h"
#include "skelvan/query/range_doc_set.h"
#include "skelvan/query/range_weight.h"
#include "skelvan/query/test_top_k.h"
#include "skelvan/schema/ip_address.h"
#include "skelvan/schema/schema.h"
#include "skelvan/schema/text_options.h"

namespace skelvan::query {
namespace {

using directory::testing::TempFolder;
using schema::Field;
using schema::Term;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Each number is the field's position in range_schema(), so inserting or moving a field there
// means renumbering these.
constexpr Field kModified{0};  // i64, fast
constexpr Field kCount{1};     // u64, fast and indexed
constexpr Field kSlow{2};      // u64, indexed only
constexpr Field kLabels{3};    // u64, fast, several values per document
constexpr Field kAddress{4};   // IP address, fast
constexpr Field kTitle{5};     // one raw term, indexed and fast
constexpr Field kPlain{6};     // one raw term, indexed only
constexpr Field kWords{7};     // words, indexed only
constexpr Field kRare{8};      // u64, fast, absent from most segments

// The fields come in pairs that differ in whether they are fast, such as count and slow or title
// and plain, so one range can be run down both paths and the answers compared.
schema::Schema range_schema() {
  const schema::NumericOptions fast{.fast = true};
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry::new_i64("modified_at", fast));
  builder.add_field(
      schema::FieldEntry::new_u64("count", schema::NumericOptions{.indexed = true, .fast = true}));
  builder.add_field(schema::FieldEntry::new_u64("slow", schema::NumericOptions{.indexed = true}));
  builder.add_field(schema::FieldEntry::new_u64("labels", fast));
  builder.add_field(
      schema::FieldEntry::new_ip_addr("address", schema::IpAddrOptions{.fast = true}));
  // This field is both fast and indexed, which lets a test show that text keeps to the dictionary
  // even when a column exists.
  builder.add_field(schema::FieldEntry::new_text("title", schema::kKeywordText | schema::kFast));
  builder.add_field(schema::FieldEntry::new_text("plain", schema::kKeywordText));
  builder.add_field(schema::FieldEntry::new_text(
      "words", schema::TextOptions{}.set_indexing_options(schema::TextFieldIndexing{})));
  builder.add_field(schema::FieldEntry::new_u64("rare", fast));
  return std::move(builder).build();
}

// A document of the test segments: every value optional.
struct Doc {
  // An unset value adds nothing to the document, but the document still takes up an id, so
  // expected ids are positions in the list with the gaps counted.
  std::optional<int64_t> modified = std::nullopt;
  std::optional<uint64_t> count = std::nullopt;
  std::vector<uint64_t> labels = {};
  std::optional<schema::Ipv6Address> address = std::nullopt;
  std::string title = {};
  std::string words = {};
  std::optional<uint64_t> rare = std::nullopt;
};

// An index in a temporary folder with a searcher over segments written from
// lists of documents.
class RangeIndex {
 public:
  // An index of one segment per list.
  static std::unique_ptr<RangeIndex> of(const std::vector<std::vector<Doc>>& segments) {
    return std::unique_ptr<RangeIndex>(new RangeIndex(segments));
  }

  const core::Searcher& searcher() const { return *searcher_; }
  const index::Index& index() const { return *index_; }

  // The matches of `query` as (segment, document) pairs in order; the
  // count and the pushed batches must agree with the walk.
  std::vector<std::pair<uint32_t, DocId>> matches(const Query& query) const {
    // Scoring is off here, yet the callback below still expects 1.0 from each match: the score is
    // a constant that needs no statistics.
    auto weight = query.weight(ScoringContext::disabled_from_searcher(*searcher_));
    EXPECT_TRUE(weight.has_value()) << weight.error().to_string();
    // The expectation above records a failure without stopping, and an ASSERT cannot be used in a
    // function that returns a value, so the helper has to leave before the weight is dereferenced.
    if (!weight) return {};
    std::vector<std::pair<uint32_t, DocId>> out;
    for (uint32_t ord = 0; ord < searcher_->segment_readers().size(); ++ord) {
      const core::SegmentReader& reader = searcher_->segment_reader(ord);
      // Document ids start again at 0 in each segment, so both lists are kept per segment and the
      // ordinal is added only when the pairs are built.
      std::vector<DocId> scored;
      EXPECT_TRUE((*weight)->for_each(reader, [&](DocId doc, Score score) {
        EXPECT_EQ(score, 1.0f);
        scored.push_back(doc);
      }));
      std::vector<DocId> batched;
      EXPECT_TRUE((*weight)->for_each_no_score(reader, [&](std::span<const DocId> docs) {
        batched.insert(batched.end(), docs.begin(), docs.end());
      }));
      // The batched walk must deliver the same documents in the same order, with no duplicates or
      // gaps where one batch meets the next.
      EXPECT_EQ(batched, scored);
      for (DocId doc : scored) out.emplace_back(ord, doc);
    }
    // Counting starts from the query and builds its own weight, so it checks the total over all
    // segments independently of the two walks.
    auto count = query.count(*searcher_);
    EXPECT_TRUE(count.has_value());
    EXPECT_EQ(count.value_or(0), out.size());
    return out;
  }

 private:
  // The steps depend on each other: the metadata must be on disk before the index is opened, and
  // the index must exist before write_segment() can ask it for new segments.
  explicit RangeIndex(const std::vector<std::vector<Doc>>& segments) {
    index::IndexSettings settings;
    settings.docstore_compress_dedicated_thread = false;
    // The metadata is written by hand so that the index opens with the settings above;
    // open_or_create() is passed only a directory and a schema.
    folder_.write(index::kMetaFilepath, index::index_meta_text(index::IndexMeta::for_new_index(
                                            range_schema(), settings)));
    auto dir = directory::MmapDirectory::open(folder_.path());
    EXPECT_TRUE(dir.has_value());
    auto index = index::Index::open_or_create(std::move(*dir), range_schema());
    EXPECT_TRUE(index.has_value()) << index.error().to_string();
    index_.emplace(std::move(*index));

    std::vector<core::SegmentReader> readers;
    for (const std::vector<Doc>& docs : segments) {
      auto reader = core::SegmentReader::open(write_segment(docs));
      EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
      readers.push_back(std::move(*reader));
    }
    // The generation is computed from the readers, so it has to be built before they are moved
    // into the searcher.
    auto generation = std::make_shared<const core::SearcherGeneration>(
        core::SearcherGeneration::from_segment_readers(readers, 1));
    auto searcher = core::Searcher::create(*index_, std::move(readers), generation, 10);
    EXPECT_TRUE(searcher.has_value());
    searcher_.emplace(std::move(*searcher));
  }

  // Writes one segment whose document ids follow the order of the list, which is what lets the
  // tests name their matches by position.
  index::Segment write_segment(const std::vector<Doc>& docs) {
    index::Segment segment = index_->new_segment();
    auto writer = indexer::SegmentWriter::for_segment(10'000'000, segment);
    EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
    // Stamps only need to rise from one document to the next; no test looks at their values.
    indexer::OperationStamp stamp = 0;
    for (const Doc& d : docs) {
      document::SkelvanDocument doc;
      if (d.modified) doc.add_i64(kModified, *d.modified);
      // Both fields get the same number, so a range over count and the same range over slow must
      // match the same documents.
      if (d.count) {
        doc.add_u64(kCount, *d.count);
        doc.add_u64(kSlow, *d.count);
      }
      // Adding the field repeatedly is what makes it multivalued; the order and any duplicates in
      // the list are passed on as they are.
      for (uint64_t label : d.labels) doc.add_u64(kLabels, label);
      if (d.address) doc.add_field_value(kAddress, document::OwnedValue::ip_addr(*d.address));
      // An empty string stands for no value, so a test cannot index an empty title through this
      // helper.
      if (!d.title.empty()) {
        doc.add_text(kTitle, d.title);
        doc.add_text(kPlain, d.title);
      }
      if (!d.words.empty()) doc.add_text(kWords, d.words);
      if (d.rare) doc.add_u64(kRare, *d.rare);
      EXPECT_TRUE(writer->add_document(indexer::AddOperation{stamp++, std::move(doc)}));
    }
    EXPECT_TRUE(std::move(*writer).finalize().has_value());
    // The document count is attached only after the writer has finished, and equals the list's
    // length because each entry, even an empty one, was added.
    index::Segment finished = std::move(segment).with_max_doc(static_cast<uint32_t>(docs.size()));
    finished.meta().untrack_temp_docstore();
    return finished;
  }

  // Members are destroyed in reverse order, so the searcher and the index are gone before the
  // folder holding their files. Keep the folder first.
  TempFolder folder_;
  std::optional<index::Index> index_;
  std::optional<core::Searcher> searcher_;
};

using Matches = std::vector<std::pair<uint32_t, DocId>>;

// The terms name the count field, but new_term_bounds() keeps only their value bytes, so these
// helpers also serve ranges over slow, labels and rare.
Bound<Term> u64_in(uint64_t v) { return Bound<Term>::included(Term::from_field_u64(kCount, v)); }
Bound<Term> u64_out(uint64_t v) { return Bound<Term>::excluded(Term::from_field_u64(kCount, v)); }
const Bound<Term> kNone = Bound<Term>::unbounded();

RangeQuery u64_range(std::string field, Bound<Term> lower, Bound<Term> upper) {
  return RangeQuery::new_term_bounds(std::move(field), schema::Type::kU64, lower, upper);
}

// Returns the text of the error weight() gives, or "ok", so a query that is wrongly accepted shows
// up as a plain string mismatch.
std::string error_of(const RangeIndex& index, const Query& query) {
  auto weight = query.weight(ScoringContext::disabled_from_searcher(index.searcher()));
  return weight ? "ok" : weight.error().to_string();
}

// Covers the half-open form at both ends of its use: negative values, which depend on the
// order-preserving encoding, and the largest i64, which new_i64() cannot reach. Document 3 has no
// value and must not appear in any answer.
TEST(RangeQueryTest, NewI64IsHalfOpenUpToTheLargestValue) {
  const auto index = RangeIndex::of({{{.modified = -5},
                                      {.modified = 0},
                                      {.modified = 10},
                                      {},
                                      {.modified = kMaxI64 - 1},
                                      {.modified = kMaxI64}}});
  EXPECT_EQ(index->matches(RangeQuery::new_i64("modified_at", 0, 10)), (Matches{{0, 1}}));
  // With the largest i64 as the excluded end, document 4, one below it, matches and document 5
  // does not.
  EXPECT_EQ(index->matches(RangeQuery::new_i64("modified_at", 10, kMaxI64)),
            (Matches{{0, 2}, {0, 4}}));
  EXPECT_EQ(index->matches(RangeQuery::new_i64("modified_at", -100, 1)), (Matches{{0, 0}, {0, 1}}));
  // Only an unbounded upper end brings in document 5; excluding -5 leaves out document 0, which
  // holds exactly that value.
  EXPECT_EQ(index->matches(RangeQuery::new_i64_bounds("modified_at", Bound<int64_t>::excluded(-5),
                                                      Bound<int64_t>::unbounded())),
            (Matches{{0, 1}, {0, 2}, {0, 4}, {0, 5}}));
  // The bounds print as stored bytes, not as numbers: 0 starts with 128 because of the shift to
  // u64, and 10 differs from it only in the last byte.
  EXPECT_EQ(
      RangeQuery::new_i64("modified_at", 0, 10).debug_string(),
      "RangeQuery { field: \"modified_at\", value_type: I64, lower_bound: Included([128, 0, "
      "0, 0, 0, 0, 0, 0]), upper_bound: Excluded([128, 0, 0, 0, 0, 0, 0, 10]), limit: None }");
}

TEST(RangeQueryTest, BoundsOfEveryKindOnAFastU64Field) {
  const auto index = RangeIndex::of({{{.count = 3}, {.count = 5}, {.count = 7}, {}, {.count = 9}}});
  struct Case {
    std::string_view name;
    Bound<Term> lower;
    Bound<Term> upper;
    Matches expected;
  };
  // Document 3 has no count, so even the unbounded range skips it. The last three cases must come
  // out empty without an error: nothing lies above the largest u64 or below 0, where stepping an
  // excluded bound to its neighbour would wrap around, and 5 to 3 is inverted.
  const Case cases[] = {
      {"both included", u64_in(5), u64_in(7), {{0, 1}, {0, 2}}},
      {"both excluded", u64_out(3), u64_out(9), {{0, 1}, {0, 2}}},
      {"below the smallest value", u64_in(0), u64_in(5), {{0, 0}, {0, 1}}},
      {"above the largest value", u64_in(8), u64_in(kMaxU64), {{0, 4}}},
      {"unbounded", kNone, kNone, {{0, 0}, {0, 1}, {0, 2}, {0, 4}}},
      {"excluded largest u64", u64_out(kMaxU64), kNone, {}},
      {"excluded 0", kNone, u64_out(0), {}},
      {"inverted", u64_in(5), u64_in(3), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RangeQuery query = u64_range("count", c.lower, c.upper);
    auto weight = query.weight(ScoringContext::disabled_from_searcher(index->searcher()));
    ASSERT_TRUE(weight.has_value());
    // Both paths return the same documents, so the concrete type of the weight is the only sign
    // here of which path was chosen.
    EXPECT_NE(dynamic_cast<const FastFieldRangeWeight*>(weight->get()), nullptr);
    EXPECT_EQ(index->matches(query), c.expected);
    // The dictionary of an indexed field that is not fast says the same.
    EXPECT_EQ(index->matches(u64_range("slow", c.lower, c.upper)), c.expected);
  }
}

TEST(RangeQueryTest, RefusesUnknownFieldsOtherTypesAndBadBounds) {
  const auto index = RangeIndex::of({{{.count = 1}}});
  EXPECT_EQ(error_of(*index, RangeQuery::new_i64("count", 0, 1)),
            "Schema error: 'Create a range query of the type I64, when the field given was of "
            "type U64'");
  EXPECT_EQ(error_of(*index, RangeQuery::new_i64("nope", 0, 1)),
            "The field does not exist: 'nope'");
  // A text term supplies a bound of 3 bytes. The type check does not catch it, because weight()
  // compares the field with the declared value type and not with the type of the term.
  const Bound<Term> short_bound = Bound<Term>::included(Term::from_field_text(kTitle, "abc"));
  EXPECT_EQ(error_of(*index, RangeQuery::new_term_bounds("address", schema::Type::kIpAddr,
                                                         short_bound, kNone)),
            "An invalid argument was passed: 'IP address range bound must be 16 bytes, found 3'");
  // The short bound is the upper one here, behind an unbounded lower end that passes, so this
  // reaches the second of the two checks.
  EXPECT_EQ(error_of(*index, u64_range("count", kNone, short_bound)),
            "An invalid argument was passed: 'Range bound must be at least 8 bytes, found 3'");
}

TEST(RangeQueryTest, IpAddressesCompareAsNumbers) {
  const auto v4 = [](uint8_t last) { return schema::ipv4_mapped(10, 0, 0, last); };
  schema::Ipv6Address high{};
  high.fill(0xff);
  const auto index = RangeIndex::of(
      {{{.address = v4(1)}, {.address = v4(20)}, {}, {.address = v4(3)}, {.address = high}}});
  const auto ip = [](const schema::Ipv6Address& a) {
    return Term::from_field_ip_addr(kAddress, a);
  };
  const auto range = [](Bound<Term> lower, Bound<Term> upper) {
    return RangeQuery::new_term_bounds("address", schema::Type::kIpAddr, lower, upper);
  };
  EXPECT_EQ(
      index->matches(range(Bound<Term>::included(ip(v4(2))), Bound<Term>::included(ip(v4(20))))),
      (Matches{{0, 1}, {0, 3}}));
  EXPECT_EQ(index->matches(range(Bound<Term>::excluded(ip(v4(1))), kNone)),
            (Matches{{0, 1}, {0, 3}, {0, 4}}));
  // Both extremes are excluded in turn. No address lies above sixteen 0xff bytes or below sixteen
  // zero bytes, so each range is empty rather than wrapping to the other end.
  EXPECT_THAT(index->matches(range(Bound<Term>::excluded(ip(high)), kNone)), IsEmpty());
  EXPECT_THAT(index->matches(range(kNone, Bound<Term>::excluded(ip(schema::Ipv6Address{})))),
              IsEmpty());
}

TEST(RangeQueryTest, StrRangesWalkTheDictionaryFastOrNot) {
  const auto index = RangeIndex::of({{{.title = "apple", .words = "red fruit"},
                                      {.title = "banana", .words = "yellow fruit"},
                                      {.title = "cherry", .words = "red small fruit"},
                                      {.title = "date", .words = "brown"}}});
  for (const std::string field : {"title", "plain"}) {
    SCOPED_TRACE(field);
    const auto query = RangeQuery::new_str_bounds(field, Bound<std::string>::excluded("apple"),
                                                  Bound<std::string>::included("cherry"));
    auto weight = query.weight(ScoringContext::disabled_from_searcher(index->searcher()));
    ASSERT_TRUE(weight.has_value());
    // The title field is fast, yet it must get the dictionary weight just as plain does.
    EXPECT_NE(dynamic_cast<const RangeWeight*>(weight->get()), nullptr);
    EXPECT_EQ(index->matches(query), (Matches{{0, 1}, {0, 2}}));
  }
  // Every term from "fruit" to "red": each document once however many of
  // its words fall inside.
  EXPECT_EQ(
      index->matches(RangeQuery::new_str_bounds("words", Bound<std::string>::included("fruit"),
                                                Bound<std::string>::included("red"))),
      (Matches{{0, 0}, {0, 1}, {0, 2}}));
  // "fruit" sorts after the bare "f", so it lies outside the excluded end; "brown" sorts before
  // "c", and no other word falls between.
  EXPECT_THAT(index->matches(RangeQuery::new_str_bounds("words", Bound<std::string>::included("c"),
                                                        Bound<std::string>::excluded("f"))),
              IsEmpty());
}

TEST(RangeQueryTest, RangesThePeopleTypeRun) {
  const auto index = RangeIndex::of({{{.count = 3, .title = "apple"},
                                      {.count = 5, .title = "banana"},
                                      {.count = 8, .title = "cherry"}}});
  // Title is the default field, but each text below names its own field, so the default plays no
  // part.
  const QueryParser parser(index->searcher().schema(), {kTitle}, index->index().tokenizers());
  struct Case {
    std::string_view text;
    Matches expected;
  };
  // Square brackets include an end and braces exclude it, and the two may be mixed in one range:
  // {3 TO 8] drops the 3 and keeps the 8. A star leaves that end open.
  const Case cases[] = {
      {"count:[4 TO *]", {{0, 1}, {0, 2}}},
      {"count:<5", {{0, 0}}},
      {"slow:{3 TO 8]", {{0, 1}, {0, 2}}},
      {"title:{apple TO cherry]", {{0, 1}, {0, 2}}},
  };
  for (const Case& c : cases) {
    auto query = parser.parse_query(c.text);
    ASSERT_TRUE(query.has_value()) << c.text;
    EXPECT_EQ(index->matches(**query), c.expected) << c.text;
  }
}

TEST(RangeQueryTest, ASegmentWithoutTheColumnMatchesNothing) {
  const auto index =
      RangeIndex::of({{{.count = 1}, {.count = 2}}, {{.count = 3, .rare = 8}, {.count = 4}}});
  // The range admits every u64, so the first segment stays empty because it has no values for the
  // field and not because of the bounds. The search must pass over it without failing and go on to
  // the second segment.
  EXPECT_EQ(index->matches(u64_range("rare", u64_in(0), kNone)), (Matches{{1, 0}}));
}

// Documents 0, 127 and 128 each hold several values in range, with 128 holding 5 twice. They sit
// at the start of the segment and on both sides of the first window's edge at 128, where a repeat
// could slip through between two scans.
TEST(RangeQueryTest, AMultivaluedDocumentIsReportedOnce) {
  std::vector<Doc> docs(300);
  docs[0].labels = {6, 1, 7};
  docs[127].labels = {5, 6, 7};  // the last document of the first window
  docs[128].labels = {9, 5, 5};  // the first of the second
  // Both values lie below the range, so having values at all is not enough to match.
  docs[200].labels = {1, 2};
  docs[299].labels = {7};
  const auto index = RangeIndex::of({docs});
  EXPECT_EQ(index->matches(u64_range("labels", u64_in(5), u64_in(7))),
            (Matches{{0, 0}, {0, 127}, {0, 128}, {0, 299}}));
}

TEST(RangeQueryTest, ExplainsConstantScores) {
  const auto index = RangeIndex::of({{{.count = 3, .title = "a"}, {.count = 5, .title = "b"}}});
  // The description tells the paths apart: a column scan explains itself as "Const", a dictionary
  // walk as "RangeQuery".
  const auto explain = [&](const Query& query, DocId doc) {
    auto explained = query.explain(index->searcher(), DocAddress{0, doc});
    return explained ? fmt::format("{} {}", explained->description(), explained->value())
                     : explained.error().to_string();
  };
  EXPECT_EQ(explain(u64_range("count", u64_in(4), kNone), 1), "Const 1");
  EXPECT_EQ(explain(u64_range("slow", u64_in(4), kNone), 1), "RangeQuery 1");
  // The fast title field still explains itself as "RangeQuery", in line with text taking the
  // dictionary path.
  const auto titles = RangeQuery::new_str_bounds("title", Bound<std::string>::included("b"),
                                                 Bound<std::string>::unbounded());
  EXPECT_EQ(explain(titles, 1), "RangeQuery 1");
  // Explaining a document outside the range is an error on both paths, not an explanation with a
  // score of 0.
  EXPECT_EQ(explain(titles, 0), "An invalid argument was passed: 'Document #(0) does not match'");
  EXPECT_EQ(explain(u64_range("count", u64_in(4), kNone), 0),
            "An invalid argument was passed: 'Document #(0) does not match'");
}

TEST(RangeQueryTest, TopDocsTakeTheBoost) {
  const auto index = RangeIndex::of({{{.count = 3}, {.count = 5}, {.count = 8}}});
  const RangeQuery query = u64_range("count", u64_in(4), kNone);
  auto weight = query.weight(ScoringContext::enabled(index->searcher(), index->searcher()));
  ASSERT_TRUE(weight.has_value());
  // The boost given to the scorer becomes the score itself, so 2.5 comes back unchanged whatever
  // the matched value is.
  auto scorer = (*weight)->scorer(index->searcher().segment_reader(0), 2.5f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_EQ((*scorer)->doc(), 1u);
  EXPECT_EQ((*scorer)->score(), 2.5f);
  // Both hits score 1.0, and the tie leaves them in document order.
  EXPECT_THAT(testing::segment_top(**weight, index->searcher().segment_reader(0), 10).value(),
              ElementsAre(testing::Hit{1.0f, 1}, testing::Hit{1.0f, 2}));
}

// Column values that remember the row ranges they were asked to filter.
class RecordingValues final : public columnar::ColumnValuesImpl<RecordingValues, uint64_t> {
 public:
  explicit RecordingValues(std::vector<uint64_t> values) : values_(std::move(values)) {}

  // Rows read through here are not logged, so the record shows range scans only.
  uint64_t get_val(uint32_t row) const override { return values_[row]; }
  // The reported span is the whole of u64, which is true for any values a test passes in, though
  // not tight.
  uint64_t min_value() const override { return 0; }
  uint64_t max_value() const override { return kMaxU64; }
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }
  // Logs the size and leaves the filtering to the base class. The call must stay qualified, since
  // a plain one would come back to this override and recurse without end.
  void get_row_ids_for_value_range(columnar::ValueRange<uint64_t> range, columnar::RowRange rows,
                                   std::vector<uint32_t>& hits) const override {
    scanned.push_back(rows.end - rows.start);
    ColumnValuesImpl::get_row_ids_for_value_range(range, rows, hits);
  }

  // Mutable because the scan is a const method and the tests hold the column through a pointer to
  // const.
  mutable std::vector<uint32_t> scanned;  // the size of each scan, in order

 private:
  std::vector<uint64_t> values_;
};

// The doc set's column shares this object, so a test can read the log while it moves the doc set.
struct RecordedDocSet {
  std::shared_ptr<const RecordingValues> values;
  RangeDocSet<uint64_t> docs;
};

// The doc set of the values in [low, high] of a full column of `values`, in
// a segment of `max_doc` documents (all of them when none is given).
RecordedDocSet doc_set_over(std::vector<uint64_t> values, uint64_t low, uint64_t high,
                            std::optional<DocId> max_doc = std::nullopt) {
  // The size is taken before the values are moved away in the next statement.
  const auto docs = static_cast<DocId>(values.size());
  auto recording = std::make_shared<const RecordingValues>(std::move(values));
  // Both ends of the range are included, and the full index gives each document exactly one value,
  // so row numbers and document ids are the same.
  return {recording,
          RangeDocSet<uint64_t>(
              {low, high}, columnar::Column<uint64_t>(columnar::ColumnIndex::full(), recording),
              max_doc.value_or(docs))};
}

// The single match sits 10 rows before the end, so just finding the first document forces a scan
// of the whole column, and the log holds the complete series of windows.
TEST(RangeDocSetTest, WindowsDoubleUpToTheirCapAndFindALateMatch) {
  constexpr uint32_t kDocs = 1'000'000;
  std::vector<uint64_t> values(kDocs, 0);
  values[kDocs - 10] = 42;
  RecordedDocSet set = doc_set_over(std::move(values), 40, 50);
  EXPECT_EQ(set.docs.doc(), kDocs - 10);
  EXPECT_EQ(set.docs.advance(), DOC_SET_END);
  // Advancing a finished set again must stay at the end.
  EXPECT_EQ(set.docs.advance(), DOC_SET_END);

  std::vector<uint32_t> expected;
  uint64_t scanned = 0;
  // The ten windows from 128 to 65,536 cover 130,944 rows, then eight of 100,000 follow, and the
  // last is cut to the remaining 69,056. The sum may overshoot on that last pass, which only ends
  // the loop.
  for (uint32_t size = 128; scanned < kDocs; size = std::min(size * 2, 100'000u)) {
    expected.push_back(static_cast<uint32_t>(std::min<uint64_t>(size, kDocs - scanned)));
    scanned += size;
  }
  EXPECT_THAT(set.values->scanned, ElementsAreArray(expected));
  // Spells out the start of the series as literals, so that a mistake in the loop above cannot
  // agree with the same mistake in the doc set.
  EXPECT_THAT(std::vector(expected.begin(), expected.begin() + 11),
              ElementsAre(128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 100'000));
}

// Each document holds its own number and all of them match, so the scan log and the window size
// depend only on how far the seeks jump.
TEST(RangeDocSetTest, SeeksFarApartStartAgainFromSmallWindows) {
  std::vector<uint64_t> values(10'000);
  for (uint32_t doc = 0; doc < values.size(); ++doc) values[doc] = doc;
  RecordedDocSet set = doc_set_over(std::move(values), 0, kMaxU64);
  EXPECT_EQ(set.docs.doc(), 0u);
  // Construction has already scanned the first 128 rows to find a document, which doubled the size
  // for the next window.
  EXPECT_EQ(set.docs.window_size(), 256u);

  EXPECT_EQ(set.docs.seek(1000), 1000u);  // the first seek starts small; 128..999 never scanned
  // The second scan covers rows 1000 to 1127, so the seek to 1100 below is answered from rows
  // already read.
  EXPECT_THAT(set.values->scanned, ElementsAre(128, 128));
  EXPECT_EQ(set.docs.window_size(), 256u);
  EXPECT_EQ(set.docs.seek(1100), 1100u);  // 100 past the last target: the window keeps growing
  EXPECT_EQ(set.docs.seek(1200), 1200u);  // 1128..1199 skipped unread: 1200..1455 scanned
  EXPECT_THAT(set.values->scanned, ElementsAre(128, 128, 256));
  EXPECT_EQ(set.docs.window_size(), 512u);
  EXPECT_EQ(set.docs.seek(1328), 1328u);  // 128 past it: small again
  // Row 1328 was already read with 1200 to 1455, so the jump resets the size without scanning
  // anything.
  EXPECT_EQ(set.docs.window_size(), 128u);
  // The walk uses up the buffered rows to 1455, and stepping to 1456 triggers the one new scan, at
  // the reset size of 128.
  for (DocId doc = 1329; doc <= 1456; ++doc) ASSERT_EQ(set.docs.advance(), doc);
  EXPECT_THAT(set.values->scanned, ElementsAre(128, 128, 256, 128));
  EXPECT_EQ(set.docs.window_size(), 256u);
  // A target past the last row ends the set instead of failing.
  EXPECT_EQ(set.docs.seek(20'000), DOC_SET_END);
  EXPECT_EQ(set.docs.advance(), DOC_SET_END);
}

TEST(RangeDocSetTest, CountsWhatIsLeft) {
  std::vector<uint64_t> values(1000);
  for (uint32_t doc = 0; doc < values.size(); ++doc) values[doc] = doc % 10;
  RecordedDocSet set = doc_set_over(std::move(values), 3, 3);
  // Values repeat every 10 documents, so 3 is next found at 503.
  EXPECT_EQ(set.docs.seek(500), 503u);
  // The count includes the current document: 503, 513 and so on to 993 makes 50. Counting uses the
  // set up, which is why it stands at the end afterwards.
  EXPECT_EQ(set.docs.count_including_deleted(), 50u);
  EXPECT_EQ(set.docs.doc(), DOC_SET_END);
}

// holds() answers, for every document, whether the walk from the current
// document on reaches it, and keep_held() keeps just those of a list, and
// neither moves: from the start, after a seek, past the segment and past
// the values of a column shorter than it.
TEST(RangeDocSetTest, HoldsWhatTheWalkReaches) {
  // The fixed seed makes each run test the same columns, and about three values in ten fall in the
  // range 3 to 5.
  std::mt19937 rng(3);
  for (const auto& [docs, max_doc] : {std::pair<uint32_t, DocId>{1000, 1000},
                                      {1000, 600},     // a column longer than its segment
                                      {400, 1000}}) {  // a column shorter than it
    SCOPED_TRACE(::testing::Message() << docs << " values, " << max_doc << " documents");
    std::vector<uint64_t> values(docs);
    for (uint64_t& value : values) value = rng() % 10;
    for (const DocId from : {DocId{0}, DocId{300}}) {
      // Two equal sets are needed because walking one to its end would lose the position the other
      // is tested from.
      RecordedDocSet walked = doc_set_over(values, 3, 5, max_doc);
      RecordedDocSet tested = doc_set_over(values, 3, 5, max_doc);
      walked.docs.seek(from);
      tested.docs.seek(from);
      std::vector<DocId> reached;
      for (DocId doc = walked.docs.doc(); doc != DOC_SET_END; doc = walked.docs.advance()) {
        reached.push_back(doc);
      }
      const DocId stood = tested.docs.doc();
      std::vector<DocId> held;
      // Goes 100 past the largest segment, so ids outside the segment and outside the column are
      // asked about too. Documents before the current one must be denied as well, since the walk
      // can no longer reach them.
      for (DocId doc = 0; doc < 1100; ++doc) {
        if (tested.docs.holds(doc)) held.push_back(doc);
      }
      EXPECT_EQ(held, reached) << "from " << from;
      std::vector<DocId> every(1100);
      for (DocId doc = 0; doc < every.size(); ++doc) every[doc] = doc;
      // keep_held() packs the survivors at the front of the list and returns how many there are;
      // the resize drops the leftovers behind them.
      every.resize(tested.docs.keep_held(every));
      EXPECT_EQ(every, reached) << "from " << from;
      // Neither kind of test may move the set, even after being asked about documents far beyond
      // its current one.
      EXPECT_EQ(tested.docs.doc(), stood);
    }
  }
}

TEST(RangeDocSetTest, AColumnLongerThanItsSegmentStopsAtTheSegment) {
  std::vector<uint64_t> values(1000, 7);  // a damaged column: 1,000 values, 300 documents
  RecordedDocSet set = doc_set_over(std::move(values), 7, 7, 300);
  EXPECT_EQ(set.docs.seek(250), 250u);
  // Matches run from 250 to 299 only; rows 300 to 999 also hold 7 but belong to no document.
  EXPECT_EQ(set.docs.count_including_deleted(), 50u);
  // Seeking to the end marker on a set that is already used up must leave it there.
  EXPECT_EQ(set.docs.seek(DOC_SET_END), DOC_SET_END);
}

}  // namespace
}  // namespace skelvan::query
