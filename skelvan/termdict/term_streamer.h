// Streams over a term dictionary: the terms between optional bounds that an
// automaton accepts, in increasing byte order, each with its ordinal and
// TermInfo.
//
// Usage:
//   auto stream = dict.range().ge(low).lt(high).into_stream();
//   if (!stream) return stream.error();
//   while (stream->advance()) use(stream->key(), stream->term_ord(), stream->value());
//   if (stream->error()) ...  // the dictionary was damaged
#ifndef SKELVAN_TERMDICT_TERM_STREAMER_H_
#define SKELVAN_TERMDICT_TERM_STREAMER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "skelvan/common/io_error.h"
#include "skelvan/fst/automaton.h"
#include "skelvan/fst/error.h"
#include "skelvan/fst/stream.h"
#include "skelvan/termdict/term_info.h"
#include "skelvan/termdict/term_info_store.h"

namespace skelvan::termdict {

// The error of a damaged transducer: invalid data, "Fst data is corrupted:"
// and the transducer error's debug form.
IoError fst_corrupted_error(const fst::Error& error);
// The error of a transducer output that is no ordinal of the dictionary.
IoError term_ord_out_of_range_error(uint64_t term_ord, uint64_t num_terms);

template <fst::Automaton A = fst::AlwaysMatch>
class TermStreamer {
 public:
  // Moves to the next term; false at the end and on every later call, and
  // when the dictionary turns out damaged (see error()).
  bool advance() {
    if (done_) return false;
    const std::optional<fst::StreamItem> item = stream_->next();
    if (!item) return finish();
    if (item->output >= store_.num_terms()) {
      error_ = term_ord_out_of_range_error(item->output, store_.num_terms());
      return finish();
    }
    key_ = item->key;
    term_ord_ = item->output;
    on_term_ = true;
    return true;
  }

  // The current term's bytes, valid until the next advance(); empty before
  // the first.
  std::span<const uint8_t> key() const { return key_; }
  std::string_view key_text() const {
    return {reinterpret_cast<const char*>(key_.data()), key_.size()};
  }
  // The current term's ordinal (0 before the first advance()).
  uint64_t term_ord() const { return term_ord_; }
  // The current term's info, read from the store on each call (the default
  // info before the first advance()).
  TermInfo value() const { return on_term_ ? store_.get(term_ord_) : TermInfo{}; }

  // Why the stream ended early, or nothing while it is sound.
  const std::optional<IoError>& error() const { return error_; }

  // The term-info store the ordinals index.
  const TermInfoStore& term_info_store() const { return store_; }

  // Gives up the transducer stream beneath (for a union of several).
  std::unique_ptr<fst::Stream<A>> into_fst_stream() && { return std::move(stream_); }

 private:
  template <fst::Automaton>
  friend class TermStreamerBuilder;

  TermStreamer(std::unique_ptr<fst::Stream<A>> stream, TermInfoStore store)
      : stream_(std::move(stream)), store_(std::move(store)) {}

  bool finish() {
    done_ = true;
    if (!error_ && stream_->error()) error_ = fst_corrupted_error(*stream_->error());
    key_ = {};
    on_term_ = false;
    return false;
  }

  std::unique_ptr<fst::Stream<A>> stream_;  // boxed: its key buffer must not move
  TermInfoStore store_;                     // the ordinals' infos
  std::span<const uint8_t> key_;            // into stream_'s key buffer
  uint64_t term_ord_ = 0;
  bool on_term_ = false;  // whether the stream stands on a term
  bool done_ = false;     // no term left
  std::optional<IoError> error_;
};

// Collects the bounds of a stream over a dictionary, each inclusive or
// exclusive, and its automaton.
template <fst::Automaton A = fst::AlwaysMatch>
class TermStreamerBuilder {
 public:
  TermStreamerBuilder(fst::StreamBuilder<A> builder, TermInfoStore store)
      : builder_(std::move(builder)), store_(std::move(store)) {}

  // Terms at least / above / at most / below `key`; each replaces an earlier
  // bound of its side.
  TermStreamerBuilder& ge(std::span<const uint8_t> key) {
    builder_.ge(key);
    return *this;
  }
  TermStreamerBuilder& gt(std::span<const uint8_t> key) {
    builder_.gt(key);
    return *this;
  }
  TermStreamerBuilder& le(std::span<const uint8_t> key) {
    builder_.le(key);
    return *this;
  }
  TermStreamerBuilder& lt(std::span<const uint8_t> key) {
    builder_.lt(key);
    return *this;
  }
  TermStreamerBuilder& ge(std::string_view key) { return ge(fst::key_bytes(key)); }
  TermStreamerBuilder& gt(std::string_view key) { return gt(fst::key_bytes(key)); }
  TermStreamerBuilder& le(std::string_view key) { return le(fst::key_bytes(key)); }
  TermStreamerBuilder& lt(std::string_view key) { return lt(fst::key_bytes(key)); }

  // The stream, before its first term; the builder's contents move into it.
  // A transducer damaged on the way to the lower bound is an error here.
  IoResult<TermStreamer<A>> into_stream() {
    auto stream = std::make_unique<fst::Stream<A>>(builder_.into_stream());
    if (stream->error()) return std::unexpected(fst_corrupted_error(*stream->error()));
    return TermStreamer<A>(std::move(stream), std::move(store_));
  }

 private:
  fst::StreamBuilder<A> builder_;
  TermInfoStore store_;
};

}  // namespace skelvan::termdict

#endif  // SKELVAN_TERMDICT_TERM_STREAMER_H_
