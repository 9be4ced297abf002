// TermDictionary: one field's terms in a segment, read from its section of
// the ".term" composite file (layout in term_dictionary_builder.h).
//
// A term's bytes map to its ordinal through the transducer, and the ordinal
// to its TermInfo through the term-info store. Opened once per segment and
// field, the dictionary is immutable; copies share its bytes, and lookups
// and streams may run on any number of threads without locks.
#ifndef SKELVAN_TERMDICT_TERM_DICTIONARY_H_
#define SKELVAN_TERMDICT_TERM_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/fst/automaton.h"
#include "skelvan/fst/fst.h"
#include "skelvan/fst/leading_character_index.h"
#include "skelvan/fst/prefix_sharing_lookup.h"
#include "skelvan/fst/stream.h"
#include "skelvan/termdict/term_info.h"
#include "skelvan/termdict/term_info_store.h"
#include "skelvan/termdict/term_streamer.h"

namespace skelvan::termdict {

class TermDictionary {
 public:
  // Opens the dictionary of a field's section. Errors (all I/O errors):
  //   under 4 or 16 bytes where a trailer word is read, or a store that the
  //   section cannot hold: "failed to fill whole buffer";
  //   a dictionary type other than 1: kind other, "Unsuported dictionary
  //   type, expected 1, found N";
  //   a version other than 1: kind other, "Unsuported fst version, expected
  //   1, found N";
  //   a transducer that does not open: invalid data, "Fst data is corrupted:
  //   {debug form}";
  //   a damaged store, or a transducer whose key count differs from the
  //   store's term count: invalid data.
  static IoResult<TermDictionary> open(const common::FileSlice& section);

  // The dictionary of no terms, for fields a segment does not index. Built
  // once per process; every lookup misses.
  static TermDictionary empty();

  uint64_t num_terms() const { return store_.num_terms(); }

  // The ordinal of `key`, or nothing when absent. A damaged transducer, or
  // an ordinal beyond the store, is an invalid-data error. Allocates nothing.
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const;
  IoResult<std::optional<uint64_t>> term_ord(std::string_view key) const {
    return term_ord(fst::key_bytes(key));
  }

  // The info of `key`, or nothing when absent; errors as term_ord().
  IoResult<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;
  IoResult<std::optional<TermInfo>> get(std::string_view key) const {
    return get(fst::key_bytes(key));
  }

  // As get(key), through `lookup`, which walks only the bytes after those
  // `key` shares with the last key it was asked. REQUIRES:
  // lookup.reads(fst()) (checked: aborts).
  IoResult<std::optional<TermInfo>> get(std::span<const uint8_t> key,
                                        fst::PrefixSharingLookup& lookup) const;
  // As term_ord(key), through `lookup` as get(key, lookup) walks it.
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key,
                                             fst::PrefixSharingLookup& lookup) const;

  // The info of the term of ordinal `term_ord`.
  // REQUIRES: term_ord < num_terms() (checked: aborts).
  TermInfo term_info_from_ord(uint64_t term_ord) const { return store_.get(term_ord); }

  // Replaces `out` with the bytes of the term of ordinal `term_ord` and
  // answers true; false (out untouched) when the ordinal is not below
  // num_terms(). A damaged transducer is an invalid-data error.
  IoResult<bool> ord_to_term(uint64_t term_ord, std::vector<uint8_t>& out) const;

  // A stream over every term.
  IoResult<TermStreamer<>> stream() const { return range().into_stream(); }
  // A stream to narrow by bounds.
  TermStreamerBuilder<> range() const {
    return TermStreamerBuilder<>(fst::StreamBuilder<>(fst_), store_);
  }
  // A stream of the terms `automaton` accepts, to narrow by bounds.
  template <fst::Automaton A>
  TermStreamerBuilder<A> search(A automaton) const {
    return TermStreamerBuilder<A>(fst::StreamBuilder<A>(fst_, std::move(automaton)), store_);
  }

  // The ordinal of the first term at or above `key`; num_terms() when none
  // is. Ordinals number the terms in key order, so the terms of a key range
  // are the ordinals from the rank of its lower bound up to that of its
  // upper one: a walk over a range needs no stream of its keys. A damaged
  // transducer is an invalid-data error.
  IoResult<uint64_t> rank(std::span<const uint8_t> key) const;
  // The ordinals [first, end) of the terms that start with `prefix`, from
  // one walk down its path: first is rank(prefix), and end, where the walk
  // leaves the subtree of the prefix's last node, the rank of the first
  // term past them all (first again when no term starts with it). Errors
  // as rank(), and invalid data when the range's ends cross.
  IoResult<std::pair<uint64_t, uint64_t>> prefix_range(std::span<const uint8_t> prefix) const;

  const fst::Fst& fst() const { return fst_; }
  // The transducer's LeadingCharacterIndex, for one-edit walks: built at
  // its first use by this dictionary or any copy (concurrent first users
  // wait for it) and kept; null when it cannot be built (a damaged
  // transducer, or more than kMaxLeadingEntries entries).
  const fst::LeadingCharacterIndex* leading_character_index() const;
  static constexpr size_t kMaxLeadingEntries = size_t{1} << 16;
  const TermInfoStore& term_info_store() const { return store_; }

 private:
  TermDictionary(fst::Fst fst, TermInfoStore store)
      : fst_(std::move(fst)),
        store_(std::move(store)),
        leading_(std::make_shared<LazyLeadingIndex>()) {}

  // Opens a section without its dictionary-type word (steps shared with the
  // empty dictionary).
  static IoResult<TermDictionary> open_untyped(const common::FileSlice& section);

  // The leading-character index, made once for every copy.
  struct LazyLeadingIndex {
    std::once_flag once;
    std::optional<fst::LeadingCharacterIndex> index;  // none when it could not be built
  };

  fst::Fst fst_;                               // term bytes -> ordinal
  TermInfoStore store_;                        // ordinal -> TermInfo
  std::shared_ptr<LazyLeadingIndex> leading_;  // shared by copies
};

}  // namespace skelvan::termdict

#endif  // SKELVAN_TERMDICT_TERM_DICTIONARY_H_
