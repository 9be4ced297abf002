// FieldSerializer: writes one field of a segment's inverted index: its term
// dictionary (".term"), postings (".idx", postings_serializer.h) and
// positions (".pos", position_serializer.h), term by term.
//
// Made by InvertedIndexSerializer::new_field. Usage, for each term in
// strictly increasing byte order:
//   field.new_term(term_bytes, term_has_freqs);
//   for each document of the term, by increasing id:
//     field.write_doc(doc, term_freq, position_deltas);
//   field.close_term();
// then std::move(field).close(). Each term's TermInfo (doc freq and byte
// ranges) goes into the term dictionary as the term closes.
#ifndef SKELVAN_POSTINGS_FIELD_SERIALIZER_H_
#define SKELVAN_POSTINGS_FIELD_SERIALIZER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/postings/position_serializer.h"
#include "skelvan/postings/postings_serializer.h"
#include "skelvan/termdict/term_dictionary_builder.h"
#include "skelvan/termdict/term_info.h"

namespace skelvan::postings {

class FieldSerializer {
 public:
  FieldSerializer(FieldSerializer&&) noexcept = default;
  FieldSerializer& operator=(FieldSerializer&&) = delete;

  // Starts a term: records where its postings and positions begin and adds
  // its key to the term dictionary. A key not above the previous one is
  // refused with the dictionary's error (kind other) and leaves no term
  // open. `term_has_freqs` is false for terms recorded without frequencies
  // (JSON values other than text); it matters only in fields that record
  // frequencies. REQUIRES: no term open (checked: "Called new_term, while
  // the previous term was not closed.").
  IoResult<void> new_term(std::span<const uint8_t> term, bool term_has_freqs);
  IoResult<void> new_term(std::string_view term, bool term_has_freqs) {
    return new_term(common::as_byte_span(term), term_has_freqs);
  }

  // Adds a document of the open term, with its frequency (0 for a term
  // without frequencies) and, in a field that records positions, its
  // position deltas (the first position, then the differences).
  // REQUIRES: a term is open; doc above the term's previous document;
  // term_freq >= 1 for a term with frequencies; in a positions field,
  // term_freq == position_deltas.size() (all checked).
  // Inline: a merge writes most documents of its frequent terms through
  // here, and the call around the few stores it makes cost as much again.
  void write_doc(uint32_t doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) {
    if (!term_open_) [[unlikely]] {
      fail_closed_write_doc();
    }
    term_info_.doc_freq += 1;
    postings_.write_doc(doc, term_freq);
    if (positions_) {
      if (term_freq != position_deltas.size()) [[unlikely]] {
        fail_positions_count(doc, term_freq, position_deltas.size());
      }
      positions_->write_positions_delta(position_deltas);
    }
  }

  // write_doc for a document of a field that records positions, whose
  // position deltas `hand(push)` hands to push(uint32_t) one at a time, in
  // order; its frequency is their count. They go straight into the
  // positions' block, where write_doc would copy them from a gathered
  // array. REQUIRES: what write_doc requires; the field records positions;
  // at least one delta for a term with frequencies (checked).
  template <class F>
  void write_doc_handing_positions(uint32_t doc, F&& hand) {
    if (!term_open_ || !positions_) [[unlikely]] {
      fail_handing_positions();
    }
    const size_t term_freq = positions_->write_positions_delta_from(std::forward<F>(hand));
    term_info_.doc_freq += 1;
    postings_.write_doc(doc, static_cast<uint32_t>(term_freq));
  }

  // Adds `docs.size()` documents of the open term at once, each with its
  // frequency in `term_freqs` and, in a field that records positions, their
  // position deltas one document after another in `position_deltas`: what
  // write_doc for each would write. REQUIRES: what write_doc requires of
  // each document; as many frequencies as documents; in a positions field,
  // as many deltas as the frequencies add up to (all checked).
  void write_docs(std::span<const uint32_t> docs, std::span<const uint32_t> term_freqs,
                  std::span<const uint32_t> position_deltas);

