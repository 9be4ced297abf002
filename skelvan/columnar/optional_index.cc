#include "skelvan/columnar/optional_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

namespace {

using common::load_le;

// The in-block rank of position `pos` in a sparse block of n positions, and
// whether the position is present: a lower-bound binary search.
struct SparseSearch {
  uint32_t rank;
  bool found;
};

SparseSearch search_sparse(const uint8_t* positions, uint32_t n, uint16_t pos) {
  if (n == 0) return {0, false};
  // Branch-free lower bound: the first position not below `pos` lies in
  // [base, base + len]; the halving loop compiles to conditional moves.
  uint32_t base = 0;
  uint32_t len = n;
  while (len > 1) {
    const uint32_t half = len / 2;
    base = load_le<uint16_t>(positions + 2 * (base + half)) < pos ? base + half : base;
    len -= half;
  }
  const uint16_t at = load_le<uint16_t>(positions + 2 * base);
  const uint32_t rank = base + (at < pos ? 1 : 0);
  const bool found = at == pos || (rank < n && load_le<uint16_t>(positions + 2 * rank) == pos);
  return {rank, found};
}

// The mini-block of a dense block that covers `pos`.
const uint8_t* mini_block(const uint8_t* block, uint16_t pos) {
  return block + kDenseMiniBlockBytes * (pos >> 6);
}

uint64_t mini_block_bitmap(const uint8_t* mini) { return load_le<uint64_t>(mini); }
uint16_t mini_block_rank(const uint8_t* mini) { return load_le<uint16_t>(mini + 8); }

// The set bits of a mini-block below `pos`, plus the bits of earlier
// mini-blocks.
uint32_t dense_rank(const uint8_t* mini, uint16_t pos) {
  const uint64_t below = mini_block_bitmap(mini) & ((uint64_t{1} << (pos & 63)) - 1);
  return mini_block_rank(mini) + popcount64(below);
}

IoError optional_index_error(std::string text) { return IoError::invalid_data(std::move(text)); }

// Whether the bytes of one block hold what its meta says, over the
// `rows_in_block` positions the block covers: a sparse block's positions
// strictly ascending and below that bound; a dense block's bits all below
// it, `meta.num_non_null_rows` of them, each mini-block's rank counting the
// bits before it. The queries and the merge rely on all of this.
bool block_is_sound(const uint8_t* block, const OptionalBlockMeta& meta, uint32_t rows_in_block) {
  if (!meta.dense) {
    uint32_t next_allowed = 0;  // the smallest position the next one may take
    for (uint32_t i = 0; i < meta.num_non_null_rows; ++i) {
      const uint32_t pos = load_le<uint16_t>(block + 2 * i);
      if (pos < next_allowed || pos >= rows_in_block) return false;
      next_allowed = pos + 1;
    }
    return true;
  }
  uint32_t count = 0;
  for (uint32_t k = 0; k < kDenseMiniBlocks; ++k) {
    const uint8_t* mini = block + kDenseMiniBlockBytes * k;
    if (mini_block_rank(mini) != count) return false;
    uint64_t bits = mini_block_bitmap(mini);
    const uint32_t first = 64 * k;
    if (first >= rows_in_block) {
      if (bits != 0) return false;
    } else if (rows_in_block - first < 64) {
      if ((bits >> (rows_in_block - first)) != 0) return false;
    }
    count += popcount64(bits);
  }
  return count == meta.num_non_null_rows;
}

}  // namespace

OptionalIndex::OptionalIndex()
    : OptionalIndex(0, 0, ownedbytes::OwnedBytes::empty(),
                    std::make_shared<const std::vector<OptionalBlockMeta>>()) {}

OptionalIndex::OptionalIndex(uint32_t num_rows, uint32_t num_non_nulls,
                             ownedbytes::OwnedBytes block_data,
                             std::shared_ptr<const std::vector<OptionalBlockMeta>> metas)
    : num_rows_(num_rows),
      num_non_nulls_(num_non_nulls),
      block_data_(std::move(block_data)),
      owned_metas_(std::move(metas)),
      metas_(*owned_metas_) {}

