/*
 * Splits a term's postings into skip entries and block data, then walks the entries while keeping
 * the matching offsets into the data and the positions. Each step adds the current entry's sizes
 * before the next entry replaces it. Errors during the walk are not returned: they lead to fail,
 * and a caller learns of them from damage().
 */
#include "skelvan/postings/skip_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "skelvan/common/vint.h"
#include "skelvan/postings/corruption.h"
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {

SkelvanResult<TermPostingsParts> split_term_postings(std::span<const uint8_t> bytes,
                                                     uint32_t doc_freq,
                                                     schema::IndexRecordOption option) {
  // 300 documents make 2 full blocks and a tail of 44. Below 128 there is no skip length to read,
  // and all the bytes are the tail.
  const uint64_t num_full_blocks = doc_freq / kBlockLen;
  if (num_full_blocks == 0) return TermPostingsParts{{}, bytes, SkipEntryLayout::kDocsOnly};
  auto skip_len = common::VInt::deserialize_u64(bytes);
  if (!skip_len) return std::unexpected(SkelvanError::io_error(skip_len.error()));
  if (*skip_len > bytes.size()) {
    return std::unexpected(postings_corruption(fmt::format(
        "skip length {} past the {} bytes of the term's postings", *skip_len, bytes.size())));
  }
  // Entries too short for frequencies: a term written without them in a
  // field that has them.
  SkipEntryLayout layout = skip_entry_layout(option, true);
  // For 2 blocks, 10 bytes are below 16 and so read as 5-byte entries; 16 bytes in a field with
  // positions fail the next check, which wants 24.
  if (*skip_len < num_full_blocks * skip_entry_num_bytes(SkipEntryLayout::kWithFreqs)) {
    layout = SkipEntryLayout::kDocsOnly;
  }
  if (*skip_len != num_full_blocks * skip_entry_num_bytes(layout)) {
    return std::unexpected(
        postings_corruption(fmt::format("{} skip bytes for {} blocks of {}-byte entries", *skip_len,
                                        num_full_blocks, skip_entry_num_bytes(layout))));
  }
  return TermPostingsParts{bytes.first(*skip_len), bytes.subspan(*skip_len), layout};
}

// Capping max_doc at DOC_SET_END keeps a full block's last document distinct from the tail's end
// mark.
SkipReader::SkipReader(std::span<const uint8_t> skip, uint32_t doc_freq, SkipEntryLayout layout,
                       DocId max_doc)
    : skip_(skip),
      layout_(layout),
      max_doc_(std::min(max_doc, DOC_SET_END)),
      remaining_docs_(doc_freq) {
  if (doc_freq >= kBlockLen) {
    read_entry();
  } else {
    stand_on_tail(doc_freq);
  }
}

void SkipReader::stand_on_tail(uint32_t docs) {
  full_block_ = false;
  tail_len_ = docs;
  last_doc_ = DOC_SET_END;
}

void SkipReader::read_entry() {
  auto entry = SkipEntry::read(layout_, skip_);
  if (!entry) return fail(std::move(entry.error()));
  // A full block holds 128 increasing documents after the block before.
  const uint64_t lowest =
      previous_last_doc_ == 0 ? kBlockLen - 1 : uint64_t{previous_last_doc_} + kBlockLen;
  if (entry->last_doc < lowest || entry->last_doc >= max_doc_) {
    return fail(postings_corruption(
        fmt::format("skip entry with last document {} after {} in a segment of {}", entry->last_doc,
                    previous_last_doc_, max_doc_)));
  }
  skip_ = skip_.subspan(skip_entry_num_bytes(layout_));
  entry_ = *entry;
  full_block_ = true;
  last_doc_ = entry_.last_doc;
}

void SkipReader::advance() {
  if (full_block_) {
    remaining_docs_ -= kBlockLen;
    byte_offset_ +=
        packed_block_num_bytes(entry_.doc_num_bits) + packed_block_num_bytes(entry_.tf_num_bits);
    // Stays 0 in layouts without a sum.
    position_offset_ += entry_.tf_sum;
  } else {
    remaining_docs_ = 0;
    byte_offset_ = kNoBlock;
  }
  previous_last_doc_ = last_doc_;
  if (remaining_docs_ >= kBlockLen) {
    read_entry();
  } else {
    stand_on_tail(remaining_docs_);
  }
}

bool SkipReader::seek(DocId target) {
  // Never moves back. The loop ends even on damage, as the empty tail's last document is
  // DOC_SET_END.
  if (last_doc_ >= target) return false;
  while (last_doc_ < target) advance();
  return true;
}

void SkipReader::fail(SkelvanError error) {
  if (!damage_) damage_ = std::move(error);
  // With nothing remaining, a later advance cannot read another entry.
  remaining_docs_ = 0;
  byte_offset_ = kNoBlock;
  stand_on_tail(0);
}

}  // namespace skelvan::postings