  // Gives the open term all its documents at once, already encoded: `doc_freq`
  // (fewer than 128) documents whose postings are `postings_tail` and, in a
  // field that records positions, whose fewer than 128 positions are
  // `positions_tail` (layouts in postings_serializer.h and
  // position_serializer.h). What write_doc for each document would write.
  // REQUIRES: a term is open and no document written for it (checked).
  void write_encoded_tail(uint32_t doc_freq, std::span<const uint8_t> postings_tail,
                          std::span<const uint8_t> positions_tail);

  // write_encoded_tail in two steps, with the tails encoded in place
  // between them rather than copied in: begin_encoded_tail gives room for
  // `max_postings` bytes of postings and, in a field that records
  // positions, `max_positions` bytes of positions (nullptr elsewhere);
  // end_encoded_tail makes the bytes up to `postings_end` and
  // `positions_end` in that room the tails of `doc_freq` documents. Most
  // terms of a segment being written are a tail alone, made from their
  // recorded bytes in one pass. REQUIRES: what write_encoded_tail requires
  // (checked); nothing else done with the serializer between the two; the
  // ends within the room (checked).
  struct TailRoom {
    uint8_t* postings;
    uint8_t* positions;  // nullptr in a field without positions
  };
  TailRoom begin_encoded_tail(size_t max_postings, size_t max_positions) {
    if (!term_open_ || term_info_.doc_freq != 0) [[unlikely]] {
      fail_encoded_tail();
    }
    uint8_t* const postings = postings_.begin_encoded_tail(max_postings);
    return {postings, positions_ ? positions_->begin_encoded_tail(max_positions) : nullptr};
  }
  void end_encoded_tail(uint32_t doc_freq, const uint8_t* postings_end,
                        const uint8_t* positions_end) {
    term_info_.doc_freq = doc_freq;
    postings_.end_encoded_tail(doc_freq, postings_end);
    if (positions_) positions_->end_encoded_tail(positions_end);
  }

  // Whether the open term's postings hold frequencies (the field records
  // them and the term was opened with them), and whether the field records
  // positions: what write_encoded_tail's tails must hold.
  bool term_has_freqs() const { return postings_.term_has_freqs(); }
  bool has_positions() const { return positions_.has_value(); }

  // Writes the open term's postings and positions and hands its TermInfo to
  // the dictionary. Nothing when no term is open. Write errors are returned.
  IoResult<void> close_term();

  // Closes the open term, flushes the positions, and finishes the term
  // dictionary with its dictionary-type word, completing the field's three
  // sections. Write errors are returned.
  IoResult<void> close() &&;

 private:
  friend class InvertedIndexSerializer;

  // Clears the serializer's "field open" flag when the field serializer
  // goes, however it goes.
  struct ReleaseField {
    void operator()(bool* field_open) const { *field_open = false; }
  };
  using FieldOpenFlag = std::unique_ptr<bool, ReleaseField>;

  FieldSerializer(FieldOpenFlag field_open,
                  termdict::TermDictionaryBuilder<common::Write*> term_dictionary,
                  PostingsSerializer postings, std::optional<PositionSerializer> positions);

  // The checks of write_doc that failed: they stop the program.
  [[noreturn, gnu::cold]] static void fail_closed_write_doc();
  [[noreturn, gnu::cold]] void fail_handing_positions() const;
  [[noreturn, gnu::cold]] static void fail_encoded_tail();
  [[noreturn, gnu::cold]] static void fail_positions_count(uint32_t doc, uint32_t term_freq,
                                                           size_t positions);
  [[noreturn, gnu::cold]] static void fail_positions_total(size_t docs, uint64_t term_freqs,
                                                           size_t positions);

  FieldOpenFlag field_open_;  // the inverted index serializer's flag, set while this lives
  termdict::TermDictionaryBuilder<common::Write*> term_dictionary_;  // into the .term section
  PostingsSerializer postings_;                                      // into the .idx section
  std::optional<PositionSerializer> positions_;  // into the .pos section, for positions fields
  termdict::TermInfo term_info_;                 // the open term's
  bool term_open_ = false;
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_FIELD_SERIALIZER_H_
