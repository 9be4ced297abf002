// Dictionary: an opened sorted-string table.
//
// Opening reads the footer and the block index; the data blocks stay in the
// file slice and each request reads only the blocks it needs: a lookup by
// ordinal one block, a stream the blocks between its bounds in one read.
// An opened dictionary never changes and may be shared by any number of
// threads (behind a shared_ptr where several owners need it); the readers
// and streams it makes belong to the thread that made them.
//
// Errors (IoError):
//   footer shorter than 20 bytes                      unexpected end of file
//   version other than 2 or 3                         other, "Unsuported sstable version,
//                                                     expected one of [2, 3], found N"
//   damaged index, sizes that do not fit,             invalid data, "SSTable corruption"
//   block addresses outside the data
//   truncated block length / content                  unexpected end of file,
//                                                     "failed to read block_len" /
//                                                     "failed to read block content"
//   zstd frame that does not decode                   other, zstd's text
//   read errors of the file slice                     passed on unchanged
#ifndef SKELVAN_SSTABLE_DICTIONARY_H_
#define SKELVAN_SSTABLE_DICTIONARY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/sstable/block_key_cache.h"
#include "skelvan/sstable/delta_reader.h"
#include "skelvan/sstable/sstable.h"
#include "skelvan/sstable/sstable_index.h"
#include "skelvan/sstable/streamer.h"

namespace skelvan::sstable {

// The bytes of the blocks that can hold a key range, and the first of those
// blocks when the range has a lower key.
struct KeyRangeBytes {
  OwnedBytes bytes;
  std::optional<BlockAddr> first_block;
  bool reads_to_end = false;  // the bytes run to the end of the table's data
};

// The part of a dictionary that does not depend on the table's kind: the
// data slice, the block index and the number of keys.
class OpenedTable {
 public:
  // Reads the footer and the index of the table in `file`.
  static IoResult<OpenedTable> open(const common::FileSlice& file);

  uint64_t num_terms() const { return num_terms_; }
  const SSTableIndex& index() const { return index_; }
  // The table from byte 0 to the index offset (ending with the marker).
  const common::FileSlice& data() const { return data_; }

  // The decompression contexts shared by the table's readers.
  const std::shared_ptr<DecompressionContexts>& contexts() const { return contexts_; }
  // The keys of blocks already looked up by ordinal.
  BlockKeyCache& key_cache() const { return *key_cache_; }

  // The bytes of `block`, checked to lie within the data.
  IoResult<OwnedBytes> read_block(const BlockAddr& block) const;
  // The bytes of the blocks that can hold keys within the bounds (included
  // and excluded alike): from the lower key's block (or byte 0) to the end
  // of the upper key's block (or of the data). Nothing when no block can
  // hold the lower key.
  IoResult<KeyRangeBytes> key_range_bytes(const Bound& lower, const Bound& upper) const;

 private:
  OpenedTable(common::FileSlice data, SSTableIndex index, uint64_t num_terms)
      : data_(std::move(data)),
        index_(std::move(index)),
        num_terms_(num_terms),
        contexts_(std::make_shared<DecompressionContexts>()),
        key_cache_(std::make_shared<BlockKeyCache>()) {}

  common::FileSlice data_;  // [0, index offset)
  SSTableIndex index_;
  uint64_t num_terms_;                               // as the footer records it
  std::shared_ptr<DecompressionContexts> contexts_;  // shared with every reader made
  std::shared_ptr<BlockKeyCache> key_cache_;         // shared by copies of the table
};

// SSTable is VoidSSTable or RangeSSTable.
template <class SSTable>
class Dictionary {
 public:
  using Value = typename SSTable::Value;
  using Reader = DeltaReader<typename SSTable::ValueReader>;

  // Opens the table held by `file` (the whole slice).
  static IoResult<Dictionary> open(const common::FileSlice& file) {
    auto table = OpenedTable::open(file);
    if (!table) return std::unexpected(table.error());
    return Dictionary(std::move(*table));
  }
  // Opens the table held by `bytes`.
  static IoResult<Dictionary> from_bytes(OwnedBytes bytes) {
    return open(common::FileSlice(std::move(bytes)));
  }

