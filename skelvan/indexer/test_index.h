// Helpers for the tests of deletes, the segment updater and merges: an index
// of notes with one text field, segments written by the segment writer, and
// deletes of the notes holding a word.
#ifndef SKELVAN_INDEXER_TEST_INDEX_H_
#define SKELVAN_INDEXER_TEST_INDEX_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/document/document.h"
#include "skelvan/index/index.h"
#include "skelvan/index/segment.h"
#include "skelvan/indexer/delete_queue.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/schema/schema.h"
#include "skelvan/schema/term.h"

namespace skelvan::indexer::testing {

using directory::testing::TempFolder;

inline constexpr schema::Field kBody{0};  // words split on blanks, stored

inline schema::Schema notes_schema() {
  schema::TextOptions body = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}
          .set_tokenizer("whitespace")
          .set_record_option(schema::IndexRecordOption::kWithFreqsAndPositions));
  body.stored = true;
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry::new_text("body", body));
  return std::move(builder).build();
}

// The index of `folder`, created with the notes schema if it has none. Its
// stores compress on the writing thread.
inline index::Index open_index(const TempFolder& folder) {
  if (!folder.has(index::kMetaFilepath)) {
    index::IndexSettings settings;
    settings.docstore_compress_dedicated_thread = false;
    folder.write(index::kMetaFilepath,
                 index::index_meta_text(index::IndexMeta::for_new_index(notes_schema(), settings)));
  }
  auto dir = directory::MmapDirectory::open(folder.path());
  EXPECT_TRUE(dir.has_value());
  auto index = index::Index::open_or_create(std::move(*dir), notes_schema());
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(*index);
}

// One note: the stamp it was added with and its body.
struct Note {
  OperationStamp opstamp;
  std::string body;
};

// A segment as a worker finishes it: written, its meta counting its
// documents, and the stamps of its documents.
struct WrittenSegment {
  index::Segment segment;
  std::vector<OperationStamp> opstamps;
};

inline WrittenSegment write_segment(const index::Index& index, const std::vector<Note>& notes) {
  index::Segment segment = index.new_segment();
  auto writer = SegmentWriter::for_segment(10'000'000, segment);
  EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
  for (const Note& note : notes) {
    document::SkelvanDocument doc;
    doc.add_text(kBody, note.body);
    EXPECT_TRUE(writer->add_document(AddOperation{note.opstamp, std::move(doc)}).has_value());
  }
  auto opstamps = std::move(*writer).finalize();
  EXPECT_TRUE(opstamps.has_value()) << opstamps.error().to_string();
  index::Segment finished = std::move(segment).with_max_doc(static_cast<uint32_t>(notes.size()));
  finished.meta().untrack_temp_docstore();
  return {std::move(finished), std::move(*opstamps)};
}

// Deletes the notes whose body holds `word`.
class WordDeleteTarget final : public DeleteTarget {
 public:
  explicit WordDeleteTarget(std::string word) : word_(std::move(word)) {}

  SkelvanResult<void> for_each_no_score(const core::SegmentReader& reader,
                                        const DeleteBatchCallback& callback) const override {
    auto inverted = reader.inverted_index(kBody);
    if (!inverted) return std::unexpected(std::move(inverted.error()));
    auto postings = (*inverted)->read_postings(schema::Term::from_field_text(kBody, word_),
                                               schema::IndexRecordOption::kBasic);
    if (!postings) return std::unexpected(std::move(postings.error()));
    if (!*postings) return {};
    std::vector<DocId> batch(64);
    while (size_t n = (*postings)->fill_buffer(batch)) {
      callback(std::span<const DocId>(batch.data(), n));
    }
    return (*postings)->status();
  }

 private:
  std::string word_;
};

// A delete whose matching fails, as a damaged segment's would.
class FailingDeleteTarget final : public DeleteTarget {
 public:
  SkelvanResult<void> for_each_no_score(const core::SegmentReader&,
                                        const DeleteBatchCallback&) const override {
    return std::unexpected(SkelvanError::internal_error("the delete cannot be matched"));
  }
};

// Hands out fixed documents, whatever the segment holds.
class FixedDeleteTarget final : public DeleteTarget {
 public:
  explicit FixedDeleteTarget(std::vector<DocId> docs) : docs_(std::move(docs)) {}
  SkelvanResult<void> for_each_no_score(const core::SegmentReader&,
                                        const DeleteBatchCallback& callback) const override {
    callback(docs_);
    return {};
  }

 private:
  std::vector<DocId> docs_;
};

inline void delete_word(DeleteQueue& queue, OperationStamp opstamp, std::string word) {
  queue.push(DeleteOperation{opstamp, std::make_unique<WordDeleteTarget>(std::move(word))});
}

// The live documents of `segment` as its files say now.
inline std::vector<DocId> alive_docs(const index::Segment& segment) {
  auto reader = core::SegmentReader::open(segment);
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  std::vector<DocId> docs;
  if (!reader) return docs;
  core::AliveDocIds walk = reader->doc_ids_alive();
  while (std::optional<DocId> doc = walk.next()) docs.push_back(*doc);
  return docs;
}

}  // namespace skelvan::indexer::testing

#endif  // SKELVAN_INDEXER_TEST_INDEX_H_
