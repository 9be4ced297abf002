#include "skelvan/termdict/term_info_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::termdict {
namespace {

// The width of `value`; a block never needs more than 56 bits (offsets within
// one block stay far below 2^56 bytes).
uint8_t width_of(uint64_t value) {
  const int width = std::bit_width(value);
  SKELVAN_CHECK(width <= kMaxValueBits,
                fmt::format("term info value {} needs more than {} bits", value, kMaxValueBits));
  return static_cast<uint8_t>(width);
}

[[noreturn, gnu::cold, gnu::noinline]] void offset_out_of_order(uint64_t value, uint64_t base) {
  check_failed(__FILE__, __LINE__,
               fmt::format("term info offset {} lies before the block's first term at {}: terms "
                           "must be written in order",
                           value, base));
}

// `value - base`, for offsets laid out in term order from `base`. Inline in
// the block's loops: the message is made only on failure, apart.
inline uint64_t offset_from(uint64_t value, uint64_t base) {
  if (value < base) [[unlikely]]
    offset_out_of_order(value, base);
  return value - base;
}

// Values of at most kMaxValueBits bits appended to a bit stream in room
// made for the whole stream beforehand: each full 64-bit word is one store,
// and the stream's last word is stored whole into 8 bytes of slack beyond it.
class BlockBits {
 public:
  explicit BlockBits(uint8_t* out) : at_(out) {}

  // REQUIRES: width <= kMaxValueBits and value < 2^width.
  void put(uint64_t value, uint8_t width) {
    accumulator_ |= value << pending_;  // pending_ < 64
    const uint32_t total = pending_ + width;
    if (total < 64) {
      pending_ = total;
      return;
    }
    common::store_le<uint64_t>(accumulator_, at_);
    at_ += 8;
    // The bits of `value` that did not fit; pending_ > 0 here, since one
    // value alone never fills a word, so the shift stays below 64.
    accumulator_ = value >> (64 - pending_);
    pending_ = total - 64;
  }
  // Stores the pending bits as a whole word (zero above them).
  void close() { common::store_le<uint64_t>(accumulator_, at_); }

 private:
  uint8_t* at_;               // where the next full word goes
  uint64_t accumulator_ = 0;  // pending bits, from bit 0
  uint32_t pending_ = 0;      // number of pending bits, 0 to 63
};

IoError store_damaged(std::string detail) {
  return IoError::invalid_data(fmt::format("Term info store is corrupted: {}", detail));
}

// Whether every value block `block` reads lies inside `packed`.
IoResult<void> check_block(const TermInfoBlockMeta& meta, uint64_t block, uint64_t terms_in_block,
                           uint64_t packed_len) {
  if (meta.doc_freq_nbits > kMaxValueBits || meta.postings_offset_nbits > kMaxValueBits ||
      meta.positions_offset_nbits > kMaxValueBits) {
    return std::unexpected(store_damaged(
        fmt::format("block {} has widths {}, {}, {} (at most {})", block, meta.doc_freq_nbits,
                    meta.postings_offset_nbits, meta.positions_offset_nbits, kMaxValueBits)));
  }
  const uint64_t bits = (terms_in_block - 1) * meta.num_bits() + meta.postings_offset_nbits +
                        meta.positions_offset_nbits;
  const uint64_t bytes = (bits + 7) / 8;
  if (meta.offset > packed_len || bytes > packed_len - meta.offset) {
    return std::unexpected(
        store_damaged(fmt::format("block {} needs {} bytes at {} of {} packed bytes", block, bytes,
                                  meta.offset, packed_len)));
  }
  const TermInfo& ref = meta.ref_term_info;
  if (ref.postings_range.end < ref.postings_range.start ||
      ref.positions_range.end < ref.positions_range.start) {
    return std::unexpected(store_damaged(fmt::format("block {} has a range past 2^64", block)));
  }
  return {};
}

}  // namespace

void TermInfoBlockMeta::serialize(std::vector<uint8_t>& out) const {
  const size_t at = out.size();
  out.resize(at + kNumBytes);
  uint8_t* p = out.data() + at;
  common::store_le<uint64_t>(offset, p);
  encode_term_info(ref_term_info, p + 8);
  p[36] = doc_freq_nbits;
  p[37] = postings_offset_nbits;
  p[38] = positions_offset_nbits;
}

TermInfoBlockMeta TermInfoBlockMeta::deserialize(const uint8_t* in) {
  TermInfoBlockMeta meta;
  meta.offset = common::load_le<uint64_t>(in);
  meta.ref_term_info = decode_term_info(in + 8);
  meta.doc_freq_nbits = in[36];
  meta.postings_offset_nbits = in[37];
  meta.positions_offset_nbits = in[38];
  return meta;
}

