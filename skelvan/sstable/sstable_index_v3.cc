/*
 * Builds, writes and reopens an index that maps separator keys to block numbers with an fst and
 * block numbers to addresses with a separate store. While building, each block is added first and
 * its key shortened once the next block's first key is known; serialize then writes both parts.
 * The fst length it returns is not stored in the section, so it must be handed back to load. A key
 * lookup goes through the fst to a block number, then through the store to an address.
 */
#include "skelvan/sstable/sstable_index_v3.h"

#include <fmt/format.h>

#include <algorithm>

#include "skelvan/common/counting_writer.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/fst/builder.h"
#include "skelvan/fst/stream.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::sstable {

IoError fst_error_to_io_error(const fst::Error& error) {
  if (error.kind() == fst::Error::Kind::kIo) return error.io();
  return IoError::other(error.message());
}

// Keeps the bytes up to and including the first difference, then raises the first later byte that
// is not 0xFF and cuts after it. "abcde" before "abd" differs at index 2, so 'd' at index 3
// becomes 'e' and the separator is "abce". When no later byte can grow, as with "abc" before
// "abd", the key stays whole.
void SSTableIndexBuilder::shorten_last_block_key_given_next_key(std::span<const uint8_t> next_key) {
  if (blocks_.empty()) return;
  std::vector<uint8_t>& left = blocks_.back().last_key_or_greater;
  SKELVAN_CHECK(std::ranges::lexicographical_compare(left, next_key),
                "the last key of a block must sort before the first key of the next block");
  const auto [left_end, right_end] = std::ranges::mismatch(left, next_key);
  const auto common = static_cast<size_t>(left_end - left.begin());
  if (common == left.size()) return;  // left is a prefix of the next key
  // The byte at `common` is below the next key's; any later byte may grow,
  // which keeps the separator below the next key and at or after `left`.
  for (size_t p = common + 1; p < left.size(); ++p) {
    if (left[p] != 0xFF) {
      left[p] += 1;
      left.resize(p + 1);
      return;
    }
  }
}

IoResult<uint64_t> SSTableIndexBuilder::serialize(common::Write& out) const {
  if (blocks_.size() < 2) return 0;
  auto builder = fst::MapBuilder<common::CountingWriter<common::Write*>>::create(
      common::CountingWriter<common::Write*>(&out));
  if (!builder) return std::unexpected(fst_error_to_io_error(builder.error()));
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (auto done = builder->insert(blocks_[i].last_key_or_greater, i); !done) {
      return std::unexpected(fst_error_to_io_error(done.error()));
    }
  }
  // Finishing the fst must come before reading the count and before the writes below, which go
  // straight to `out` and so are not part of the returned length.
  auto counted = std::move(*builder).into_inner();
  if (!counted) return std::unexpected(fst_error_to_io_error(counted.error()));
  const uint64_t fst_len = counted->written_bytes();

  BlockAddrStoreWriter store;
  for (const BlockMeta& block : blocks_) {
    if (auto done = store.write_block_meta(block.block_addr); !done)
      return std::unexpected(done.error());
  }
  if (auto done = store.flush_block(); !done) return std::unexpected(done.error());
  uint8_t metadata_len[8];
  common::store_le(uint64_t{store.metadata().size()}, metadata_len);
  if (auto done = out.write_all(metadata_len); !done) return std::unexpected(done.error());
  if (auto done = out.write_all(store.metadata()); !done) return std::unexpected(done.error());
  if (auto done = out.write_all(store.data()); !done) return std::unexpected(done.error());
  return fst_len;
}

IoResult<SSTableIndexV3> SSTableIndexV3::load(OwnedBytes section, uint64_t fst_len) {
  // The first test keeps the subtraction from wrapping. The 8 bytes are the metadata length field,
  // so an empty section, as serialize leaves for fewer than 2 blocks, is refused here too.
  if (fst_len > section.len() || section.len() - fst_len < 8) {
    return std::unexpected(corruption_error());
  }
  auto [fst_bytes, rest] = std::move(section).split(fst_len);
  auto fst = fst::Fst::open(std::move(fst_bytes));
  if (!fst) return std::unexpected(corruption_error());
  const uint64_t metadata_len = common::load_le<uint64_t>(rest.data());
  rest.advance(8);
  if (metadata_len > rest.len()) return std::unexpected(corruption_error());
  auto [metadata, data] = std::move(rest).split(metadata_len);
  auto store = BlockAddrStore::open(std::move(metadata), std::move(data));
  if (!store) return std::unexpected(store.error());
  // The fst's outputs are used as block numbers in the store, so the counts must agree. An empty
  // store is refused because get_block_with_ord has no way to return nothing.
  if (store->num_blocks() == 0 || store->num_blocks() != fst->len()) {
    return std::unexpected(corruption_error());
  }
  return SSTableIndexV3(std::move(*fst), std::move(*store));
}

IoResult<std::optional<uint64_t>> SSTableIndexV3::locate_with_key(
    std::span<const uint8_t> key) const {
  auto stream = fst::StreamBuilder<fst::AlwaysMatch>(fst_).ge(key).into_stream();
  if (const std::optional<fst::StreamItem> item = stream.next()) return item->output;
  // An empty next() means either that no separator is large enough or that the fst is damaged;
  // only error() tells them apart.
  if (stream.error()) return std::unexpected(corruption_error());
  return std::optional<uint64_t>();
}

IoResult<std::optional<BlockAddr>> SSTableIndexV3::get_block_with_key(
    std::span<const uint8_t> key) const {
  auto block_id = locate_with_key(key);
  if (!block_id) return std::unexpected(block_id.error());
  if (!*block_id) return std::optional<BlockAddr>();
  return get_block(**block_id);
}

}  // namespace skelvan::sstable
