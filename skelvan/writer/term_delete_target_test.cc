/*
 * Checks that a delete target is refused for a field without an index, and that for an indexed
 * field it reports the same document ids as a term query's weight with scoring disabled. The
 * second test writes a real index to a temporary folder, commits it, and compares both readers on
 * each segment and each term. The weight serves as the reference, so no expected ids are written
 * out by hand.
 */
#include "skelvan/writer/term_delete_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/index/index.h"
#include "skelvan/query/scoring_context.h"
#include "skelvan/query/term_query.h"
#include "skelvan/schema/schema.h"
#include "skelvan/writer/index_writer.h"

namespace skelvan::writer {
namespace {

TEST(TermDeleteTargetTest, OnlyATermOfAnIndexedFieldMakesADelete) {
  schema::SchemaBuilder builder;
  const schema::Field indexed = builder.add_field(schema::FieldEntry::new_text(
      "path", schema::TextOptions{}.set_indexing_options(
                  schema::TextFieldIndexing{}.set_tokenizer("raw").set_record_option(
                      schema::IndexRecordOption::kBasic))));
  // Default text options set no indexing, so building the term query's weight fails for this
  // field, and term_delete_target passes that error on.
  const schema::Field stored_only =
      builder.add_field(schema::FieldEntry::new_text("title", schema::TextOptions{}));
  const schema::Schema schema = std::move(builder).build();

  EXPECT_TRUE(term_delete_target(schema, schema::Term::from_field_text(indexed, "a.md")));
  const auto refused = term_delete_target(schema, schema::Term::from_field_text(stored_only, "x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kSchemaError);
}

// The documents `visit` reports for `reader`, in order.
template <class Visit>
std::vector<DocId> visited(const Visit& visit) {
  // Joins the batches into one list, so the comparison covers ids, order and duplicates but not
  // where one batch ends and the next begins.
  std::vector<DocId> docs;
  auto done = visit(
      [&](std::span<const DocId> batch) { docs.insert(docs.end(), batch.begin(), batch.end()); });
  EXPECT_TRUE(done.has_value()) << done.error().to_string();
  return docs;
}

TEST(TermDeleteTargetTest, MatchesTheDocumentsOfTheTermQueryWithoutScoring) {
  schema::SchemaBuilder builder;
  const schema::Field path = builder.add_field(schema::FieldEntry::new_text(
      "path", schema::TextOptions{}.set_indexing_options(
                  schema::TextFieldIndexing{}.set_tokenizer("raw").set_record_option(
                      schema::IndexRecordOption::kBasic))));
  // This field records frequencies and positions, while the target asks for the basic record only.
  // Its terms check that the extra data does not disturb the ids read.
  const schema::Field body = builder.add_field(schema::FieldEntry::new_text(
      "body", schema::TextOptions{}.set_indexing_options(
                  schema::TextFieldIndexing{}.set_tokenizer("default").set_record_option(
                      schema::IndexRecordOption::kWithFreqsAndPositions))));
  const schema::Schema schema = std::move(builder).build();
  directory::testing::TempFolder folder;
  auto directory = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(directory.has_value());
  auto index = index::Index::open_or_create(std::move(*directory), schema);
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  {
    auto writer = IndexWriter::open(*index, 20'000'000);
    ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
    // Enough documents of one term to fill several 128-document blocks.
    for (int i = 0; i < 600; ++i) {
      document::SkelvanDocument doc;
      // Multiples of 3 share one path, which gives 200 documents for "a.md", more than one block
      // of 128. The other paths are unique: 7 is not a multiple of 3, so "n7.md" names one
      // document.
      doc.add_text(path, i % 3 == 0 ? "a.md" : "n" + std::to_string(i) + ".md");
      doc.add_text(body, i % 2 == 0 ? "even words" : "odd words");
      ASSERT_TRUE(writer->add_document(std::move(doc)).has_value());
    }
    ASSERT_TRUE(writer->commit().has_value());
  }
  auto metas = index->load_metas();
  ASSERT_TRUE(metas.has_value());
  // Without a segment the loop below would run no comparison and the test would pass without
  // having checked anything.
  ASSERT_FALSE(metas->segments.empty());

  const schema::Term cases[] = {
      schema::Term::from_field_text(path, "a.md"),     // every third document
      schema::Term::from_field_text(path, "n7.md"),    // one document
      schema::Term::from_field_text(path, "none.md"),  // no document
      schema::Term::from_field_text(body, "words"),    // every document
      schema::Term::from_field_text(body, "odd"),      // a field with positions
  };
  // Each segment is read by itself, so the test does not depend on how many segments the commit
  // left. A term may be absent from one of them, and then both lists are empty.
  for (const index::SegmentMeta& meta : metas->segments) {
    auto reader = core::SegmentReader::open(index->segment(meta));
    ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
    for (const schema::Term& term : cases) {
      SCOPED_TRACE(term.debug_string());
      auto target = term_delete_target(schema, term);
      ASSERT_TRUE(target.has_value());
      auto weight = query::TermQuery(term, schema::IndexRecordOption::kBasic)
                        .weight(query::ScoringContext::disabled_from_schema(schema));
      ASSERT_TRUE(weight.has_value());
      const std::vector<DocId> expected = visited(
          [&](const auto& callback) { return (*weight)->for_each_no_score(*reader, callback); });
      // For "none.md" the target finds no postings and returns success without calling the
      // callback, which must match an empty list from the weight.
      EXPECT_EQ(visited([&](const auto& callback) {
                  return (*target)->for_each_no_score(*reader, callback);
                }),
                expected);
    }
  }
}

}  // namespace
}  // namespace skelvan::writer
