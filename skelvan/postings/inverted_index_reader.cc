#include "skelvan/postings/inverted_index_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/postings/corruption.h"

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
  auto postings = read_block_postings_from_terminfo(info, schema::IndexRecordOption::kBasic);
  if (!postings) return std::unexpected(std::move(postings.error()));
  DocId complete_through = DOC_SET_END;
  // The cursor checked each block's ids below max_doc before handing it out.
  for (auto block = postings->docs(); !block.empty(); block = postings->docs()) {
    set_bits(block, words);
    if (first_block_only && postings->doc_freq() > block.size()) {
      // The term's later documents all lie past this block's last.
      complete_through = block.back();
      break;
    }
    postings->advance();
  }
  if (auto status = postings->status(); !status) return std::unexpected(std::move(status.error()));
  return complete_through;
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
  const schema::IndexRecordOption effective = std::min(requested, record_option_);
  auto block = read_block_postings_from_terminfo(info, effective);
  if (!block) return std::unexpected(std::move(block.error()));
  // Built in the result's own storage: no cursor is moved again on return.
  using Opened = SkelvanResult<SegmentPostings>;
  if (!schema::has_positions(effective)) return Opened(std::in_place, std::move(*block));
  auto bytes = range_in(positions_, info.positions_range, "positions");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto positions = PositionReader::open(std::move(*bytes));
  if (!positions) return std::unexpected(std::move(positions.error()));
  return Opened(std::in_place, std::move(*block), std::move(*positions));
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
