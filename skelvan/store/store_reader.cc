#include "skelvan/store/store_reader.h"

#include <fmt/format.h>

#include "skelvan/common/little_endian.h"
#include "skelvan/document/binary_deserializer.h"
#include "skelvan/store/doc_store_footer.h"

namespace skelvan::store {

namespace {

SkelvanError corrupt_block(std::string text) {
  return SkelvanError::data_corruption(
      DataCorruption::comment_only(fmt::format("doc store block: {}", text)));
}

// The number of documents a decompressed block says it holds, checked
// against the bytes its start offsets need.
SkelvanResult<uint32_t> block_doc_count(std::span<const uint8_t> block) {
  if (block.size() < 4) return std::unexpected(corrupt_block("shorter than 4 bytes"));
  const uint32_t count = common::load_le<uint32_t>(block.data() + block.size() - 4);
  if (uint64_t{4} + uint64_t{4} * count > block.size()) {
    return std::unexpected(
        corrupt_block(fmt::format("{} start offsets do not fit in {} bytes", count, block.size())));
  }
  return count;
}

}  // namespace

SkelvanResult<std::pair<size_t, size_t>> block_read_index(std::span<const uint8_t> block,
                                                          uint32_t position) {
  const auto doc_count = block_doc_count(block);
  if (!doc_count) return std::unexpected(doc_count.error());
  const uint32_t count = *doc_count;
  if (position > count) {
    return std::unexpected(SkelvanError::internal_error("Attempted to read doc from wrong block"));
  }
  if (position == count) {
    return std::unexpected(
        SkelvanError::io_error(IoError::unexpected_eof("failed to fill whole buffer")));
  }
  const size_t offsets_start = block.size() - 4 - size_t{4} * count;
  const uint8_t* offsets = block.data() + offsets_start;
  const size_t start = common::load_le<uint32_t>(offsets + size_t{4} * position);
  const size_t end = position + 1 == count
                         ? offsets_start
                         : common::load_le<uint32_t>(offsets + size_t{4} * (position + 1));
  if (start > end || end > offsets_start) {
    return std::unexpected(
        corrupt_block(fmt::format("document {} at bytes [{}..{}) in {} bytes of documents",
                                  position, start, end, offsets_start)));
  }
  return std::pair{start, end};
}

IoResult<StoreReader> StoreReader::open(const common::FileSlice& file, size_t cache_num_blocks) {
  auto extracted = DocStoreFooter::extract_footer(file);
  if (!extracted) return std::unexpected(extracted.error());
  auto& [footer, body] = *extracted;
  if (footer.data_end_offset > body.len()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("corrupted doc store: data end offset {} beyond the {} bytes before the footer",
                    footer.data_end_offset, body.len())));
  }
  auto [block_data, skip_index_slice] = body.split(footer.data_end_offset);
  auto skip_index_bytes = skip_index_slice.read_bytes();
  if (!skip_index_bytes) return std::unexpected(skip_index_bytes.error());
  auto skip_index = SkipIndex::open(std::move(*skip_index_bytes));
  if (!skip_index) return std::unexpected(skip_index.error());
  std::unique_ptr<BlockCache> cache;
  if (cache_num_blocks > 0) cache = std::make_unique<BlockCache>(cache_num_blocks);
  return StoreReader(Decompressor(footer.compressor), std::move(block_data), std::move(cache),
                     std::make_shared<const SkipIndex>(std::move(*skip_index)));
}

IoResult<OwnedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  if (cache_) {
    if (auto cached = cache_->get(checkpoint.byte_start)) return std::move(*cached);
  }
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > block_data_.len()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("corrupted doc store: block bytes [{}..{}) outside the {} bytes of block data",
                    checkpoint.byte_start, checkpoint.byte_end, block_data_.len())));
  }
  auto stored = block_data_.read_bytes_slice(checkpoint.byte_start, checkpoint.byte_end);
  if (!stored) return std::unexpected(stored.error());
  auto block = decompressor_.decompress(stored->as_slice());
  if (!block) return std::unexpected(block.error());
  OwnedBytes bytes = std::move(*block);
  if (cache_) cache_->put(checkpoint.byte_start, bytes);
  return bytes;
}

bool StoreReader::holds_exactly(uint32_t num_docs) const {
  // A store without documents has no layers (and its skip index then places
  // document 0 in an empty block, so it cannot be asked).
  if (skip_index_->num_layers() == 0) return num_docs == 0;
  if (num_docs == 0) return false;
  const std::optional<Checkpoint> last = skip_index_->seek(num_docs - 1);
  return last && last->doc_end == num_docs && !skip_index_->seek(num_docs);
}

