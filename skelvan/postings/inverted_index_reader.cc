#include "skelvan/postings/inverted_index_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/postings/block_decoder.h"
#include "skelvan/postings/corruption.h"
#include "skelvan/postings/packed_block.h"
#include "skelvan/postings/skip_entry.h"
#include "skelvan/postings/skip_reader.h"

namespace skelvan::postings {
namespace {

// The bytes of `range` inside `section`, or data corruption naming `what`.
SkelvanResult<ownedbytes::OwnedBytes> range_in(const ownedbytes::OwnedBytes& section,
                                               const termdict::ByteRange& range,
                                               std::string_view what) {
  if (range.start > range.end || range.end > section.len()) {
    return std::unexpected(
        postings_corruption(fmt::format("{} range {}..{} outside a section of {} bytes", what,
                                        range.start, range.end, section.len())));
  }
  return section.slice(range.start, range.end);
}

// Sets the bit of each of `docs` in `words`. REQUIRES: every doc below
// words.size() * 64.
void set_bits(std::span<const DocId> docs, std::span<uint64_t> words) {
  for (const DocId doc : docs) words[doc / 64] |= uint64_t{1} << (doc % 64);
}

// Sets the bits of `first` through `last` in `words`. REQUIRES: first <=
// last < words.size() * 64.
void set_bit_run(DocId first, DocId last, std::span<uint64_t> words) {
  const size_t first_word = first / 64;
  const size_t last_word = last / 64;
  const uint64_t from_first = ~uint64_t{0} << (first % 64);
  const uint64_t through_last = ~uint64_t{0} >> (63 - last % 64);
  if (first_word == last_word) {
    words[first_word] |= from_first & through_last;
    return;
  }
  words[first_word] |= from_first;
  std::fill(words.begin() + static_cast<ptrdiff_t>(first_word) + 1,
            words.begin() + static_cast<ptrdiff_t>(last_word), ~uint64_t{0});
  words[last_word] |= through_last;
}

// The widest strictly sorted block of differences whose ids cannot wrap past
// 2^32 after a base below 2^31: 128 * 2^24 = 2^31.
constexpr uint32_t kMaxNonWrappingDocNumBits = 24;

// Sets in `words` the ids of a full block of `entry`, unpacked into
// `values` (its stored differences) after the block ending on `previous`
// (0: the first block). False when the ids do not end on the entry's last
// doc or do not increase: damage, which may leave some of the block's bits
// set, none outside `words`. The skip reader checked that last doc below
// the segment's max_doc, so ids that increase up to it lie within `words`.
bool add_block_to_bits(const SkipEntry& entry, DocId previous,
                       std::array<uint32_t, kBlockLen>& values, std::span<uint64_t> words) {
  if (entry.strictly_sorted && entry.doc_num_bits <= kMaxNonWrappingDocNumBits) {
    // Every id is the one before plus its difference plus one: ending on the
    // last doc is all the check. The first block is stored without a base,
    // as if after -1.
    const uint64_t start = previous == 0 ? UINT64_MAX : previous;
    if (entry.doc_num_bits == 0) {
      // No gaps: the 128 ids before the last doc, all of them.
      if (start + kBlockLen != entry.last_doc) return false;
      set_bit_run(entry.last_doc - (kBlockLen - 1), entry.last_doc, words);
      return true;
    }
    // The highest id the block's width allows: when it lies within `words`,
    // the ids are set as they are summed, in one pass, and checked after.
    // Otherwise they are summed first, so that none is set outside.
    const uint64_t highest = start + (uint64_t{1} << entry.doc_num_bits) * kBlockLen;
    if (highest >= words.size() * 64) {
      uint64_t sum = 0;
      for (const uint32_t value : values) sum += value;
      if (start + sum + kBlockLen != entry.last_doc) return false;
    }
    uint64_t doc = start;
#pragma GCC unroll 4
    for (const uint32_t value : values) {
      doc += uint64_t{value} + 1;
      words[doc / 64] |= uint64_t{1} << (doc % 64);
    }
    return doc == entry.last_doc;
  }
  const std::optional<DocId> base = previous == 0 ? std::nullopt : std::optional<DocId>(previous);
  if (entry.strictly_sorted) {
    simd::delta_decode(values.data(), base.value_or(UINT32_MAX), 1);
  } else {
    simd::delta_decode(values.data(), previous, 0);
  }
  bool increasing = !base || values[0] > *base;
  for (size_t i = 1; i < values.size(); ++i) increasing &= values[i] > values[i - 1];
  if (values.back() != entry.last_doc || !increasing) return false;
  set_bits(values, words);
  return true;
}

}  // namespace

SkelvanResult<InvertedIndexReader> InvertedIndexReader::open(
    termdict::TermDictionary terms, const common::FileSlice& postings_section,
    const common::FileSlice& positions_section, schema::IndexRecordOption option, DocId max_doc) {
  auto postings = postings_section.read_bytes();
  if (!postings) return std::unexpected(SkelvanError::io_error(postings.error()));
  auto positions = positions_section.read_bytes();
  if (!positions) return std::unexpected(SkelvanError::io_error(positions.error()));
  auto total_num_tokens = common::deserialize<uint64_t>(*postings);
  if (!total_num_tokens) return std::unexpected(SkelvanError::io_error(total_num_tokens.error()));
  return InvertedIndexReader(std::move(terms), std::move(*postings), std::move(*positions), option,
                             *total_num_tokens, max_doc);
}

InvertedIndexReader InvertedIndexReader::empty(schema::IndexRecordOption option) {
  return InvertedIndexReader(termdict::TermDictionary::empty(), {}, {}, option, 0, 0);
}

InvertedIndexReader::InvertedIndexReader(termdict::TermDictionary terms,
                                         ownedbytes::OwnedBytes postings,
                                         ownedbytes::OwnedBytes positions,
                                         schema::IndexRecordOption option,
                                         uint64_t total_num_tokens, DocId max_doc)
    : terms_(std::move(terms)),
      postings_(std::move(postings)),
      positions_(std::move(positions)),
      record_option_(option),
      total_num_tokens_(total_num_tokens),
      max_doc_(max_doc),
      // As the postings serializer computed it, with the field-norm reader's
      // document count, which is max_doc.
      average_fieldnorm_(max_doc == 0 ? 0.0f
                                      : static_cast<scoring::Score>(total_num_tokens) /
                                            static_cast<scoring::Score>(max_doc)) {}

SkelvanResult<std::optional<termdict::TermInfo>> InvertedIndexReader::get_term_info(
    const schema::Term& term) const {
  auto info = terms_.get(term.serialized_value_bytes());
  if (!info) return std::unexpected(SkelvanError::io_error(info.error()));
  return *info;
}

SkelvanResult<std::optional<termdict::TermInfo>> InvertedIndexReader::get_term_info(
    const schema::Term& term, fst::PrefixSharingLookup& lookup) const {
  auto info = terms_.get(term.serialized_value_bytes(), lookup);
  if (!info) return std::unexpected(SkelvanError::io_error(info.error()));
  return *info;
}

SkelvanResult<std::optional<uint32_t>> InvertedIndexReader::doc_freq(
    const schema::Term& term, fst::PrefixSharingLookup& lookup) const {
  auto ord = terms_.term_ord(term.serialized_value_bytes(), lookup);
  if (!ord) return std::unexpected(SkelvanError::io_error(ord.error()));
  if (!*ord) return std::optional<uint32_t>();
  return std::optional<uint32_t>(terms_.term_info_store().doc_freq(**ord));
}

SkelvanResult<uint32_t> InvertedIndexReader::doc_freq(const schema::Term& term) const {
  auto info = get_term_info(term);
  if (!info) return std::unexpected(std::move(info.error()));
  return *info ? (*info)->doc_freq : 0;
}

SkelvanResult<BlockSegmentPostings> InvertedIndexReader::read_block_postings_from_terminfo(
    const termdict::TermInfo& info, schema::IndexRecordOption requested) const {
  auto bytes = range_in(postings_, info.postings_range, "postings");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return BlockSegmentPostings::open(info.doc_freq, std::move(*bytes), record_option_, requested,
                                    max_doc_, average_fieldnorm_);
}

SkelvanResult<DocId> InvertedIndexReader::add_docs_to_bits(const termdict::TermInfo& info,
                                                           std::span<uint64_t> words,
                                                           bool first_block_only) const {
  SKELVAN_CHECK(words.size() * 64 >= max_doc_,
                fmt::format("{} bit words for a segment of {} documents", words.size(), max_doc_));
  if (info.doc_freq < kBlockLen) {
    if (auto added = add_tail_docs_to_bits(info, words); !added) {
      return std::unexpected(std::move(added.error()));
    }
    return DOC_SET_END;
  }
  return add_block_docs_to_bits(info, words, first_block_only);
}

SkelvanResult<DocId> InvertedIndexReader::add_block_docs_to_bits(const termdict::TermInfo& info,
                                                                 std::span<uint64_t> words,
                                                                 bool first_block_only) const {
  // The checks and errors of BlockSegmentPostings, in its order, without
  // its cursor: no block is kept, no frequency read, and a block whose ids
  // cannot wrap is summed once and then set straight from its differences.
  auto bytes = range_in(postings_, info.postings_range, "postings");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (info.doc_freq > max_doc_) {
    return std::unexpected(postings_corruption(
        fmt::format("a term of {} documents in a segment of {}", info.doc_freq, max_doc_)));
  }
  auto parts = split_term_postings(bytes->as_slice(), info.doc_freq, record_option_);
  if (!parts) return std::unexpected(std::move(parts.error()));
  const std::span<const uint8_t> data = parts->data;
  SkipReader skip(parts->skip, info.doc_freq, parts->layout, max_doc_);
  alignas(16) std::array<uint32_t, kBlockLen> values;
  for (; skip.is_full_block(); skip.advance()) {
    const SkipEntry& entry = skip.entry();
    const size_t offset = skip.byte_offset();
    if (offset > data.size()) {
      return std::unexpected(postings_corruption(
          fmt::format("a block at byte {} of {} bytes of postings", offset, data.size())));
    }
    if (entry.doc_num_bits > kMaxBlockNumBits) {
      return std::unexpected(postings_corruption(fmt::format(
          "packed block of width {} (at most {})", entry.doc_num_bits, kMaxBlockNumBits)));
    }
    const size_t len = packed_block_num_bytes(entry.doc_num_bits);
    if (data.size() - offset < len) {
      return std::unexpected(
          postings_corruption(fmt::format("packed block of width {} needs {} bytes, {} are left",
                                          entry.doc_num_bits, len, data.size() - offset)));
    }
    simd::unpack(data.data() + offset, entry.doc_num_bits, values.data());
    const DocId previous = skip.last_doc_in_previous_block();
    if (!add_block_to_bits(entry, previous, values, words)) {
      return std::unexpected(postings_corruption(
          fmt::format("a block of documents after {} that does not end on its skip entry's {}",
                      previous, entry.last_doc)));
    }
    // The term's later documents all lie past this block's last.
    if (first_block_only && info.doc_freq > kBlockLen) return entry.last_doc;
  }
  if (const SkelvanError* damage = skip.damage()) return std::unexpected(*damage);
  const uint32_t count = skip.tail_len();
  if (count == 0) return DOC_SET_END;
  const size_t offset = skip.byte_offset();
  if (offset > data.size()) {
    return std::unexpected(postings_corruption(
        fmt::format("a tail at byte {} of {} bytes of postings", offset, data.size())));
  }
  std::span<const uint8_t> cursor = data.subspan(offset);
  BlockDecoder tail;
  if (auto decoded = tail.decode_vint_deltas(cursor, count, skip.last_doc_in_previous_block());
      !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  const std::span<const DocId> docs = tail.output();
  bool increasing = docs[0] > skip.last_doc_in_previous_block();
  for (size_t i = 1; i < docs.size(); ++i) increasing &= docs[i] > docs[i - 1];
  if (!increasing || docs.back() >= max_doc_) {
    return std::unexpected(postings_corruption(
        fmt::format("tail documents out of order or past the segment's {} documents", max_doc_)));
  }
  set_bits(docs, words);
  return DOC_SET_END;
}

SkelvanResult<void> InvertedIndexReader::add_tail_docs_to_bits(const termdict::TermInfo& info,
                                                               std::span<uint64_t> words) const {
  // The checks and errors of BlockSegmentPostings over a tail, without its
  // cursor: the term's bytes are its VInt differences (then its frequencies,
  // not read), and no skip part precedes them below 128 documents.
  if (info.doc_freq > max_doc_) {
    return std::unexpected(postings_corruption(
        fmt::format("a term of {} documents in a segment of {}", info.doc_freq, max_doc_)));
  }
  const termdict::ByteRange& range = info.postings_range;
  if (range.start > range.end || range.end > postings_.len()) {
    return std::unexpected(
        postings_corruption(fmt::format("postings range {}..{} outside a section of {} bytes",
                                        range.start, range.end, postings_.len())));
  }
  std::span<const uint8_t> cursor =
      postings_.as_slice().subspan(range.start, range.end - range.start);
  std::array<DocId, kBlockLen> docs;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < info.doc_freq; ++i) {
    auto delta = common::VInt::deserialize_u64(cursor);
    if (!delta) [[unlikely]]
      return std::unexpected(SkelvanError::io_error(delta.error()));
    if (*delta > UINT32_MAX) [[unlikely]] {
      return std::unexpected(
          postings_corruption(fmt::format("VInt {} does not fit 32 bits", *delta)));
    }
    sum += *delta;
    if (sum > UINT32_MAX) [[unlikely]] {
      return std::unexpected(postings_corruption("VInt differences from 0 pass 2^32"));
    }
    docs[i] = static_cast<DocId>(sum);
  }
  const std::span<const DocId> tail(docs.data(), info.doc_freq);
  bool increasing = true;
  for (size_t i = 1; i < tail.size(); ++i) increasing &= tail[i] > tail[i - 1];
  if (!tail.empty() && (!increasing || tail.back() >= max_doc_)) {
    return std::unexpected(postings_corruption(
        fmt::format("tail documents out of order or past the segment's {} documents", max_doc_)));
  }
  set_bits(tail, words);
  return {};
}

SkelvanResult<SegmentPostings> InvertedIndexReader::read_postings_from_terminfo(
    const termdict::TermInfo& info, schema::IndexRecordOption requested) const {
  auto opening = check_postings_from_terminfo(info, requested);
  if (!opening) return std::unexpected(std::move(opening.error()));
  // Built in the result's own storage: no cursor is moved on return.
  return SkelvanResult<SegmentPostings>(std::in_place, std::move(*opening));
}

SkelvanResult<SegmentPostings::Opening> InvertedIndexReader::check_postings_from_terminfo(
    const termdict::TermInfo& info, schema::IndexRecordOption requested) const {
  const schema::IndexRecordOption effective = std::min(requested, record_option_);
  auto bytes = range_in(postings_, info.postings_range, "postings");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto block = BlockSegmentPostings::check_open(info.doc_freq, std::move(*bytes), record_option_,
                                                effective, max_doc_, average_fieldnorm_);
  if (!block) return std::unexpected(std::move(block.error()));
  SegmentPostings::Opening opening{std::move(*block), std::nullopt};
  if (!schema::has_positions(effective)) return opening;
  auto position_bytes = range_in(positions_, info.positions_range, "positions");
  if (!position_bytes) return std::unexpected(std::move(position_bytes.error()));
  auto positions = PositionReader::check_open(std::move(*position_bytes));
  if (!positions) return std::unexpected(std::move(positions.error()));
  opening.positions = std::move(*positions);
  return opening;
}

SkelvanResult<std::optional<SegmentPostings>> InvertedIndexReader::read_postings(
    const schema::Term& term, schema::IndexRecordOption requested) const {
  auto info = get_term_info(term);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return std::optional<SegmentPostings>();
  auto postings = read_postings_from_terminfo(**info, requested);
  if (!postings) return std::unexpected(std::move(postings.error()));
  return std::optional<SegmentPostings>(std::move(*postings));
}

}  // namespace skelvan::postings
