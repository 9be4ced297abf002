// TermPostingsDecoder: reads one term's postings (layout in
// postings_serializer.h) block by block, from the first document to the
// last, checking everything it reads against the bytes.
//
// It serves whoever needs a term's whole postings (tests, the checks of a
// damaged index, benchmarks); search cursors that skip and seek come with
// the segment readers. Damage is an error, never a read outside the bytes
// or a wrong list passed off as sound: every length, width and count is
// checked before use, doc ids must increase, each full block must end on
// its skip entry's last doc, frequencies must be at least 1, and the bytes
// must end exactly with the term's last document.
//
// Usage:
//   auto decoder = TermPostingsDecoder::open(bytes, info.doc_freq, option);
//   while (true) {
//     auto more = decoder->advance();
//     if (!more) return more.error();
//     if (!*more) break;
//     use(decoder->docs(), decoder->term_freqs());
//   }
#ifndef SKELVAN_POSTINGS_TERM_POSTINGS_DECODER_H_
#define SKELVAN_POSTINGS_TERM_POSTINGS_DECODER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/postings/block_decoder.h"
#include "skelvan/postings/skip_entry.h"
#include "skelvan/schema/index_record_option.h"

namespace skelvan::postings {

class TermPostingsDecoder {
 public:
  // A decoder of `bytes`, the term's postings range, holding `doc_freq`
  // documents in a field of record option `option`; `bytes` must outlive
  // it. Reads the skip part: a skip length cut short is "Reach end of buffer
  // while reading VInt" (an I/O error); a skip length past the bytes, or
  // skip bytes that are not one entry per full block, data corruption.
  static SkelvanResult<TermPostingsDecoder> open(std::span<const uint8_t> bytes, uint32_t doc_freq,
                                                 schema::IndexRecordOption option);

  // Decodes the next block (128 documents, or the tail); false once every
  // document was decoded. Damage is an error (above), after which the
  // decoder must be dropped.
  SkelvanResult<bool> advance();

  // The current block's documents, and their frequencies (empty when the
  // term has none).
  std::span<const uint32_t> docs() const { return docs_.output(); }
  std::span<const uint32_t> term_freqs() const;
  // The current block's skip entry; nothing for the tail.
  const std::optional<SkipEntry>& skip_entry() const { return skip_entry_; }

  // Whether the term was written with frequencies. For a term of fewer than
  // 128 documents known only once its tail is decoded.
  bool has_freqs() const { return has_freqs_; }
  uint32_t doc_freq() const { return doc_freq_; }

 private:
  TermPostingsDecoder(std::span<const uint8_t> skip, std::span<const uint8_t> data,
                      uint32_t doc_freq, schema::IndexRecordOption option, SkipEntryLayout layout);

  SkelvanResult<void> decode_full_block();
  SkelvanResult<void> decode_tail(size_t count);
  // Checks that docs() increase and follow the previous block.
  SkelvanResult<void> check_docs() const;
  // The error of documents that do not increase.
  SkelvanResult<void> docs_out_of_order() const;
  // Checks that no frequency is 0.
  SkelvanResult<void> check_freqs() const;

  std::span<const uint8_t> skip_;  // the skip entries not read yet
  std::span<const uint8_t> data_;  // the blocks and tail not read yet
  uint32_t doc_freq_;
  schema::IndexRecordOption option_;  // the field's
  SkipEntryLayout layout_;            // the term's skip entries
  bool has_freqs_;
  uint32_t docs_passed_ = 0;    // documents of the blocks decoded so far
  uint32_t previous_last_ = 0;  // last doc of the block before the current one
  std::optional<SkipEntry> skip_entry_;
  BlockDecoder docs_;
  BlockDecoder freqs_;
};

// Decodes a term's whole position stream (layout in position_serializer.h)
// into `out`, replacing its content. Errors: a block count cut short ("Reach
// end of buffer while reading VInt"); more widths than bytes, a width above
// 32, a block cut short, a tail VInt above 32 bits or of 128 values or more
// (data corruption).
SkelvanResult<void> decode_positions(std::span<const uint8_t> bytes, std::vector<uint32_t>& out);

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_TERM_POSTINGS_DECODER_H_