SkelvanResult<OwnedBytes> StoreReader::get_document_bytes(uint32_t doc) const {
  const auto checkpoint = skip_index_->seek(doc);
  if (!checkpoint) {
    return std::unexpected(
        SkelvanError::invalid_argument(fmt::format("Failed to lookup Doc #{}.", doc)));
  }
  auto block = read_block(*checkpoint);
  if (!block) return std::unexpected(SkelvanError::io_error(std::move(block.error())));
  const auto range = block_read_index(block->as_slice(), doc - checkpoint->doc_start);
  if (!range) return std::unexpected(range.error());
  return block->slice(range->first, range->second);
}

SkelvanResult<document::SkelvanDocument> StoreReader::get(uint32_t doc) const {
  auto bytes = get_document_bytes(doc);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = document::deserialize_document(bytes->as_slice());
  if (!decoded) return std::unexpected(SkelvanError::deserialize_error(std::move(decoded.error())));
  return std::move(*decoded);
}

RawDocIterator::RawDocIterator(const StoreReader* reader, const fastfield::AliveBitSet* alive)
    : reader_(reader), alive_(alive), cursor_(reader->block_checkpoints()) {
  LayerCursor walk = reader->block_checkpoints();
  while (auto checkpoint = walk.next()) store_docs_ = checkpoint->doc_end;
  limit_ = store_docs_;
  // No document past the alive set's end is live: the walk ends there, so
  // a damaged checkpoint that claims billions of documents costs nothing.
  if (alive_) limit_ = std::min(limit_, alive_->max_doc());
  if (limit_ > 0) advance_block();
}

void RawDocIterator::advance_block() {
  current_ = cursor_.next();
  position_ = 0;
  if (!current_) return;
  // Each block must hold the documents that follow the previous block's,
  // exactly as many as its checkpoint counts; after a block that does not,
  // no document can be placed.
  if (current_->doc_start != next_doc_ || current_->doc_end <= current_->doc_start) {
    damage_ = SkelvanError::data_corruption(DataCorruption::comment_only(fmt::format(
        "doc store checkpoint {} where document {} was due", current_->debug_string(), next_doc_)));
    return;
  }
  auto block = reader_->read_block(*current_);
  if (!block) {
    block_ = block.error().kind();
    return;
  }
  const auto count = block_doc_count(block->as_slice());
  if (!count) {
    damage_ = count.error();
    return;
  }
  if (*count != current_->doc_end - current_->doc_start) {
    damage_ = corrupt_block(fmt::format("holds {} documents where its checkpoint {} counts {}",
                                        *count, current_->debug_string(),
                                        current_->doc_end - current_->doc_start));
    return;
  }
  block_ = std::move(*block);
}

std::optional<SkelvanResult<OwnedBytes>> RawDocIterator::next() {
  while (next_doc_ < limit_) {
    if (current_ && next_doc_ >= current_->doc_end) advance_block();
    if (damage_) return end_with(std::move(*damage_));
    const uint32_t doc = next_doc_++;
    const uint32_t position = position_++;
    if (alive_ && !alive_->is_alive(doc)) continue;
    if (!current_) {
      return SkelvanResult<OwnedBytes>(std::unexpected(SkelvanError::data_corruption(
          DataCorruption::comment_only("the current checkpoint in the doc store iterator is none, "
                                       "this should never happen"))));
    }
    if (const auto* kind = std::get_if<IoErrorKind>(&block_)) {
      return SkelvanResult<OwnedBytes>(std::unexpected(
          SkelvanError::io_error(IoError::make(*kind, "error when reading block in doc store"))));
    }
    const OwnedBytes& block = std::get<OwnedBytes>(block_);
    const auto range = block_read_index(block.as_slice(), position);
    if (!range) return SkelvanResult<OwnedBytes>(std::unexpected(range.error()));
    return SkelvanResult<OwnedBytes>(block.slice(range->first, range->second));
  }
  if (alive_ && !checked_beyond_store_) {
    checked_beyond_store_ = true;
    // A live document the store does not hold would otherwise vanish from a
    // merge without a word.
    for (uint32_t doc = store_docs_; doc < alive_->max_doc(); ++doc) {
      if (alive_->is_alive(doc)) {
        return end_with(SkelvanError::data_corruption(DataCorruption::comment_only(fmt::format(
            "document {} is live but the doc store holds {} documents", doc, store_docs_))));
      }
    }
  }
  return std::nullopt;
}

std::optional<SkelvanResult<OwnedBytes>> RawDocIterator::end_with(SkelvanError error) {
  damage_.reset();
  next_doc_ = limit_;
  checked_beyond_store_ = true;
  return SkelvanResult<OwnedBytes>(std::unexpected(std::move(error)));
}

}  // namespace skelvan::store