namespace {

// read_bits for a width already known to be at most kMaxValueBits. Every
// lookup reads five values, so this stays inline in the lookup.
inline uint64_t bits_at(std::span<const uint8_t> data, uint64_t bit_addr, uint8_t num_bits) {
  if (num_bits == 0) return 0;
  const uint64_t at = bit_addr >> 3;
  const uint32_t shift = static_cast<uint32_t>(bit_addr & 7);
  uint64_t word;
  if (at + 8 <= data.size()) [[likely]] {
    word = common::load_le<uint64_t>(data.data() + at);
  } else {
    uint8_t window[8] = {};
    if (at < data.size()) std::memcpy(window, data.data() + at, data.size() - at);
    word = common::load_le<uint64_t>(window);
  }
  return (word >> shift) & ((uint64_t{1} << num_bits) - 1);
}

}  // namespace

uint64_t read_bits(std::span<const uint8_t> data, uint64_t bit_addr, uint8_t num_bits) {
  SKELVAN_CHECK(num_bits <= kMaxValueBits,
                fmt::format("term info width {} above {}", num_bits, kMaxValueBits));
  return bits_at(data, bit_addr, num_bits);
}

// ---------------------------------------------------------------------------

TermInfoStoreWriter::TermInfoStoreWriter() { pending_.reserve(kBlockLen); }

namespace {

// Appends `info` to a vector out of room. Kept out of line: inline, the
// reallocation made every append save and restore six registers, though
// the room reserved for a whole block leaves it untaken.
[[gnu::noinline]] void append_growing(std::vector<TermInfo>& infos, const TermInfo& info) {
  infos.insert(infos.end(), info);
}

}  // namespace

void TermInfoStoreWriter::write_term_info(const TermInfo& info) {
  num_terms_ += 1;
  if (pending_.size() == pending_.capacity()) [[unlikely]] {
    append_growing(pending_, info);
  } else {
    pending_.push_back(info);
  }
  if (pending_.size() == kBlockLen) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  if (pending_.empty()) return;
  const TermInfo& ref = pending_.front();
  const uint64_t postings_base = ref.postings_range.start;
  const uint64_t positions_base = ref.positions_range.start;
  const uint64_t postings_end = offset_from(pending_.back().postings_range.end, postings_base);
  const uint64_t positions_end = offset_from(pending_.back().positions_range.end, positions_base);

  // The end values bound every start of a block written in term order; the
  // starts are taken in all the same, so that the widths suffice even for a
  // caller that is not. A width is that of the widest value, whose highest
  // bit is the highest of all the values or-ed together: one instruction a
  // value instead of a comparison and a move.
  uint64_t all_postings = postings_end;
  uint64_t all_positions = positions_end;
  uint32_t all_doc_freqs = 0;
  for (size_t i = 1; i < pending_.size(); ++i) {
    const TermInfo& info = pending_[i];
    all_postings |= offset_from(info.postings_range.start, postings_base);
    all_positions |= offset_from(info.positions_range.start, positions_base);
    all_doc_freqs |= info.doc_freq;
  }

  TermInfoBlockMeta meta;
  meta.offset = term_info_bytes_.size();
  meta.ref_term_info = ref;
  meta.doc_freq_nbits = width_of(all_doc_freqs);
  meta.postings_offset_nbits = width_of(all_postings);
  meta.positions_offset_nbits = width_of(all_positions);
  meta.serialize(block_meta_);

  // The stream's length is known from the widths: its room is made once,
  // with 8 bytes of slack for the last word, and cut back after.
  const uint64_t stream_bits = (pending_.size() - 1) * meta.num_bits() +
                               meta.postings_offset_nbits + meta.positions_offset_nbits;
  const size_t start = term_info_bytes_.size();
  const size_t stream_bytes = static_cast<size_t>((stream_bits + 7) / 8);
  term_info_bytes_.resize(start + stream_bytes + 8);
  BlockBits bits(term_info_bytes_.data() + start);
  if (meta.num_bits() <= kMaxValueBits) {
    // A record that fits one value is put as one: its three values side by
    // side, first lowest, make the same bits as three puts. Most blocks'
    // records do, their offsets being small.
    const uint32_t positions_at = meta.postings_offset_nbits;
    const uint32_t doc_freq_at = positions_at + meta.positions_offset_nbits;
    const auto record_bits = static_cast<uint8_t>(meta.num_bits());
    for (size_t i = 1; i < pending_.size(); ++i) {
      const TermInfo& info = pending_[i];
      bits.put((info.postings_range.start - postings_base) |
                   (info.positions_range.start - positions_base) << positions_at |
                   uint64_t{info.doc_freq} << doc_freq_at,
               record_bits);
    }
  } else {
    for (size_t i = 1; i < pending_.size(); ++i) {
      const TermInfo& info = pending_[i];
      bits.put(info.postings_range.start - postings_base, meta.postings_offset_nbits);
      bits.put(info.positions_range.start - positions_base, meta.positions_offset_nbits);
      bits.put(info.doc_freq, meta.doc_freq_nbits);
    }
  }
  bits.put(postings_end, meta.postings_offset_nbits);
  bits.put(positions_end, meta.positions_offset_nbits);
  bits.close();
  term_info_bytes_.resize(start + stream_bytes);
  pending_.clear();
}

