/*
 * Keeps one field's dictionary, postings and optional positions in step, term by term. new_term
 * puts the key into the dictionary and notes the starting byte counts, the writing methods pass
 * documents to the streams and set doc_freq, and close_term reads the counts again and hands over
 * the finished term info. Documents need term_open_ set, new_term needs it clear. close() ends a
 * term still open and then completes the sections.
 */
#include "skelvan/postings/field_serializer.h"

#include <fmt/format.h>

#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::postings {

FieldSerializer::FieldSerializer(FieldOpenFlag field_open,
                                 termdict::TermDictionaryBuilder<common::Write*> term_dictionary,
                                 PostingsSerializer postings,
                                 std::optional<PositionSerializer> positions)
    : field_open_(std::move(field_open)),
      term_dictionary_(std::move(term_dictionary)),
      postings_(std::move(postings)),
      positions_(std::move(positions)) {}

IoResult<void> FieldSerializer::new_term(std::span<const uint8_t> term, bool term_has_freqs) {
  SKELVAN_CHECK(!term_open_, "Called new_term, while the previous term was not closed.");
  // The key first: a refused key must leave no term open behind it.
  if (auto inserted = term_dictionary_.insert_key(term); !inserted) return inserted;
  term_open_ = true;
  // A term's bytes begin where the previous term's ended, so the counts are read before this term
  // writes. End equals start until close_term moves it; a field without positions keeps 0 to 0.
  const uint64_t postings_start = postings_.written_bytes();
  const uint64_t positions_start = positions_ ? positions_->written_bytes() : 0;
  term_info_ = termdict::TermInfo{.doc_freq = 0,
                                  .postings_range = {postings_start, postings_start},
                                  .positions_range = {positions_start, positions_start}};
  postings_.new_term(term_has_freqs);
  return {};
}

void FieldSerializer::fail_closed_write_doc() {
  check_failed(__FILE__, __LINE__, "write_doc without an open term");
}

// The caller tests both conditions in one branch. The missing term is looked for first, so it is
// the mistake reported when both hold.
void FieldSerializer::fail_handing_positions() const {
  if (!term_open_) fail_closed_write_doc();
  check_failed(__FILE__, __LINE__, "positions handed over in a field without positions");
}

void FieldSerializer::fail_positions_count(uint32_t doc, uint32_t term_freq, size_t positions) {
  check_failed(__FILE__, __LINE__,
               fmt::format("document {} has a term frequency of {} and {} positions", doc,
                           term_freq, positions));
}

void FieldSerializer::fail_positions_total(size_t docs, uint64_t term_freqs, size_t positions) {
  check_failed(__FILE__, __LINE__,
               fmt::format("{} documents have term frequencies adding up to {} and {} positions",
                           docs, term_freqs, positions));
}

void FieldSerializer::write_docs(std::span<const uint32_t> docs,
                                 std::span<const uint32_t> term_freqs,
                                 std::span<const uint32_t> position_deltas) {
  if (!term_open_) [[unlikely]] {
    fail_closed_write_doc();
  }
  if (positions_) {
    // A position stream has no marks between documents: the run's deltas
    // go in as one, once they are as many as its frequencies say.
    uint64_t total = 0;
    // Summed in 64 bits, as a 32-bit sum could wrap round to a matching count. The check comes
    // before both writes, so nothing of a mismatched run is passed on.
    for (const uint32_t term_freq : term_freqs) total += term_freq;
    if (total != position_deltas.size()) [[unlikely]] {
      fail_positions_total(docs.size(), total, position_deltas.size());
    }
  }
  postings_.write_docs(docs, term_freqs);
  term_info_.doc_freq += static_cast<uint32_t>(docs.size());
  if (positions_) positions_->write_positions_delta(position_deltas);
}

void FieldSerializer::fail_encoded_tail() {
  check_failed(__FILE__, __LINE__, "write_encoded_tail without an open term free of documents");
}

void FieldSerializer::write_encoded_tail(uint32_t doc_freq, std::span<const uint8_t> postings_tail,
                                         std::span<const uint8_t> positions_tail) {
  // A doc_freq of 0 marks a term still free of documents.
  if (!term_open_ || term_info_.doc_freq != 0) [[unlikely]] {
    fail_encoded_tail();
  }
  term_info_.doc_freq = doc_freq;
  postings_.write_encoded_tail(doc_freq, postings_tail);
  if (positions_) positions_->write_encoded_tail(positions_tail);
}

IoResult<void> FieldSerializer::close_term() {
  if (!term_open_) return {};
  // Cleared before writing, so that a close() after a failed write skips this term instead of
  // writing it again. Its info then never reaches the dictionary.
  term_open_ = false;
  if (auto written = postings_.close_term(); !written) return written;
  // Read after the stream has closed its term, so that bytes written at closing fall inside the
  // range.
  term_info_.postings_range.end = postings_.written_bytes();
  if (positions_) {
    if (auto written = positions_->close_term(); !written) return written;
    term_info_.positions_range.end = positions_->written_bytes();
  }
  term_dictionary_.insert_value(term_info_);
  return {};
}

IoResult<void> FieldSerializer::close() && {
  // The serializer may start the next field once this returns, whatever the
  // result.
  const FieldOpenFlag release = std::move(field_open_);
  if (auto closed = close_term(); !closed) return closed;
  if (auto written = postings_.write_pending(); !written) return written;
  if (positions_) {
    if (auto flushed = positions_->flush(); !flushed) return flushed;
  }
  // finish() consumes the builder and gives back the writer under it, so the type word lands after
  // the dictionary's own bytes.
  auto writer = std::move(term_dictionary_).finish();
  if (!writer) return std::unexpected(writer.error());
  return termdict::write_dictionary_type(**writer);
}

}  // namespace skelvan::postings
