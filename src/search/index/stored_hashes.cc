#include "search/index/stored_hashes.h"

#include <memory>
#include <vector>

#include "skelvan/core/segment_reader.h"
#include "skelvan/reader/index_reader.h"

namespace velmo::search::index {
namespace {

namespace core = skelvan::core;

// The first value of `field` in `d` as text; empty when absent or not text.
std::string first_text(const skelvan::document::SkelvanDocument& d, skelvan::schema::Field field) {
  const auto* value = d.get_first(field);
  if (value == nullptr || value->kind() != skelvan::document::OwnedValue::Kind::kStr) return {};
  return value->as_str();
}

}  // namespace

Result<core::Searcher> committed_searcher(const skelvan::index::Index& index) {
  auto builder = index.reader_builder();
  builder.set_reload_policy(skelvan::reader::ReloadMode::kManualReload);
  auto reader = skelvan::reader::try_into(std::move(builder));
  if (!reader)
    return std::unexpected(AppError::generic("hash reader: " + reader.error().to_string()));
  if (auto reloaded = reader->reload(); !reloaded) {
    return std::unexpected(AppError::generic("hash reload: " + reloaded.error().to_string()));
  }
  return reader->searcher();
}

Result<StoredHashes> read_stored_hashes(const skelvan::index::Index& index,
                                        const SearchSchema& schema) {
  auto searcher = committed_searcher(index);
  if (!searcher) return std::unexpected(std::move(searcher.error()));
  StoredHashes stored;
  HashMap& hashes = stored.by_path;
  if (searcher->num_docs() == 0) return stored;
  hashes.reserve(searcher->num_docs());
  uint64_t read = 0;  // live documents read with a path
  // Every live document in address order, as a search of all documents
  // would find them; reading in that order decompresses each block once.
  for (uint32_t ord = 0; ord < searcher->segment_readers().size(); ++ord) {
    const core::SegmentReader& segment = searcher->segment_reader(ord);
    const auto& store = searcher->store_readers()[ord];
    core::AliveDocIds alive = segment.doc_ids_alive();
    while (auto doc = alive.next()) {
      auto stored_doc = store.get(*doc);
      if (!stored_doc) continue;
      std::string path = first_text(*stored_doc, schema.path);
      if (path.empty()) continue;
      ++read;
      hashes.insert_or_assign(std::move(path), first_text(*stored_doc, schema.hash));
    }
  }
  // A document skipped, or two of one path, leaves documents the map does
  // not stand for.
  stored.complete = read == searcher->num_docs() && hashes.size() == read;
  return stored;
}

Result<HashMap> read_existing_hashes(const skelvan::index::Index& index,
                                     const SearchSchema& schema) {
  auto stored = read_stored_hashes(index, schema);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return std::move(stored->by_path);
}

}  // namespace velmo::search::index
