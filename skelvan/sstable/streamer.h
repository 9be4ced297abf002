// Ordered streams over a table: every key between two bounds, with its
// ordinal in the whole table and its value.
//
// A stream reads, in one read when it opens, the bytes of the blocks that can
// hold its range, and decodes them block by block, rebuilding each key in
// place. Keys before the lower bound are skipped (and counted, so ordinals
// stay those of the table); the first key past the upper bound ends it.
//
// A block that fails to decode also ends the stream, keeping the error:
// callers check error() once advance() has returned false, so a damaged
// table is never taken for a short one. So do keys that disagree with the
// footer's count: an ordinal at or past it, or, for a stream that reads to
// the end of the table, keys running out below it ("SSTable corruption").
//
//   auto stream = dictionary.range().ge("b").lt("d").into_stream();
//   if (!stream) return std::unexpected(stream.error());
//   while (stream->advance()) use(stream->key(), stream->term_ord());
//   if (stream->error()) return std::unexpected(*stream->error());
//
// Streams and builders belong to one thread. (This is the table's own stream;
// it is unrelated to the transducer's stream interface.)
#ifndef SKELVAN_SSTABLE_STREAMER_H_
#define SKELVAN_SSTABLE_STREAMER_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/fst/stream.h"
#include "skelvan/sstable/delta_reader.h"

namespace skelvan::sstable {

// One side of a key range: unbounded, an included key or an excluded key.
using Bound = fst::Bound;

template <class SSTable>
class Dictionary;

template <class SSTable>
class Streamer {
 public:
  using Value = typename SSTable::Value;
  using Reader = DeltaReader<typename SSTable::ValueReader>;

  // A stream over `reader`, whose first key has ordinal `ordinal_before` + 1
  // (0 when `ordinal_before` is empty), in a table of `num_terms` keys;
  // `reads_to_end` when the reader's bytes run to the end of the table.
  // Prefer StreamerBuilder.
  Streamer(Reader reader, std::optional<uint64_t> ordinal_before, Bound lower, Bound upper,
           uint64_t num_terms, bool reads_to_end)
      : reader_(std::move(reader)),
        term_ord_(ordinal_before),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        num_terms_(num_terms),
        reads_to_end_(reads_to_end) {}

  // Moves to the next key within the bounds: true when there is one; false
  // at the end of the range, of the table, or on an error (see error()).
  // Once false, always false.
  bool advance() {
    if (done_) return false;
    for (;;) {
      const IoResult<bool> more = reader_.advance();
      if (!more || !*more) {
        if (!more) {
          error_ = more.error();
        } else if (reads_to_end_ && keys_through_current() != num_terms_) {
          error_ = corruption_error();
        }
        done_ = true;
        return false;
      }
      term_ord_ = term_ord_ ? *term_ord_ + 1 : 0;
      if (*term_ord_ >= num_terms_) {
        error_ = corruption_error();
        done_ = true;
        return false;
      }
      key_len_ = reader_.rebuild_key(key_buffer_);
      if (lower_.kind != Bound::Kind::kUnbounded) {
        if (before_lower_bound()) continue;
        lower_ = Bound::unbounded();  // keys only grow: no need to compare again
      }
      if (upper_.exceeded_by(key())) {
        done_ = true;
        return false;
      }
      return true;
    }
  }

  // The current key; valid until the next advance().
  std::span<const uint8_t> key() const { return {key_buffer_.data(), key_len_}; }
  // The current key's ordinal in the table; 0 before the first key.
  uint64_t term_ord() const { return term_ord_.value_or(0); }
  // The current key's value.
  const Value& value() const { return reader_.value(); }
  // Why the stream ended early, or nothing.
  const std::optional<IoError>& error() const { return error_; }

 private:
  // The number of keys of the table up to the current one.
  uint64_t keys_through_current() const { return term_ord_ ? *term_ord_ + 1 : 0; }

  bool before_lower_bound() const {
    const std::span<const uint8_t> k = key();
    const auto order = std::lexicographical_compare_three_way(k.begin(), k.end(),
                                                              lower_.key.begin(), lower_.key.end());
    return lower_.kind == Bound::Kind::kIncluded ? order < 0 : order <= 0;
  }

  Reader reader_;
  std::vector<uint8_t> key_buffer_;  // the current key in its first key_len_ bytes
  size_t key_len_ = 0;
  std::optional<uint64_t> term_ord_;  // the current key's ordinal; empty before the first
  Bound lower_;                       // cleared once a key has passed it
  Bound upper_;
  uint64_t num_terms_;            // keys of the table, as its footer counts them
  bool reads_to_end_;             // the reader's bytes end where the table's do
  bool done_ = false;             // the stream has ended
  std::optional<IoError> error_;  // why it ended, when it failed
};

// Collects the bounds of a stream over a dictionary, which it borrows: the
// dictionary must outlive the builder (not the stream).
template <class SSTable>
class StreamerBuilder {
 public:
  explicit StreamerBuilder(const Dictionary<SSTable>& dictionary) : dictionary_(&dictionary) {}

  // Keys at least `key` (included); replaces an earlier lower bound.
  StreamerBuilder& ge(std::span<const uint8_t> key) { return set(lower_, Bound::included(key)); }
  // Keys above `key` (excluded).
  StreamerBuilder& gt(std::span<const uint8_t> key) { return set(lower_, Bound::excluded(key)); }
  // Keys at most `key` (included); replaces an earlier upper bound.
  StreamerBuilder& le(std::span<const uint8_t> key) { return set(upper_, Bound::included(key)); }
  // Keys below `key` (excluded).
  StreamerBuilder& lt(std::span<const uint8_t> key) { return set(upper_, Bound::excluded(key)); }
  StreamerBuilder& ge(std::string_view key) { return ge(fst::key_bytes(key)); }
  StreamerBuilder& gt(std::string_view key) { return gt(fst::key_bytes(key)); }
  StreamerBuilder& le(std::string_view key) { return le(fst::key_bytes(key)); }
  StreamerBuilder& lt(std::string_view key) { return lt(fst::key_bytes(key)); }

  // The stream; reads the bytes of the blocks the range needs, or fails with
  // the read's error or the corruption error of a damaged index.
  IoResult<Streamer<SSTable>> into_stream() const {
    auto range = dictionary_->key_range_bytes(lower_, upper_);
    if (!range) return std::unexpected(range.error());
    // The stream starts at the lower bound's block: counting from that
    // block's first ordinal gives every key its ordinal in the table.
    std::optional<uint64_t> ordinal_before;
    if (range->first_block && range->first_block->first_ordinal > 0) {
      ordinal_before = range->first_block->first_ordinal - 1;
    }
    return Streamer<SSTable>(
        typename Streamer<SSTable>::Reader(std::move(range->bytes), dictionary_->contexts()),
        ordinal_before, lower_, upper_, dictionary_->num_terms(), range->reads_to_end);
  }

 private:
  StreamerBuilder& set(Bound& side, Bound bound) {
    side = std::move(bound);
    return *this;
  }

  const Dictionary<SSTable>* dictionary_;  // borrowed
  Bound lower_;
  Bound upper_;
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_STREAMER_H_