IoResult<void> TermInfoStoreWriter::serialize(common::Write& writer) {
  flush_block();
  if (auto r = common::serialize<uint64_t>(block_meta_.size(), writer); !r) return r;
  if (auto r = common::serialize<uint64_t>(num_terms_, writer); !r) return r;
  if (auto r = writer.write_all(block_meta_); !r) return r;
  return writer.write_all(term_info_bytes_);
}

// ---------------------------------------------------------------------------

IoResult<TermInfoStore> TermInfoStore::open(const common::FileSlice& slice) {
  auto bytes = slice.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  std::span<const uint8_t> cursor = bytes->as_slice();
  auto meta_len = common::deserialize<uint64_t>(cursor);
  if (!meta_len) return std::unexpected(meta_len.error());
  auto num_terms = common::deserialize<uint64_t>(cursor);
  if (!num_terms) return std::unexpected(num_terms.error());

  const uint64_t num_blocks = *num_terms / kBlockLen + (*num_terms % kBlockLen != 0 ? 1 : 0);
  if (num_blocks > cursor.size() / TermInfoBlockMeta::kNumBytes ||
      *meta_len != num_blocks * TermInfoBlockMeta::kNumBytes) {
    if (*meta_len > cursor.size()) return std::unexpected(common::fill_whole_buffer_error());
    return std::unexpected(IoError::invalid_data(fmt::format(
        "Failed to deserialize terminfoblockmeta: {} bytes of block metadata for {} terms",
        *meta_len, *num_terms)));
  }
  auto [block_meta, term_info_bytes] = bytes->slice_from(16).split(*meta_len);

  for (uint64_t block = 0; block < num_blocks; ++block) {
    const auto meta =
        TermInfoBlockMeta::deserialize(block_meta.data() + block * TermInfoBlockMeta::kNumBytes);
    const uint64_t terms_in_block = std::min(kBlockLen, *num_terms - block * kBlockLen);
    if (auto ok = check_block(meta, block, terms_in_block, term_info_bytes.len()); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return TermInfoStore(*num_terms, std::move(block_meta), std::move(term_info_bytes));
}

TermInfo TermInfoStore::get(uint64_t term_ord) const {
  SKELVAN_CHECK(term_ord < num_terms_, fmt::format("term ordinal {} beyond the {} terms of the "
                                                   "dictionary",
                                                   term_ord, num_terms_));
  const uint64_t block = term_ord / kBlockLen;
  const uint64_t inner = term_ord % kBlockLen;
  const auto meta =
      TermInfoBlockMeta::deserialize(block_meta_.data() + block * TermInfoBlockMeta::kNumBytes);
  if (inner == 0) return meta.ref_term_info;

  const std::span<const uint8_t> data = term_info_bytes_.as_slice().subspan(meta.offset);
  const uint64_t record = (inner - 1) * meta.num_bits();
  const uint64_t next = inner * meta.num_bits();
  const uint8_t postings_bits = meta.postings_offset_nbits;
  const uint8_t positions_bits = meta.positions_offset_nbits;
  const TermInfo& ref = meta.ref_term_info;

  // The widths of every block were checked when the store was opened.
  TermInfo info;
  info.postings_range.start = ref.postings_range.start + bits_at(data, record, postings_bits);
  info.positions_range.start =
      ref.positions_range.start + bits_at(data, record + postings_bits, positions_bits);
  info.doc_freq = static_cast<uint32_t>(
      bits_at(data, record + postings_bits + positions_bits, meta.doc_freq_nbits));
  info.postings_range.end = ref.postings_range.start + bits_at(data, next, postings_bits);
  info.positions_range.end =
      ref.positions_range.start + bits_at(data, next + postings_bits, positions_bits);
  return info;
}

uint32_t TermInfoStore::doc_freq(uint64_t term_ord) const {
  SKELVAN_CHECK(term_ord < num_terms_, fmt::format("term ordinal {} beyond the {} terms of the "
                                                   "dictionary",
                                                   term_ord, num_terms_));
  const uint64_t block = term_ord / kBlockLen;
  const uint64_t inner = term_ord % kBlockLen;
  // The header's fields where TermInfoBlockMeta::serialize writes them;
  // the reference's count leads its encoded info.
  const uint8_t* meta = block_meta_.data() + block * TermInfoBlockMeta::kNumBytes;
  if (inner == 0) return common::load_le<uint32_t>(meta + 8);
  const uint8_t doc_freq_bits = meta[36];
  const uint8_t postings_bits = meta[37];
  const uint8_t positions_bits = meta[38];
  const uint64_t record = (inner - 1) * (uint64_t{doc_freq_bits} + postings_bits + positions_bits);
  const std::span<const uint8_t> data =
      term_info_bytes_.as_slice().subspan(common::load_le<uint64_t>(meta));
  return static_cast<uint32_t>(
      bits_at(data, record + postings_bits + positions_bits, doc_freq_bits));
}

// ---------------------------------------------------------------------------

namespace {

// The low `bits` bits set. REQUIRES: bits < 64.
uint64_t low_bits(uint8_t bits) { return (uint64_t{1} << bits) - 1; }

}  // namespace

void TermInfoCursor::load_block(uint64_t block) {
  block_ = block;
  meta_ = TermInfoBlockMeta::deserialize(store_->block_meta_.data() +
                                         block * TermInfoBlockMeta::kNumBytes);
  data_ = store_->term_info_bytes_.as_slice().subspan(meta_.offset);
  record_bits_ = meta_.num_bits();
  // The widths were checked at open: at most 56 bits each.
  doc_freq_mask_ = low_bits(meta_.doc_freq_nbits);
  postings_mask_ = low_bits(meta_.postings_offset_nbits);
  positions_mask_ = low_bits(meta_.positions_offset_nbits);
  next_ord_ = kNone;
  joined_ = false;
}

uint64_t TermInfoCursor::tail_window(uint64_t at) const {
  uint8_t window[8] = {};
  if (at < data_.size()) std::memcpy(window, data_.data() + at, data_.size() - at);
  return common::load_le<uint64_t>(window);
}

TermInfo TermInfoCursor::get_anywhere(uint64_t term_ord) {
  SKELVAN_CHECK(term_ord < store_->num_terms_,
                fmt::format("term ordinal {} beyond the {} terms of the dictionary", term_ord,
                            store_->num_terms_));
  const uint64_t block = term_ord / kBlockLen;
  const uint64_t inner = term_ord % kBlockLen;
  if (block != block_) load_block(block);

  const uint8_t postings_bits = meta_.postings_offset_nbits;
  const uint8_t positions_bits = meta_.positions_offset_nbits;
  const TermInfo& ref = meta_.ref_term_info;
  // The record of term i (from 1) holds its starts; its ends are the starts
  // in the record of term i + 1, at `next`, which the next ordinal reuses.
  // The block's reference keeps its ends apart, and term 1's starts are in
  // record 0 all the same.
  const uint64_t next = inner * record_bits_;
  TermInfo info = ref;
  if (inner != 0) {
    const uint64_t record = next - record_bits_;
    if (term_ord != next_ord_) {
      next_postings_start_ = ref.postings_range.start + bits_at(data_, record, postings_bits);
      next_positions_start_ =
          ref.positions_range.start + bits_at(data_, record + postings_bits, positions_bits);
    }
    info.postings_range.start = next_postings_start_;
    info.positions_range.start = next_positions_start_;
    info.doc_freq = static_cast<uint32_t>(
        bits_at(data_, record + postings_bits + positions_bits, meta_.doc_freq_nbits));
  }
  next_postings_start_ = ref.postings_range.start + bits_at(data_, next, postings_bits);
  next_positions_start_ =
      ref.positions_range.start + bits_at(data_, next + postings_bits, positions_bits);
  if (inner != 0) {
    info.postings_range.end = next_postings_start_;
    info.positions_range.end = next_positions_start_;
  }
  next_ord_ = term_ord + 1;
  next_doc_freq_bit_ = next + postings_bits + positions_bits;
  // One 8-byte load, shifted by up to 7 bits, holds a record of 56 bits.
  joined_ = record_bits_ <= 56 && next_ord_ % kBlockLen != 0 && next_ord_ < store_->num_terms_;
  return info;
}

}  // namespace skelvan::termdict
