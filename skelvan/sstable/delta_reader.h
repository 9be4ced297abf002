// DeltaReader: decodes the keys and values of a run of data blocks.
//
// Key delta, one per key (written by DeltaWriter):
//
//   header   one byte a * 16 + k when k < 16 and a < 16, else the byte 0x01
//            followed by k and a as varints (vint.h)
//   suffix   a bytes
//
// k (kept) is the number of leading bytes the key shares with the previous key
// of its block, a (added) the number of bytes after them. The first key of a
// block has k = 0, so every block decodes on its own.
//
// The reader does not build keys: its user cuts a key buffer to kept_len()
// and appends suffix() after every successful advance (append_key and
// rebuild_key do it).
// Bytes that cannot be a block (a kept length beyond the previous key, a
// suffix beyond its block, fewer values than keys) are the corruption error.
#ifndef SKELVAN_SSTABLE_DELTA_READER_H_
#define SKELVAN_SSTABLE_DELTA_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/sstable/block_reader.h"
#include "skelvan/sstable/value.h"

namespace skelvan::sstable {

template <class ValueReader>
class DeltaReader {
 public:
  using Value = typename ValueReader::Value;

  // A reader over the blocks in `bytes`, decoding compressed blocks with a
  // context from `pool` when one is given; `end_marker` says where the
  // end-of-blocks marker may stand.
  explicit DeltaReader(OwnedBytes bytes, std::shared_ptr<DecompressionContexts> pool = nullptr,
                       EndMarker end_marker = EndMarker::kLast)
      : block_reader_(std::move(bytes), std::move(pool), end_marker) {}
  // A reader that yields nothing.
  static DeltaReader empty() { return DeltaReader(OwnedBytes::empty()); }

  // Decodes the next key delta: true when there was one, false at the end of
  // the data, or the error of a damaged block.
  IoResult<bool> advance() {
    if (block_reader_.block_consumed()) {
      auto loaded = block_reader_.read_block();
      if (!loaded || !*loaded) return loaded;
      auto taken = value_reader_.load(block_reader_.rest());
      if (!taken) return std::unexpected(taken.error());
      block_reader_.advance(*taken);
      key_index_ = 0;
      previous_key_len_ = 0;
    } else {
      ++key_index_;
    }
    if (block_reader_.block_consumed()) return false;
    const uint8_t header = block_reader_.read_byte();
    uint64_t kept;
    uint64_t added;
    if (header == 0x01) [[unlikely]] {
      kept = block_reader_.deserialize_u64();
      added = block_reader_.deserialize_u64();
    } else {
      kept = header & 0x0f;
      added = header >> 4;
    }
    if (kept > previous_key_len_ || added > block_reader_.rest().size() ||
        !value_reader_.has_value(key_index_)) [[unlikely]] {
      return std::unexpected(corruption_error());
    }
    kept_len_ = static_cast<size_t>(kept);
    suffix_start_ = block_reader_.offset();
    suffix_len_ = static_cast<size_t>(added);
    block_reader_.advance(suffix_len_);
    previous_key_len_ = kept_len_ + suffix_len_;
    return true;
  }

  // The current key's common prefix with the previous key of its block.
  size_t kept_len() const { return kept_len_; }
  // The current key's bytes after the kept prefix; valid until advance().
  std::span<const uint8_t> suffix() const {
    return block_reader_.block().subspan(suffix_start_, suffix_len_);
  }
  // Rebuilds the current key in `key`, replacing its contents; `key` holds
  // the previous key.
  void append_key(std::vector<uint8_t>& key) const { key.resize(rebuild_key(key)); }
  // Rebuilds the current key in the first bytes of `key` and returns its
  // length. `key` starts with the previous key and never shrinks, so a run
  // of keys is rebuilt without resizing it at every key.
  size_t rebuild_key(std::vector<uint8_t>& key) const {
    const size_t len = kept_len_ + suffix_len_;
    if (key.size() < len) key.resize(len);
    if (suffix_len_ > 0) {
      std::memcpy(key.data() + kept_len_, block_reader_.block().data() + suffix_start_,
                  suffix_len_);
    }
    return len;
  }
  // The current key's value.
  const Value& value() const { return value_reader_.value(key_index_); }
  // The current key's position within its block, from 0.
  size_t key_index() const { return key_index_; }

 private:
  BlockReader block_reader_;
  size_t key_index_ = 0;         // position of the current key in its block
  size_t kept_len_ = 0;          // kept length of the current key
  size_t suffix_start_ = 0;      // where the current suffix starts in the block
  size_t suffix_len_ = 0;        // its length
  size_t previous_key_len_ = 0;  // length of the block's previous key: bounds kept_len_
  ValueReader value_reader_;     // the decoded values of the current block
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_DELTA_READER_H_
