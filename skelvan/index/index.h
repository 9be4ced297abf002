// Index: the handle of one open index: its managed directory, schema,
// settings, search executor, analyzer registries and segment-meta inventory.
//
// Copies are cheap handles to the same index: the directory's state, the
// schema, the executor, the registries and the inventory are shared, the
// settings copied. The writer, the reader, every segment and every searcher
// hold copies. Any number of threads may use an index and its copies.
#ifndef SKELVAN_INDEX_INDEX_H_
#define SKELVAN_INDEX_INDEX_H_

#include <memory>
#include <vector>

#include "skelvan/directory/directory.h"
#include "skelvan/directory/managed_directory.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/executor.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/index/index_settings.h"
#include "skelvan/index/segment_meta.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::index {

// The two files at the root of every index.
using directory::kManagedFilepath;  // ".managed.json"
using directory::kMetaFilepath;     // "meta.json"

class IndexReaderBuilder;
class Segment;

class Index {
 public:
  // Opens the index in `directory`, or creates it there when the folder holds
  // no "meta.json" (writing that file and syncing the folder). An existing
  // index keeps its stored settings and must have a schema equal to
  // `schema` (same entries in the same order), else SchemaError "An index
  // exists but the schema does not match."; nothing is written then.
  static SkelvanResult<Index> open_or_create(directory::MmapDirectory directory,
                                             schema::Schema schema);

  // Whether `directory` holds "meta.json"; a failure to tell is OpenReadError.
  static SkelvanResult<bool> exists(const directory::Directory& directory);

  // The index over `directory` described by `metas` (its schema and
  // settings), with a new single-thread executor and two new registries of
  // the built-in analyzers. Reads nothing.
  static Index open_from_metas(directory::ManagedDirectory directory, const IndexMeta& metas,
                               SegmentMetaInventory inventory);

  // "meta.json" read anew from the directory; its segments are registered in
  // this index's inventory.
  SkelvanResult<IndexMeta> load_metas() const;
  // The segments of the last commit as stored now (one read of "meta.json").
  SkelvanResult<std::vector<SegmentMeta>> searchable_segment_metas() const;

  // A segment with a new random id, no documents, no deletes and its
  // temporary-store flag set, tracked by this index's inventory.
  Segment new_segment() const;
  // The segment of an existing meta.
  Segment segment(SegmentMeta meta) const;

  // A copy of the analyzer that indexes `field` (a field of this schema),
  // from the analyzer registry. SchemaError "{name quoted} is not a text
  // field." for a field that is neither text nor JSON; InvalidArgument "No
  // indexing options set for field {entry}" or "No Tokenizer found for field
  // {entry}" (the entry's debug form).
  SkelvanResult<tokenizer::TextAnalyzer> tokenizer_for_field(schema::Field field) const;

  // A reader builder over a copy of this index: ReloadOnCommit, no warmers,
  // one warming thread, a document-store cache of 100 blocks.
  IndexReaderBuilder reader_builder() const;

  // Replace this handle's registries; other copies keep theirs.
  void set_tokenizers(tokenizer::TokenizerManager tokenizers) {
    tokenizers_ = std::move(tokenizers);
  }
  void set_fast_field_tokenizers(tokenizer::TokenizerManager tokenizers) {
    fast_field_tokenizers_ = std::move(tokenizers);
  }

  // A shared copy of the schema.
  const schema::Schema& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  const directory::ManagedDirectory& directory() const { return directory_; }
  // The registry of the analyzers text fields name in their indexing
  // options: a handle sharing it, so what is registered through it is seen by
  // every copy of the index that holds this registry.
  tokenizer::TokenizerManager tokenizers() const { return tokenizers_; }
  // The registry of the analyzers text fast fields name, shared the same way.
  tokenizer::TokenizerManager fast_field_tokenizers() const { return fast_field_tokenizers_; }
  const Executor& search_executor() const { return *executor_; }
  const SegmentMetaInventory& inventory() const { return inventory_; }

 private:
  Index(directory::ManagedDirectory directory, schema::Schema schema, IndexSettings settings,
        SegmentMetaInventory inventory);

  directory::ManagedDirectory directory_;              // copies clone the inner handle
  schema::Schema schema_;                              // shared, immutable
  IndexSettings settings_;                             // copied
  std::shared_ptr<const Executor> executor_;           // shared
  tokenizer::TokenizerManager tokenizers_;             // shared registry
  tokenizer::TokenizerManager fast_field_tokenizers_;  // shared registry
  SegmentMetaInventory inventory_;                     // shared
};

// Writes the "meta.json" of a new index (no segments, stamp 0, no payload)
// through save_metas, then syncs the folder; a failed sync is an IoError.
SkelvanResult<void> save_new_metas(const schema::Schema& schema, const IndexSettings& settings,
                                   const directory::Directory& directory);

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_INDEX_H_
