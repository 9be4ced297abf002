/*
 * Turns a term's bytes back into documents, frequencies and positions, with damage reported as an
 * error. open() splits the bytes into skip entries and block data; advance() then decodes 128
 * documents at a time while that many remain, and the tail after them, taking bytes off the front
 * of data_. docs_passed_ ties the steps together: it selects the kind of block, marks the first
 * one and grows only once a block has passed its checks. decode_positions() works alone, on a
 * separate stream.
 */
#include "skelvan/postings/term_postings_decoder.h"

#include <fmt/format.h>

#include "skelvan/common/vint.h"
#include "skelvan/postings/corruption.h"
#include "skelvan/postings/packed_block.h"
#include "skelvan/postings/skip_reader.h"

namespace skelvan::postings {

using common::VInt;

SkelvanResult<TermPostingsDecoder> TermPostingsDecoder::open(std::span<const uint8_t> bytes,
                                                             uint32_t doc_freq,
                                                             schema::IndexRecordOption option) {
  auto parts = split_term_postings(bytes, doc_freq, option);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return TermPostingsDecoder(parts->skip, parts->data, doc_freq, option, parts->layout);
}

// has_freqs_ starts from the skip layout, which settles it for 128 documents or more;
// decode_tail() decides it again for a shorter term.
TermPostingsDecoder::TermPostingsDecoder(std::span<const uint8_t> skip,
                                         std::span<const uint8_t> data, uint32_t doc_freq,
                                         schema::IndexRecordOption option, SkipEntryLayout layout)
    : skip_(skip),
      data_(data),
      doc_freq_(doc_freq),
      option_(option),
      layout_(layout),
      has_freqs_(layout != SkipEntryLayout::kDocsOnly) {}

std::span<const uint32_t> TermPostingsDecoder::term_freqs() const {
  return has_freqs_ ? freqs_.output() : std::span<const uint32_t>();
}

// A term of 300 documents sees 300, 172, 44 and 0 remaining: two full blocks, a tail and the end.
// Leftover bytes are looked for only in that last call, so a caller that stops once it has all
// documents misses that check.
SkelvanResult<bool> TermPostingsDecoder::advance() {
  const uint32_t remaining = doc_freq_ - docs_passed_;
  SkelvanResult<void> decoded;
  if (remaining >= kBlockLen) {
    decoded = decode_full_block();
  } else if (remaining > 0) {
    decoded = decode_tail(remaining);
  } else {
    if (!data_.empty()) {
      return std::unexpected(postings_corruption(
          fmt::format("{} bytes after the term's last document", data_.size())));
    }
    // A term of 256 documents ends on a full block, whose entry would otherwise stay visible after
    // the end.
    skip_entry_.reset();
    return false;
  }
  if (!decoded) return std::unexpected(decoded.error());
  return true;
}

SkelvanResult<void> TermPostingsDecoder::decode_full_block() {
  auto entry = SkipEntry::read(layout_, skip_);
  if (!entry) return std::unexpected(entry.error());
  skip_ = skip_.subspan(skip_entry_num_bytes(layout_));
  // Read before decoding, which overwrites docs_. On the first block there is nothing to read and
  // previous_last_ stays 0.
  if (docs_passed_ != 0) previous_last_ = docs_.output(kBlockLen - 1);

  const bool strict = entry->strictly_sorted;
  // A checked full block of increasing ids ends on 127 or more, so a previous_last_ of 0 can only
  // mean the first block, which has no base.
  SkelvanResult<size_t> taken =
      strict ? docs_.decode_strictly_sorted(
                   previous_last_ == 0 ? std::nullopt : std::optional<uint32_t>(previous_last_),
                   data_, entry->doc_num_bits)
             : docs_.decode_sorted(previous_last_, data_, entry->doc_num_bits);
  if (!taken) return std::unexpected(taken.error());
  data_ = data_.subspan(*taken);
  if (auto ok = check_docs(); !ok) return ok;
  if (docs_.output(kBlockLen - 1) != entry->last_doc) {
    return std::unexpected(
        postings_corruption(fmt::format("a block ends on document {}, its skip entry on {}",
                                        docs_.output(kBlockLen - 1), entry->last_doc)));
  }

  if (has_freqs_) {
    taken = freqs_.decode_plain(data_, entry->tf_num_bits);
    if (!taken) return std::unexpected(taken.error());
    data_ = data_.subspan(*taken);
    // The current encoding stores frequencies less one.
    if (strict) freqs_.add_to_output(1);
    if (auto ok = check_freqs(); !ok) return ok;
  }
  skip_entry_ = *entry;
  // Counted last: check_docs() and the error messages need the number of documents before this
  // block.
  docs_passed_ += kBlockLen;
  return {};
}

SkelvanResult<void> TermPostingsDecoder::decode_tail(size_t count) {
  // A tail after earlier documents follows a full block, so the last id sits at index 127.
  if (docs_passed_ != 0) previous_last_ = docs_.output(kBlockLen - 1);
  // The very first document of a term may be 0; every other follows one.
  auto increasing = docs_.decode_increasing_vint_deltas(data_, count, previous_last_,
                                                        /*first_above_base=*/docs_passed_ != 0);
  if (!increasing) return std::unexpected(std::move(increasing.error()));
  if (!*increasing) return docs_out_of_order();
  // Below 128 documents only the bytes tell whether frequencies follow.
  if (docs_passed_ == 0) has_freqs_ = schema::has_freqs(option_) && !data_.empty();
  // A longer term keeps the answer its skip layout gave, so there missing frequency bytes are an
  // error and not a term without frequencies.
  if (has_freqs_) {
    if (auto decoded = freqs_.decode_vints(data_, count); !decoded) return decoded;
    if (auto ok = check_freqs(); !ok) return ok;
  }
  skip_entry_.reset();
  docs_passed_ += static_cast<uint32_t>(count);
  return {};
}

SkelvanResult<void> TermPostingsDecoder::check_docs() const {
  const std::span<const uint32_t> docs = docs_.output();
  // The very first document of a term may be 0; every other follows one.
  bool increasing = docs_passed_ == 0 || docs[0] > previous_last_;
  for (size_t i = 1; i < docs.size(); ++i) increasing &= docs[i] > docs[i - 1];
  if (!increasing) return docs_out_of_order();
  return {};
}

SkelvanResult<void> TermPostingsDecoder::docs_out_of_order() const {
  return std::unexpected(postings_corruption(
      fmt::format("documents out of order in the block after {} documents", docs_passed_)));
}

SkelvanResult<void> TermPostingsDecoder::check_freqs() const {
  bool positive = true;
  for (const uint32_t tf : freqs_.output()) positive &= tf != 0;
  if (!positive) {
    return std::unexpected(postings_corruption(
        fmt::format("a term frequency of 0 in the block after {} documents", docs_passed_)));
  }
  return {};
}

// The bytes are the block count, one width byte per block, the packed blocks and then single VInts
// to the end: 300 values make 2 widths, 2 blocks and 44 VInts. On an error `out` keeps what was
// decoded before it.
SkelvanResult<void> decode_positions(std::span<const uint8_t> bytes, std::vector<uint32_t>& out) {
  out.clear();
  auto num_blocks = VInt::deserialize_u64(bytes);
  if (!num_blocks) return std::unexpected(SkelvanError::io_error(num_blocks.error()));
  if (*num_blocks > bytes.size()) {
    return std::unexpected(postings_corruption(fmt::format(
        "{} position blocks with {} bytes left for their widths", *num_blocks, bytes.size())));
  }
  const std::span<const uint8_t> widths = bytes.first(*num_blocks);
  bytes = bytes.subspan(*num_blocks);
  BlockDecoder decoder;
  for (const uint8_t width : widths) {
    auto taken = decoder.decode_plain(bytes, width);
    if (!taken) return std::unexpected(taken.error());
    bytes = bytes.subspan(*taken);
    out.insert(out.end(), decoder.output().begin(), decoder.output().end());
  }
  size_t tail = 0;
  while (!bytes.empty()) {
    // Tested before the read, so 127 tail values pass and a 128th is refused; that many would have
    // filled a block.
    if (tail == kBlockLen - 1) {
      return std::unexpected(postings_corruption("a position tail of 128 values or more"));
    }
    if (auto decoded = decoder.decode_vints(bytes, 1); !decoded) return decoded;
    out.push_back(decoder.output(0));
    tail += 1;
  }
  return {};
}

}  // namespace skelvan::postings