bool OptionalIndex::contains(uint32_t doc) const {
  const uint32_t block = doc >> 16;
  if (block >= metas_.size()) return false;
  const OptionalBlockMeta& meta = metas_[block];
  const auto pos = static_cast<uint16_t>(doc);
  if (meta.dense) return (mini_block_bitmap(mini_block(block_bytes(meta), pos)) >> (pos & 63)) & 1;
  return search_sparse(block_bytes(meta), meta.num_non_null_rows, pos).found;
}

uint32_t OptionalIndex::rank(uint32_t doc) const {
  if (doc >= num_rows_) return num_non_nulls_;
  // doc < num_rows, so its block exists.
  const OptionalBlockMeta& meta = metas_[doc >> 16];
  const auto pos = static_cast<uint16_t>(doc);
  if (meta.dense)
    return meta.non_null_rows_before + dense_rank(mini_block(block_bytes(meta), pos), pos);
  return meta.non_null_rows_before +
         search_sparse(block_bytes(meta), meta.num_non_null_rows, pos).rank;
}

std::optional<uint32_t> OptionalIndex::rank_if_exists(uint32_t doc) const {
  const uint32_t block = doc >> 16;
  if (block >= metas_.size()) return std::nullopt;
  const OptionalBlockMeta& meta = metas_[block];
  const auto pos = static_cast<uint16_t>(doc);
  if (meta.dense) {
    const uint8_t* mini = mini_block(block_bytes(meta), pos);
    if (((mini_block_bitmap(mini) >> (pos & 63)) & 1) == 0) return std::nullopt;
    return meta.non_null_rows_before + dense_rank(mini, pos);
  }
  const SparseSearch found = search_sparse(block_bytes(meta), meta.num_non_null_rows, pos);
  if (!found.found) return std::nullopt;
  return meta.non_null_rows_before + found.rank;
}

IoResult<OptionalIndex> open_optional_index(ownedbytes::OwnedBytes bytes) {
  if (bytes.len() < 2) {
    return std::unexpected(optional_index_error("Optional index body shorter than 2 bytes"));
  }
  const uint32_t num_metas = load_le<uint16_t>(bytes.data() + bytes.len() - 2);
  std::span<const uint8_t> front = bytes.as_slice().first(bytes.len() - 2);
  auto num_rows_read = common::VInt::deserialize_u64(front);
  if (!num_rows_read) return std::unexpected(num_rows_read.error());
  if (*num_rows_read > UINT32_MAX) {
    return std::unexpected(
        optional_index_error(fmt::format("Optional index over {} rows", *num_rows_read)));
  }
  const auto num_rows = static_cast<uint32_t>(*num_rows_read);
  const size_t metas_len = size_t{4} * num_metas;
  if (front.size() < metas_len) {
    return std::unexpected(optional_index_error(
        fmt::format("Optional index cut short: {} block metas need {} bytes, {} left", num_metas,
                    metas_len, front.size())));
  }
  const size_t data_start = bytes.len() - 2 - front.size();
  const size_t data_len = front.size() - metas_len;
  const uint8_t* serialized = front.data() + data_len;

  const uint32_t num_blocks = static_cast<uint32_t>(
      (uint64_t{num_rows} + kOptionalIndexBlockLen - 1) / kOptionalIndexBlockLen);
  auto metas = std::make_shared<std::vector<OptionalBlockMeta>>();
  metas->reserve(num_blocks);
  uint64_t offset = 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < num_metas; ++i) {
    const uint32_t block = load_le<uint16_t>(serialized + 4 * i);
    const uint32_t n = uint32_t{load_le<uint16_t>(serialized + 4 * i + 2)} + 1;
    if (block < metas->size() || block >= num_blocks) {
      return std::unexpected(optional_index_error(
          fmt::format("Optional index block {} out of order or past the {} blocks of {} rows",
                      block, num_blocks, num_rows)));
    }
    const uint64_t rows_in_block = std::min<uint64_t>(
        kOptionalIndexBlockLen, uint64_t{num_rows} - uint64_t{block} * kOptionalIndexBlockLen);
    if (n > rows_in_block) {
      return std::unexpected(optional_index_error(fmt::format(
          "Optional index block {} holds {} documents of {} rows", block, n, rows_in_block)));
    }
    while (metas->size() < block) {
      metas->push_back({count, static_cast<uint32_t>(offset), 0, false});
    }
    const bool dense = n >= kDenseBlockThreshold;
    metas->push_back({count, static_cast<uint32_t>(offset), n, dense});
    offset += dense ? kDenseBlockBytes : 2 * n;
    count += n;
  }
  if (offset != data_len) {
    return std::unexpected(optional_index_error(fmt::format(
        "Optional index block data is {} bytes, its blocks take {}", data_len, offset)));
  }
  while (metas->size() < num_blocks) {
    metas->push_back({count, static_cast<uint32_t>(offset), 0, false});
  }
  const uint8_t* block_data = bytes.data() + data_start;
  for (uint32_t block = 0; block < metas->size(); ++block) {
    const OptionalBlockMeta& meta = (*metas)[block];
    const auto rows_in_block = static_cast<uint32_t>(std::min<uint64_t>(
        kOptionalIndexBlockLen, uint64_t{num_rows} - uint64_t{block} * kOptionalIndexBlockLen));
    if (!block_is_sound(block_data + meta.start_byte_offset, meta, rows_in_block)) {
      return std::unexpected(optional_index_error(fmt::format(
          "Optional index block {} holds positions out of order or past its rows", block)));
    }
  }
  return OptionalIndex(num_rows, count, bytes.slice(data_start, data_start + data_len),
                       std::move(metas));
}

