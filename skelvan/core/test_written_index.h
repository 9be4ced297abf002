// A test index of any schema: an index in a temporary folder and a searcher
// over segments written by the segment writer from lists of documents, so
// that fast columns, facet columns, stored documents and analyzed postings
// are the ones the engine writes. Tests that link it also link
// skelvan_indexer.
#ifndef SKELVAN_CORE_TEST_WRITTEN_INDEX_H_
#define SKELVAN_CORE_TEST_WRITTEN_INDEX_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/core/searcher.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/document/document.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/index/index.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::core::testing {

// One segment's documents, and those of its ids taken as deleted.
struct WrittenSegment {
  std::vector<document::SkelvanDocument> docs;
  std::vector<DocId> deleted = {};
};

class WrittenIndex {
 public:
  // An index of `schema` with one segment per entry of `segments`, its
  // text analyzed by `tokenizers` when given, else by the defaults.
  static std::unique_ptr<WrittenIndex> of(
      schema::Schema schema, std::vector<WrittenSegment> segments,
      std::optional<tokenizer::TokenizerManager> tokenizers = std::nullopt) {
    return std::unique_ptr<WrittenIndex>(
        new WrittenIndex(std::move(schema), std::move(segments), std::move(tokenizers)));
  }

  const core::Searcher& searcher() const { return *searcher_; }
  const index::Index& index() const { return *index_; }
  // The index folder.
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  WrittenIndex(schema::Schema schema, std::vector<WrittenSegment> segments,
               std::optional<tokenizer::TokenizerManager> tokenizers) {
    index::IndexSettings settings;
    settings.docstore_compress_dedicated_thread = false;
    folder_.write(index::kMetaFilepath,
                  index::index_meta_text(index::IndexMeta::for_new_index(schema, settings)));
    auto dir = directory::MmapDirectory::open(folder_.path());
    EXPECT_TRUE(dir.has_value());
    auto index = index::Index::open_or_create(std::move(*dir), schema);
    EXPECT_TRUE(index.has_value()) << index.error().to_string();
    index_.emplace(std::move(*index));
    if (tokenizers) index_->set_tokenizers(std::move(*tokenizers));

    std::vector<core::SegmentReader> readers;
    for (WrittenSegment& segment : segments) {
      const auto max_doc = static_cast<uint32_t>(segment.docs.size());
      std::optional<fastfield::AliveBitSet> alive;
      if (!segment.deleted.empty()) {
        common::BitSet bits = common::BitSet::with_max_value_and_full(max_doc);
        for (DocId doc : segment.deleted) bits.remove(doc);
        alive = fastfield::AliveBitSet::from_bit_set(bits);
      }
      auto reader = core::SegmentReader::open_with_custom_alive_set(
          write_segment(std::move(segment.docs)), std::move(alive));
      EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
      readers.push_back(std::move(*reader));
    }
    auto generation = std::make_shared<const core::SearcherGeneration>(
        core::SearcherGeneration::from_segment_readers(readers, 1));
    auto searcher = core::Searcher::create(*index_, std::move(readers), generation, 10);
    EXPECT_TRUE(searcher.has_value());
    searcher_.emplace(std::move(*searcher));
  }

  index::Segment write_segment(std::vector<document::SkelvanDocument> docs) {
    index::Segment segment = index_->new_segment();
    auto writer = indexer::SegmentWriter::for_segment(10'000'000, segment);
    EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
    const auto max_doc = static_cast<uint32_t>(docs.size());
    indexer::OperationStamp stamp = 0;
    for (document::SkelvanDocument& doc : docs) {
      EXPECT_TRUE(writer->add_document(indexer::AddOperation{stamp++, std::move(doc)}));
    }
    EXPECT_TRUE(std::move(*writer).finalize().has_value());
    index::Segment finished = std::move(segment).with_max_doc(max_doc);
    finished.meta().untrack_temp_docstore();
    return finished;
  }

  directory::testing::TempFolder folder_;
  std::optional<index::Index> index_;
  std::optional<core::Searcher> searcher_;
};

}  // namespace skelvan::core::testing

#endif  // SKELVAN_CORE_TEST_WRITTEN_INDEX_H_
