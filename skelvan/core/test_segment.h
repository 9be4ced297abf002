// Helpers for the reader tests: a small schema of notes, a model of a
// segment's documents (the tokens of each field, in position order), and a
// writer that turns a model into a committed segment's files with the
// engine's serializers, so that what the readers give can be compared with
// the model.
#ifndef SKELVAN_CORE_TEST_SEGMENT_H_
#define SKELVAN_CORE_TEST_SEGMENT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/common/doc_id.h"
#include "skelvan/common/write.h"
#include "skelvan/core/searcher.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/document/document.h"
#include "skelvan/fastfield/fast_fields_writer.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/fieldnorm/field_norms_serializer.h"
#include "skelvan/fieldnorm/field_norms_writer.h"
#include "skelvan/index/index.h"
#include "skelvan/index/segment.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/store_writer.h"

namespace skelvan::core::testing {

inline constexpr schema::Field kBody{0};   // text, positions, norms
inline constexpr schema::Field kTitle{1};  // text, frequencies, norms
inline constexpr schema::Field kTag{2};    // text, documents only, norms
inline constexpr schema::Field kPath{3};   // text, documents only, no norms
inline constexpr schema::Field kSize{4};   // u64, stored, not indexed

inline schema::Schema notes_schema() {
  using schema::IndexRecordOption;
  auto text = [](IndexRecordOption record, bool norms) {
    schema::TextFieldIndexing indexing = schema::TextFieldIndexing{}.set_record_option(record);
    indexing.fieldnorms = norms;
    return schema::TextOptions{}.set_indexing_options(indexing);
  };
  auto builder = schema::Schema::builder();
  builder.add_text_field("body", text(IndexRecordOption::kWithFreqsAndPositions, true));
  builder.add_text_field("title", text(IndexRecordOption::kWithFreqs, true));
  builder.add_text_field("tag", text(IndexRecordOption::kBasic, true));
  builder.add_text_field("path", text(IndexRecordOption::kBasic, false));
  builder.add_field(schema::FieldEntry::new_u64("size", schema::NumericOptions{.stored = true}));
  return std::move(builder).build();
}

// One document: the tokens of each text field in position order.
using ModelDoc = std::map<schema::Field, std::vector<std::string>>;

// A segment: its documents by id, and the ids deleted from it.
struct ModelSegment {
  std::vector<ModelDoc> docs;
  std::vector<DocId> deleted;
};

// One posting of a term: a document with the term's positions in it.
struct ModelPosting {
  DocId doc;
  std::vector<uint32_t> positions;
  friend bool operator==(const ModelPosting&, const ModelPosting&) = default;
};

// Each term of `field` with its postings, documents in increasing order.
inline std::map<std::string, std::vector<ModelPosting>> model_postings(const ModelSegment& model,
                                                                       schema::Field field) {
  std::map<std::string, std::vector<ModelPosting>> terms;
  for (DocId doc = 0; doc < model.docs.size(); ++doc) {
    auto tokens = model.docs[doc].find(field);
    if (tokens == model.docs[doc].end()) continue;
    for (uint32_t position = 0; position < tokens->second.size(); ++position) {
      std::vector<ModelPosting>& postings = terms[tokens->second[position]];
      if (postings.empty() || postings.back().doc != doc) postings.push_back({doc, {}});
      postings.back().positions.push_back(position);
    }
  }
  return terms;
}

// Every term of `field` in `reader` against the model: the same terms, and
// for each its documents, frequencies (1 where the field keeps none) and
// positions (none where the field keeps none).
inline void expect_postings_equal_model(const SegmentReader& reader, const ModelSegment& model,
                                        schema::Field field) {
  SCOPED_TRACE(reader.schema().name_of(field));
  const auto option = *reader.schema().entry(field).field_type().index_record_option();
  const auto expected = model_postings(model, field);
  auto inverted_index = reader.inverted_index(field);
  ASSERT_TRUE(inverted_index.has_value()) << inverted_index.error().to_string();
  const termdict::TermDictionary& terms = (*inverted_index)->terms();
  ASSERT_EQ(terms.num_terms(), expected.size());
  uint64_t ord = 0;
  std::vector<uint8_t> key;
  std::vector<uint32_t> positions;
  for (const auto& [term, model_postings] : expected) {
    ASSERT_TRUE(terms.ord_to_term(ord, key).value());
    EXPECT_EQ(std::string(key.begin(), key.end()), term);
    auto postings =
        (*inverted_index)
            ->read_postings_from_terminfo(terms.term_info_from_ord(ord),
                                          schema::IndexRecordOption::kWithFreqsAndPositions);
    ASSERT_TRUE(postings.has_value()) << postings.error().to_string();
    EXPECT_EQ(postings->doc_freq(), model_postings.size());
    for (const ModelPosting& posting : model_postings) {
      ASSERT_EQ(postings->doc(), posting.doc) << term;
      const bool freqs = schema::has_freqs(option);
      EXPECT_EQ(postings->term_freq(), freqs ? posting.positions.size() : 1) << term;
      ASSERT_TRUE(postings->positions(positions).has_value());
      EXPECT_EQ(positions,
                schema::has_positions(option) ? posting.positions : std::vector<uint32_t>{})
          << term << " in " << posting.doc;
      postings->advance();
    }
    EXPECT_EQ(postings->doc(), DOC_SET_END);
    EXPECT_TRUE(postings->status().has_value());
    ++ord;
  }
}

inline index::Index open_index(const std::string& folder, schema::Schema schema = notes_schema()) {
  auto dir = directory::MmapDirectory::open(folder);
  EXPECT_TRUE(dir.has_value());
  auto index = index::Index::open_or_create(std::move(*dir), std::move(schema));
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(*index);
}

#define SKELVAN_TEST_WRITTEN(expr) EXPECT_TRUE((expr).has_value()) << #expr

// Writes the files of a new segment of `index` holding `model`: the
// inverted index and field norms from the model's tokens, a stored `size`
// per document (its id), fast fields without columns, and, with deletes, the
// deletes file of stamp 7. Returns the committed segment's handle.
inline index::Segment write_segment(const index::Index& index, const ModelSegment& model) {
  const schema::Schema& schema = index.schema();
  const auto max_doc = static_cast<uint32_t>(model.docs.size());
  index::Segment segment = index.new_segment().with_max_doc(max_doc);

  fieldnorm::FieldNormsWriter norms = fieldnorm::FieldNormsWriter::for_schema(schema);
  for (DocId doc = 0; doc < max_doc; ++doc) {
    for (const auto& [field, tokens] : model.docs[doc]) {
      norms.record(doc, field, static_cast<uint32_t>(tokens.size()));
    }
  }
  norms.pad_to(max_doc);

  auto serializer = postings::InvertedIndexSerializer::open(segment);
  EXPECT_TRUE(serializer.has_value());
  for (const auto& [field, entry] : schema.fields()) {
    const auto option = entry.field_type().index_record_option();
    if (!option) continue;
    uint64_t total_num_tokens = 0;
    for (const ModelDoc& doc : model.docs) {
      auto tokens = doc.find(field);
      if (tokens != doc.end()) total_num_tokens += tokens->second.size();
    }
    const auto terms = model_postings(model, field);
    if (terms.empty()) continue;
    std::optional<fieldnorm::FieldNormReader> field_norms;
    if (auto ids = norms.ids(field)) {
      field_norms = fieldnorm::FieldNormReader::from_ids(
          ownedbytes::OwnedBytes::from_vec(std::vector<uint8_t>(ids->begin(), ids->end())));
    }
    auto writer = serializer->new_field(field, total_num_tokens, std::move(field_norms));
    EXPECT_TRUE(writer.has_value());
    for (const auto& [term, postings] : terms) {
      SKELVAN_TEST_WRITTEN(writer->new_term(term, true));
      for (const ModelPosting& posting : postings) {
        std::vector<uint32_t> deltas;
        if (schema::has_positions(*option)) {
          uint32_t previous = 0;
          for (uint32_t position : posting.positions) {
            deltas.push_back(position - previous);
            previous = position;
          }
        }
        writer->write_doc(posting.doc, static_cast<uint32_t>(posting.positions.size()), deltas);
      }
      SKELVAN_TEST_WRITTEN(writer->close_term());
    }
    SKELVAN_TEST_WRITTEN(std::move(*writer).close());
  }
  SKELVAN_TEST_WRITTEN(std::move(*serializer).close());

  auto norms_file = segment.open_write(index::SegmentFileKind::kFieldNorms);
  EXPECT_TRUE(norms_file.has_value());
  SKELVAN_TEST_WRITTEN(
      norms.serialize(fieldnorm::FieldNormsSerializer(std::move(*norms_file)), std::nullopt));

  auto fast = fastfield::FastFieldsWriter::from_schema_and_tokenizer_manager(
      schema, index.fast_field_tokenizers());
  EXPECT_TRUE(fast.has_value());
  for (DocId doc = 0; doc < max_doc; ++doc) fast->end_document();
  auto fast_file = segment.open_write(index::SegmentFileKind::kFastFields);
  EXPECT_TRUE(fast_file.has_value());
  SKELVAN_TEST_WRITTEN(fast->serialize(*fast_file));
  SKELVAN_TEST_WRITTEN(common::TerminatingWrite::terminate(std::move(*fast_file)));

  auto store_file = segment.open_write(index::SegmentFileKind::kStore);
  EXPECT_TRUE(store_file.has_value());
  auto store = store::StoreWriter::create(
      std::make_unique<directory::FileWriter>(std::move(*store_file)), store::Compressor::kLz4,
      index.settings().docstore_blocksize, false);
  EXPECT_TRUE(store.has_value());
  for (DocId doc = 0; doc < max_doc; ++doc) {
    document::SkelvanDocument stored;
    stored.add_u64(kSize, doc);
    SKELVAN_TEST_WRITTEN(store->store_document(stored, schema));
  }
  SKELVAN_TEST_WRITTEN(std::move(*store).close());

  if (model.deleted.empty()) return segment;
  segment = std::move(segment).with_delete_meta(static_cast<uint32_t>(model.deleted.size()), 7);
  common::BitSet alive = common::BitSet::with_max_value_and_full(max_doc);
  for (DocId doc : model.deleted) alive.remove(doc);
  auto deletes = segment.open_write(index::SegmentFileKind::kDelete);
  EXPECT_TRUE(deletes.has_value());
  SKELVAN_TEST_WRITTEN(alive.serialize(*deletes));
  SKELVAN_TEST_WRITTEN(common::TerminatingWrite::terminate(std::move(*deletes)));
  return segment;
}

// Opens a reader of `segment`. A segment the test just wrote that cannot be
// opened leaves nothing to test: the failure is reported and the test
// binary stops rather than read an absent reader.
inline SegmentReader open_reader(const index::Segment& segment) {
  auto reader = SegmentReader::open(segment);
  if (!reader) {
    ADD_FAILURE() << reader.error().to_string();
    std::abort();
  }
  return std::move(*reader);
}

// Written segments and a searcher over all of them, with the models they
// came from, for tests that compare search results to the models.
struct ModelVault {
  std::vector<ModelSegment> models;
  Searcher searcher;
};

inline ModelVault write_vault(const index::Index& index, std::vector<ModelSegment> models) {
  std::vector<SegmentReader> readers;
  for (const ModelSegment& model : models) {
    readers.push_back(open_reader(write_segment(index, model)));
  }
  auto generation = std::make_shared<const SearcherGeneration>(
      SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = Searcher::create(index, std::move(readers), generation, 10);
  EXPECT_TRUE(searcher.has_value());
  return ModelVault{std::move(models), std::move(*searcher)};
}

}  // namespace skelvan::core::testing

#endif  // SKELVAN_CORE_TEST_SEGMENT_H_
