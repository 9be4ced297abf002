#include "skelvan/store/store_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"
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

// A hit's block is first decompressed this far (or in proportion to its
// place), in at most this many rounds, each asking this much beyond what
// the walk needs.
constexpr size_t kFirstPrefixBytes = 4096;
constexpr int kPrefixRounds = 3;
constexpr size_t kPrefixMargin = 1024;
// The cache keeps a block's decompressed beginning under the block's start
// offset with this bit set (no store comes near 2^63 bytes), apart from
// whole blocks.
constexpr uint64_t kPrefixCacheKey = uint64_t{1} << 63;

// Places a document in the beginning of a decompressed block by walking
// the stored form of the documents before it (binary_serializer.h: a VInt
// count, then per value a u32 field id, a type code and its payload), with
// no text read or checked: only the lengths in front of them. Each value
// takes at least one byte, so the walk ends within the bytes it is given.
class PrefixWalk {
 public:
  enum class Outcome {
    kDone,     // read whole
    kShort,    // the bytes end first
    kUnknown,  // a value it cannot pass over: the old JSON object form
               // (no length in front), an unknown code, odd object counts,
               // nesting deeper than the reader's, a VInt too long
  };
  struct Found {
    Outcome outcome;
    size_t start = 0;  // kDone: where the document begins
    size_t end = 0;    // kDone: where it ends; kShort: how many bytes the walk needs
  };

  explicit PrefixWalk(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The byte range of the document at `position` (the block's first is 0).
  Found place(uint32_t position) {
    for (uint32_t doc = 0;; ++doc) {
      const size_t start = at_;
      const Outcome outcome = document();
      if (outcome != Outcome::kDone) return {outcome, 0, need_};
      if (doc == position) return {Outcome::kDone, start, at_};
    }
  }

 private:
  // The deserializer refuses deeper nesting, so a deeper value is left to it.
  static constexpr size_t kMaxDepth = 256;

  Outcome document() {
    uint64_t count = 0;
    if (const Outcome o = vint(count); o != Outcome::kDone) return o;
    for (uint64_t i = 0; i < count; ++i) {
      if (const Outcome o = skip(4); o != Outcome::kDone) return o;  // the field id
      if (const Outcome o = value(0); o != Outcome::kDone) return o;
    }
    return Outcome::kDone;
  }

  Outcome value(size_t depth) {
    if (depth > kMaxDepth) return Outcome::kUnknown;
    uint8_t code = 0;
    if (const Outcome o = byte(code); o != Outcome::kDone) return o;
    switch (code) {
      case 0:  // text
      case 3:  // facet
      case 4:  // bytes
        return sized();
      case 1:  // u64
      case 2:  // i64
      case 5:  // date
      case 6:  // f64
        return skip(8);
      case 7: {  // extended: a pre-tokenized string's JSON as a text
        uint8_t extended = 0;
        if (const Outcome o = byte(extended); o != Outcome::kDone) return o;
        return extended == 0 ? sized() : Outcome::kUnknown;
      }
      case 9:  // bool
        return skip(1);
      case 10:  // IP address
        return skip(16);
      case 11:  // null
        return Outcome::kDone;
      case 12:    // array: n values
      case 13: {  // object: 2 x entries values, keys and values in turn
        uint64_t n = 0;
        if (const Outcome o = vint(n); o != Outcome::kDone) return o;
        if (code == 13 && n % 2 != 0) return Outcome::kUnknown;
        for (uint64_t i = 0; i < n; ++i) {
          if (const Outcome o = value(depth + 1); o != Outcome::kDone) return o;
        }
        return Outcome::kDone;
      }
      default:
        return Outcome::kUnknown;
    }
  }

  // A VInt length and that many bytes.
  Outcome sized() {
    uint64_t length = 0;
    if (const Outcome o = vint(length); o != Outcome::kDone) return o;
    return skip(length);
  }

  Outcome byte(uint8_t& out) {
    if (at_ >= bytes_.size()) return short_by(1);
    out = bytes_[at_++];
    return Outcome::kDone;
  }

  Outcome skip(uint64_t n) {
    if (n > bytes_.size() - at_) return short_by(n);
    at_ += static_cast<size_t>(n);
    return Outcome::kDone;
  }

  // The VInt of common/vint.h: 7 bits a byte, low first, the last byte
  // marked by its high bit.
  Outcome vint(uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < common::VInt::kMaxBytes; ++i) {
      if (at_ >= bytes_.size()) return short_by(common::VInt::kMaxBytes - i);
      const uint8_t b = bytes_[at_++];
      value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (b & 0x80) return Outcome::kDone;
    }
    return Outcome::kUnknown;
  }

  // Notes that `n` more bytes from here are needed (saturating).
  Outcome short_by(uint64_t n) {
    need_ = n > SIZE_MAX - at_ ? SIZE_MAX : at_ + static_cast<size_t>(n);
    return Outcome::kShort;
  }

  std::span<const uint8_t> bytes_;  // the beginning of a block
  size_t at_ = 0;                   // the next byte to read
  size_t need_ = 0;                 // after kShort: the bytes needed
};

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
  return decode_block(checkpoint);
}

