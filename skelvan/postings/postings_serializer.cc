/*
 * Turns ascending document ids and term frequencies into the bytes of each term's postings,
 * collected in one buffer behind the terms closed before. A term runs from new_term, through added
 * documents or one ready-made tail, to close_term. Whenever 128 documents are gathered,
 * write_block packs them into the buffer and sets a skip entry aside; close_term encodes the
 * remainder and inserts the skip entries at the term's start. write_pending must follow the last
 * term, since close_term hands bytes to the output only from a certain size on.
 */
#include "skelvan/postings/postings_serializer.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <tuple>

#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/postings/block_max_choice.h"
#include "skelvan/postings/vint_tail.h"

namespace skelvan::postings {

using common::VInt;

PostingsSerializer::PostingsSerializer(common::Write* output, schema::IndexRecordOption mode,
                                       scoring::Score average_fieldnorm,
                                       std::optional<fieldnorm::FieldNormReader> fieldnorm_reader)
    : output_(output), mode_(mode), fieldnorm_reader_(std::move(fieldnorm_reader)) {
  if (fieldnorm_reader_ && fieldnorm_reader_->num_docs() != 0) {
    const uint32_t num_docs = fieldnorm_reader_->num_docs();
    // block_max reads only this weight's cache(). With no reader or no documents the weight stays
    // empty and block_max gives (0, 0).
    length_weight_ =
        scoring::Bm25Weight::for_one_term_without_explain(num_docs, num_docs, average_fieldnorm);
  }
}

void PostingsSerializer::new_term(bool term_has_freqs) {
  term_start_ = postings_bytes_.size();
  block_len_ = 0;
  doc_freq_ = 0;
  first_allowed_doc_ = 0;
  last_encoded_doc_ = 0;
  term_has_freqs_ = schema::has_freqs(mode_) && term_has_freqs;
  lowest_term_freq_ = term_has_freqs_ ? 1 : 0;
}

// The subtraction cannot wrap: an unsigned id is never below 0, so a refused document means
// first_allowed_doc_ is at least 1.
void PostingsSerializer::doc_out_of_order(uint32_t doc) const {
  check_failed(
      __FILE__, __LINE__,
      fmt::format("postings: document {} written after document {}", doc, first_allowed_doc_ - 1));
}

void PostingsSerializer::zero_term_freq(uint32_t doc) {
  check_failed(__FILE__, __LINE__,
               fmt::format("postings: document {} with a term frequency of 0", doc));
}

void PostingsSerializer::encoded_tail_after_documents(uint32_t doc_freq) const {
  check_failed(__FILE__, __LINE__,
               fmt::format("postings: an encoded tail of {} documents after {} (or outside "
                           "its room)",
                           doc_freq, doc_freq_ + block_len_));
}

void PostingsSerializer::write_block() {
  SkipEntry entry;
  // A full block holds 128 ascending ids, so its last is at least 127; 0 can only mean that no
  // block came before.
  const std::optional<uint32_t> base =
      last_encoded_doc_ == 0 ? std::nullopt : std::optional<uint32_t>(last_encoded_doc_);
  const PackedBlock docs = encoder_.encode_strictly_sorted(base, docs_);
  entry.last_doc = docs_.back();
  entry.doc_num_bits = docs.num_bits;
  append_bytes(postings_bytes_, docs.bytes);
  last_encoded_doc_ = entry.last_doc;

  if (term_has_freqs_) {
    // Must run before the loop below, which lowers the frequencies that block_max compares.
    std::tie(entry.block_max_fieldnorm_id, entry.block_max_tf) = block_max();
    // The frequencies are stored less one, in place: the block is done with.
    for (uint32_t& tf : term_freqs_) {
      // Summed before the reduction: frequencies 3, 1, 2 add 6 and are stored as 2, 0, 1. None
      // wraps, as 0 was refused on entry.
      entry.tf_sum += tf;
      tf -= 1;
    }
    const PackedBlock freqs = encoder_.encode_plain(term_freqs_);
    append_bytes(postings_bytes_, freqs.bytes);
    entry.tf_num_bits = freqs.num_bits;
  }
  entry.append_to(skip_entry_layout(mode_, term_has_freqs_), skip_bytes_);
  block_len_ = 0;
}

std::pair<uint8_t, uint8_t> PostingsSerializer::block_max() const {
  if (!length_weight_) return {0, 0};
  const std::span<const uint8_t> ids_by_doc = fieldnorm_reader_->ids_by_doc();
  if (!ids_by_doc.empty()) {
    // The ids are read as the factors are made; the documents ascend.
    SKELVAN_CHECK(docs_.back() < ids_by_doc.size(),
                  "field norm ids asked for documents past the reader's");
    const size_t best =
        best_tf_factor_index_of_docs(length_weight_->cache(), ids_by_doc, docs_, term_freqs_);
    // Capped to fit one byte: a frequency of 300 is kept as 255.
    return {ids_by_doc[docs_[best]],
            static_cast<uint8_t>(std::min<uint32_t>(term_freqs_[best], 255))};
  }
  std::array<uint8_t, kBlockLen> fieldnorm_ids;
  fieldnorm_reader_->ids_at(docs_, fieldnorm_ids);
  const size_t best = best_tf_factor_index(length_weight_->cache(), fieldnorm_ids, term_freqs_);
  return {fieldnorm_ids[best], static_cast<uint8_t>(std::min<uint32_t>(term_freqs_[best], 255))};
}

void PostingsSerializer::write_docs(std::span<const uint32_t> docs,
                                    std::span<const uint32_t> term_freqs) {
  SKELVAN_CHECK(
      docs.size() == term_freqs.size(),
      fmt::format("postings: {} documents with {} frequencies", docs.size(), term_freqs.size()));
  if (docs.empty()) return;
  // The run's checks, folded over it without a branch per document; a run
  // that fails one is written document by document, which stops at the
  // first document at fault with its own message.
  bool increasing = docs[0] >= first_allowed_doc_;
  uint32_t lowest = term_freqs[0];
  for (size_t i = 1; i < docs.size(); ++i) {
    increasing &= docs[i] > docs[i - 1];
    lowest = std::min(lowest, term_freqs[i]);
  }
  if (!increasing || lowest < lowest_term_freq_) [[unlikely]] {
    for (size_t i = 0; i < docs.size(); ++i) write_doc(docs[i], term_freqs[i]);
    return;
  }
  doc_freq_ += static_cast<uint32_t>(docs.size());
  // Widened before adding: after id 4294967295 the bound is 4294967296, which refuses every
  // further id, where 32 bits would wrap to 0 and accept them all.
  first_allowed_doc_ = uint64_t{docs.back()} + 1;
  while (!docs.empty()) {
    // Fills up the block first: with 100 gathered, a run of 300 is copied as 28, 128, 128 and 16,
    // writing three blocks.
    const size_t n = std::min(docs.size(), kBlockLen - block_len_);
    std::copy_n(docs.begin(), n, docs_.begin() + block_len_);
    std::copy_n(term_freqs.begin(), n, term_freqs_.begin() + block_len_);
    block_len_ += n;
    docs = docs.subspan(n);
    term_freqs = term_freqs.subspan(n);
    if (block_len_ == kBlockLen) write_block();
  }
}

void PostingsSerializer::write_encoded_tail(uint32_t doc_freq, std::span<const uint8_t> tail) {
  SKELVAN_CHECK(
      doc_freq_ == 0 && doc_freq != 0 && doc_freq < kBlockLen,
      fmt::format("postings: an encoded tail of {} documents after {}", doc_freq, doc_freq_));
  // The bytes bypass docs_, so block_len_ stays 0 and close_term has nothing left to encode.
  append_bytes(postings_bytes_, tail);
  doc_freq_ = doc_freq;
  first_allowed_doc_ = 1;
}

IoResult<void> PostingsSerializer::close_term() {
  if (block_len_ != 0) {
    // The tail is told its number of values up front: 44 documents with frequencies make 88.
    VIntTail tail(postings_bytes_, term_has_freqs_ ? 2 * block_len_ : block_len_);
    uint32_t previous = last_encoded_doc_;
    for (size_t i = 0; i < block_len_; ++i) {
      tail.push(docs_[i] - previous);
      previous = docs_[i];
    }
    if (term_has_freqs_) {
      for (size_t i = 0; i < block_len_; ++i) tail.push(term_freqs_[i]);
    }
    tail.done();
    block_len_ = 0;
  }
  // Below 128 documents no block was written, so skip_bytes_ is already empty and the term is its
  // tail alone.
  if (doc_freq_ >= kBlockLen) {
    // The skip part goes in front of the term's blocks.
    uint8_t length[VInt::kMaxBytes];
    const size_t n = VInt::serialize_into(skip_bytes_.size(), length);
    // Both inserts go to the same place, so the length, inserted second, ends up ahead of the
    // entries.
    insert_bytes(postings_bytes_, term_start_, skip_bytes_);
    insert_bytes(postings_bytes_, term_start_, std::span<const uint8_t>(length, n));
    skip_bytes_.clear();
  }
  term_start_ = postings_bytes_.size();
  // The term stays held, so an error writing it may only surface from a later close_term or
  // write_pending.
  if (postings_bytes_.size() < kWriteBytes) return {};
  return write_pending();
}

IoResult<void> PostingsSerializer::write_pending() {
  // Whatever the outcome, the held terms are done with.
  IoResult<void> written = output_.write_all(postings_bytes_);
  // term_start_ is an offset into these bytes and has to return to 0 with them.
  postings_bytes_.clear();
  term_start_ = 0;
  return written;
}

}  // namespace skelvan::postings