  // The number of keys, as the footer records it.
  uint64_t num_terms() const { return table_.num_terms(); }

  // Replaces `bytes` with the key of ordinal `ord`: true when there is one,
  // false when `ord` is not below the number of keys. A block that holds
  // fewer keys than the footer's count places in it is the corruption error.
  // The first lookup in a block decodes the whole block into the table's key
  // cache; later ones copy the key from there.
  IoResult<bool> ord_to_term(uint64_t ord, std::vector<uint8_t>& bytes) const {
    if (ord >= num_terms()) return false;
    const std::optional<BlockAddr> block = table_.index().get_block_with_ord(ord);
    if (!block || ord < block->first_ordinal) return std::unexpected(corruption_error());
    if (const std::shared_ptr<const BlockKeys> keys = block_keys(*block)) {
      const uint64_t index = ord - block->first_ordinal;
      if (index >= keys->size()) return std::unexpected(corruption_error());
      const std::span<const uint8_t> key = keys->key(static_cast<size_t>(index));
      bytes.assign(key.begin(), key.end());
      return true;
    }
    // A block that does not decode whole: walk it up to the key, so that a
    // key before the damage is still found and the damage is reported with
    // the reader's error.
    auto block_bytes = table_.read_block(*block);
    if (!block_bytes) return std::unexpected(block_bytes.error());
    Reader reader(std::move(*block_bytes), table_.contexts());
    size_t len = 0;
    for (uint64_t o = block->first_ordinal; o <= ord; ++o) {
      const IoResult<bool> more = reader.advance();
      if (!more) return more;
      if (!*more) return std::unexpected(corruption_error());
      len = reader.rebuild_key(bytes);
    }
    bytes.resize(len);
    return true;
  }

  // A stream builder over this dictionary, both bounds unbounded.
  StreamerBuilder<SSTable> range() const { return StreamerBuilder<SSTable>(*this); }
  // A stream of every key.
  IoResult<Streamer<SSTable>> stream() const { return range().into_stream(); }

  // A delta reader over the blocks that can hold keys within the bounds.
  IoResult<Reader> sstable_delta_reader_for_key_range(const Bound& lower,
                                                      const Bound& upper) const {
    auto range = table_.key_range_bytes(lower, upper);
    if (!range) return std::unexpected(range.error());
    return Reader(std::move(range->bytes), table_.contexts());
  }
  IoResult<KeyRangeBytes> key_range_bytes(const Bound& lower, const Bound& upper) const {
    return table_.key_range_bytes(lower, upper);
  }
  // The decompression contexts its readers share.
  const std::shared_ptr<DecompressionContexts>& contexts() const { return table_.contexts(); }

  const SSTableIndex& sstable_index() const { return table_.index(); }

 private:
  explicit Dictionary(OpenedTable table) : table_(std::move(table)) {}

  // The keys of `block` from the key cache, or decoded and added to it; null
  // when the block does not decode whole or is beyond the cache's budget.
  std::shared_ptr<const BlockKeys> block_keys(const BlockAddr& block) const {
    BlockKeyCache& cache = table_.key_cache();
    if (std::shared_ptr<const BlockKeys> cached = cache.get(block.range.start)) return cached;
    auto block_bytes = table_.read_block(block);
    if (!block_bytes) return nullptr;
    Reader reader(std::move(*block_bytes), table_.contexts());
    auto keys = std::make_shared<BlockKeys>();
    std::vector<uint8_t> key;
    for (;;) {
      const IoResult<bool> more = reader.advance();
      if (!more) return nullptr;
      if (!*more) break;
      const size_t len = reader.rebuild_key(key);
      keys->push_back(std::span<const uint8_t>(key).first(len));
      if (keys->size_bytes() > cache.budget_bytes()) return nullptr;
    }
    cache.put(block.range.start, keys);
    return keys;
  }

  OpenedTable table_;
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_DICTIONARY_H_