void OptionalIndexSelectCursor::enter_block_of(uint32_t rank) {
  const std::span<const OptionalBlockMeta> metas = index_->metas_;
  SKELVAN_CHECK(rank < index_->num_non_nulls_, "select: rank beyond the documents of the set");
  // The block holding `rank` is the last one whose documents before it are at
  // most `rank`; empty blocks share that count with the next block and are
  // passed over. Ascending walks search on from the current block.
  uint32_t block = rank >= block_first_rank_ ? current_block_ : 0;
  while (block + 1 < metas.size() && metas[block + 1].non_null_rows_before <= rank) ++block;
  const OptionalBlockMeta& meta = metas[block];
  current_block_ = block;
  block_base_ = block * kOptionalIndexBlockLen;
  block_first_rank_ = meta.non_null_rows_before;
  block_len_ = meta.num_non_null_rows;
  block_bytes_ = index_->block_bytes(meta);
  dense_ = meta.dense;
  mini_block_ = 0;
  mini_rank_ = 0;
  mini_len_ = 0;
  mini_bitmap_ = 0;
}

void OptionalIndexSelectCursor::enter_mini_block_of(uint32_t q) {
  // The last mini-block whose rank is at most q: the next one starts above q.
  // An ascending walk scans on from the current mini-block.
  uint32_t k = q >= mini_rank_ ? mini_block_ : 0;
  while (k + 1 < kDenseMiniBlocks &&
         mini_block_rank(block_bytes_ + kDenseMiniBlockBytes * (k + 1)) <= q) {
    ++k;
  }
  const uint8_t* mini = block_bytes_ + kDenseMiniBlockBytes * k;
  mini_block_ = k;
  mini_rank_ = mini_block_rank(mini);
  mini_bitmap_ = mini_block_bitmap(mini);
  mini_len_ = popcount64(mini_bitmap_);
  // Damaged ranks can leave q outside this mini-block; select_in_word then
  // answers 64, a wrong document but no read outside the block.
}

std::optional<uint32_t> OptionalIndexRowIter::next() {
  const std::span<const OptionalBlockMeta> metas = index_->metas_;
  while (block_ < metas.size()) {
    const OptionalBlockMeta& meta = metas[block_];
    const uint32_t base = block_ * kOptionalIndexBlockLen;
    const uint8_t* bytes = index_->block_bytes(meta);
    if (!meta.dense) {
      if (in_block_ < meta.num_non_null_rows) {
        return base + load_le<uint16_t>(bytes + 2 * in_block_++);
      }
    } else {
      while (bits_ == 0 && in_block_ < kDenseMiniBlocks) {
        bits_ = mini_block_bitmap(bytes + kDenseMiniBlockBytes * in_block_++);
      }
      if (bits_ != 0) {
        const auto bit = static_cast<uint32_t>(std::countr_zero(bits_));
        bits_ &= bits_ - 1;
        return base + 64 * (in_block_ - 1) + bit;
      }
    }
    ++block_;
    in_block_ = 0;
    bits_ = 0;
  }
  return std::nullopt;
}

}  // namespace skelvan::columnar
