// Segments made by the segment writer, opened again: every term's postings
// (documents, frequencies, positions) and every field length equal those of
// the notes the writer was given.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "skelvan/core/segment_reader.h"
#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/document/document.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_writer.h"

namespace skelvan::core {
namespace {

using directory::testing::TempFolder;
using namespace testing;  // NOLINT: the fixtures' helpers

// Notes of lower-case words, so that the default analyzer gives back each
// word as one token at its place: words drawn unevenly so that a few terms
// reach several blocks of 128 documents in the body and in the documents-
// only tag field.
ModelSegment words_notes(uint32_t num_docs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<double> weights;
  for (int i = 0; i < 30; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  std::uniform_int_distribution<int> length(1, 60);
  ModelSegment model;
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    ModelDoc note;
    for (int i = length(rng); i > 0; --i) note[kBody].push_back("w" + std::to_string(word(rng)));
    if (rng() % 2 == 0) note[kTitle] = {"w" + std::to_string(word(rng)), "title", "w1"};
    note[kTag] = {rng() % 4 == 0 ? "t1" : "t0"};
    note[kPath] = {"folder" + std::to_string(doc % 3)};
    model.docs.push_back(std::move(note));
  }
  return model;
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string text;
  for (const std::string& token : tokens) text += (text.empty() ? "" : " ") + token;
  return text;
}

TEST(SegmentWriterReadTest, WriteOpenAndEveryTermEqualsTheModel) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  const ModelSegment model = words_notes(1000, 31);
  index::Segment segment = index.new_segment();
  auto writer = indexer::SegmentWriter::for_segment(50'000'000, segment);
  ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
  for (size_t doc = 0; doc < model.docs.size(); ++doc) {
    document::SkelvanDocument note;
    for (const auto& [field, tokens] : model.docs[doc]) note.add_text(field, joined(tokens));
    note.add_u64(kSize, doc);
    ASSERT_TRUE(writer->add_document(indexer::AddOperation{doc + 1, std::move(note)}));
  }
  ASSERT_TRUE(std::move(*writer).finalize().has_value());

  auto reader = SegmentReader::open(std::move(segment).with_max_doc(1000));
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  EXPECT_EQ(reader->num_docs(), 1000u);
  for (schema::Field field : {kBody, kTitle, kTag, kPath}) {
    expect_postings_equal_model(*reader, model, field);
  }
  auto body_norms = reader->get_fieldnorms_reader(kBody);
  ASSERT_TRUE(body_norms.has_value());
  for (DocId doc = 0; doc < 1000; ++doc) {
    EXPECT_EQ(body_norms->id_at(doc), fieldnorm::token_count_to_id(
                                          static_cast<uint32_t>(model.docs[doc].at(kBody).size())));
  }
  auto store = reader->get_store_reader(10);
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  EXPECT_TRUE(store->get(999).has_value());
  EXPECT_GT(model_postings(model, kTag)["t0"].size(), 512u);
}

}  // namespace
}  // namespace skelvan::core