IoResult<OwnedBytes> StoreReader::stored_block(const Checkpoint& checkpoint) const {
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > block_data_.len()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("corrupted doc store: block bytes [{}..{}) outside the {} bytes of block data",
                    checkpoint.byte_start, checkpoint.byte_end, block_data_.len())));
  }
  return block_data_.read_bytes_slice(checkpoint.byte_start, checkpoint.byte_end);
}

IoResult<OwnedBytes> StoreReader::decode_block(const Checkpoint& checkpoint) const {
  auto stored = stored_block(checkpoint);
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
  return document_in_block(*block, *checkpoint, doc);
}

SkelvanResult<OwnedBytes> StoreReader::document_in_block(const OwnedBytes& block,
                                                         const Checkpoint& checkpoint,
                                                         uint32_t doc) const {
  const auto range = block_read_index(block.as_slice(), doc - checkpoint.doc_start);
  if (!range) return std::unexpected(range.error());
  return block.slice(range->first, range->second);
}

SkelvanResult<document::SkelvanDocument> StoreReader::get(uint32_t doc) const {
  auto bytes = get_document_bytes(doc);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = document::deserialize_document(bytes->as_slice());
  if (!decoded) return std::unexpected(SkelvanError::deserialize_error(std::move(decoded.error())));
  return std::move(*decoded);
}

SkelvanResult<document::SkelvanDocument> StoreReader::get_alone(uint32_t doc) const {
  const auto checkpoint = skip_index_->seek(doc);
  if (!checkpoint) return get(doc);
  const auto decode = [](const OwnedBytes& bytes) {
    return document::deserialize_document(bytes.as_slice());
  };
  if (cache_) {
    if (auto cached = cache_->get(checkpoint->byte_start)) {
      auto bytes = document_in_block(*cached, *checkpoint, doc);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto decoded = decode(*bytes);
      if (!decoded) {
        return std::unexpected(SkelvanError::deserialize_error(std::move(decoded.error())));
      }
      return std::move(*decoded);
    }
  }
  const uint32_t position = doc - checkpoint->doc_start;
  if (position + 1 < checkpoint->doc_end - checkpoint->doc_start) {
    if (const std::optional<OwnedBytes> bytes = document_from_prefix(*checkpoint, position)) {
      if (auto decoded = decode(*bytes)) return std::move(*decoded);
    }
  }
  // The whole block, cached, with get's checks and errors.
  auto block = decode_block(*checkpoint);
  if (!block) return std::unexpected(SkelvanError::io_error(std::move(block.error())));
  auto bytes = document_in_block(*block, *checkpoint, doc);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = decode(*bytes);
  if (!decoded) return std::unexpected(SkelvanError::deserialize_error(std::move(decoded.error())));
  return std::move(*decoded);
}

std::optional<OwnedBytes> StoreReader::document_from_prefix(const Checkpoint& checkpoint,
                                                            uint32_t position) const {
  auto stored = stored_block(checkpoint);
  if (!stored) return std::nullopt;
  const std::optional<size_t> announced = decompressor_.announced_length(stored->as_slice());
  if (!announced) return std::nullopt;
  const uint32_t count = checkpoint.doc_end - checkpoint.doc_start;
  // A first guess in proportion to the document's place, then the bytes
  // the walk asked for, at least doubling: a few rounds at most, each
  // decoding from the block's start again.
  size_t length =
      std::clamp<size_t>(*announced / count * (position + 1), kFirstPrefixBytes, *announced);
  // A prefix decoded before, for a search that finds the hits of the one
  // before it (a word typed on).
  const uint64_t prefix_key = checkpoint.byte_start | kPrefixCacheKey;
  if (cache_) {
    if (const std::optional<OwnedBytes> cached = cache_->get(prefix_key)) {
      const PrefixWalk::Found found = PrefixWalk(cached->as_slice()).place(position);
      if (found.outcome == PrefixWalk::Outcome::kDone) return cached->slice(found.start, found.end);
      if (found.outcome == PrefixWalk::Outcome::kUnknown || found.end > *announced) {
        return std::nullopt;
      }
      length =
          std::min(*announced, std::max({length, 2 * cached->len(), found.end + kPrefixMargin}));
    }
  }
  for (int round = 0; round < kPrefixRounds; ++round) {
    std::optional<OwnedBytes> prefix = decompressor_.decompress_prefix(stored->as_slice(), length);
    if (!prefix) return std::nullopt;
    const PrefixWalk::Found found = PrefixWalk(prefix->as_slice()).place(position);
    if (found.outcome == PrefixWalk::Outcome::kDone) {
      if (cache_) cache_->put(prefix_key, *prefix);
      return prefix->slice(found.start, found.end);
    }
    // A document reaching past the block is damage; the whole block says
    // which.
    if (found.outcome == PrefixWalk::Outcome::kUnknown || length == *announced ||
        found.end > *announced) {
      break;
    }
    length = std::min(*announced, std::max(2 * length, found.end + kPrefixMargin));
  }
  return std::nullopt;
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
