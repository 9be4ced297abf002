// IndexReaderBuilder: the settings of a reader before it is built: how it
// reloads, its warmers, its warming threads and its document-store cache.
// Index::reader_builder hands one out with the defaults below; the reader
// layer builds the reader from it.
#ifndef SKELVAN_INDEX_INDEX_READER_BUILDER_H_
#define SKELVAN_INDEX_INDEX_READER_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "skelvan/index/index.h"

namespace skelvan::index {

enum class ReloadMode : uint8_t {
  kManualReload = 0,    // reload only when asked
  kReloadOnCommit = 1,  // reload after every commit, watching "meta.json"
};

// Work run on each new searcher before it is used; defined by the reader layer.
class Warmer;

class IndexReaderBuilder {
 public:
  static constexpr size_t kDefaultNumWarmingThreads = 1;
  static constexpr size_t kDefaultDocStoreCacheNumBlocks = 100;

  // A builder over `index` with ReloadOnCommit, no warmers, one warming
  // thread and a cache of 100 blocks.
  explicit IndexReaderBuilder(Index index) : index_(std::move(index)) {}

  const Index& index() const { return index_; }
  ReloadMode reload_policy() const { return reload_policy_; }
  const std::vector<std::weak_ptr<Warmer>>& warmers() const { return warmers_; }
  size_t num_warming_threads() const { return num_warming_threads_; }
  size_t doc_store_cache_num_blocks() const { return doc_store_cache_num_blocks_; }

  IndexReaderBuilder& set_reload_policy(ReloadMode mode) {
    reload_policy_ = mode;
    return *this;
  }
  IndexReaderBuilder& set_warmers(std::vector<std::weak_ptr<Warmer>> warmers) {
    warmers_ = std::move(warmers);
    return *this;
  }
  IndexReaderBuilder& set_num_warming_threads(size_t n) {
    num_warming_threads_ = n;
    return *this;
  }
  IndexReaderBuilder& set_doc_store_cache_num_blocks(size_t n) {
    doc_store_cache_num_blocks_ = n;
    return *this;
  }

 private:
  Index index_;                                             // a clone of the index
  ReloadMode reload_policy_ = ReloadMode::kReloadOnCommit;  // how searchers are renewed
  std::vector<std::weak_ptr<Warmer>> warmers_;              // not kept alive by the reader
  size_t num_warming_threads_ = kDefaultNumWarmingThreads;  // threads that run the warmers
  size_t doc_store_cache_num_blocks_ = kDefaultDocStoreCacheNumBlocks;  // per store reader
};

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_INDEX_READER_BUILDER_H_
