#include "skelvan/postings/postings_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "skelvan/common/log.h"
#include "skelvan/common/short_copy.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/postings/token_ring.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/stacker/key_hash.h"
#include "skelvan/stacker/shared_arena_hash_map.h"

namespace skelvan::postings {
namespace {

constexpr std::string_view kLogTarget = "skelvan::postings::postings_writer";

static_assert(tokenizer::TokenBlock::kMaxInlineText == TermPairCache::kMaxTextLen,
              "a token's inline form is its pair cache key");

// Positions of one field of one document stay at or below this, so that
// position + 1 (what the position recorder stores) is never 0 and the next
// free position still fits in 32 bits.
constexpr uint64_t kMaxPosition = std::numeric_limits<uint32_t>::max() - 1;

[[gnu::cold]] void warn_token_too_long(size_t len, size_t limit) {
  common::log(common::LogLevel::kWarn, kLogTarget,
              fmt::format("A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for "
                          "MAX_TOKEN_LEN in the documentation for more information.",
                          len, limit));
}

[[gnu::cold]] void warn_position_too_large(uint64_t base, uint64_t position,
                                           uint64_t position_length) {
  common::log(common::LogLevel::kWarn, kLogTarget,
              fmt::format("A token at position {} (length {}) after position {} was dropped: "
                          "positions within one field of a document end at {}.",
                          position, position_length, base, kMaxPosition));
}

// A copy of the value of type V whose bytes lie at `bytes` (in an arena, at
// any alignment).
template <class V>
V value_at(const uint8_t* bytes) {
  V value;
  std::memcpy(&value, bytes, sizeof(V));
  return value;
}

// Where the next byte of the list of the recorder R stored at `recorder`
// goes, read alone: a copy of the whole recorder went through the stack and
// was read back from there, for every token of the loops that ask for a
// list's end ahead.
template <class R>
[[gnu::always_inline]] inline stacker::Addr list_tail_at(const uint8_t* recorder) {
  return stacker::ExpUnrolledLinkedList::stored_tail(recorder + offsetof(R, list));
}

// Where the tokens of one text value of a field go: the checks that drop a
// token, the positions the others take, and their count.
class TokenPlacer {
 public:
  // For the value after those `position` has counted, with keys that start
  // with `term`'s bytes.
  TokenPlacer(const schema::Term& term, const document::IndexingPosition& position)
      // The whole key must fit the term index's 16-bit length.
      : max_token_len_(std::min(kMaxTokenLen, stacker::kMaxKeyLen - term.serialized_term().size())),
        base_(position.end_position),
        end_(base_) {}

  // The position of a token of `text_len` bytes at `position` of the value,
  // covering `length` positions; none, with a warning, for a token dropped.
  [[gnu::always_inline]] std::optional<uint32_t> place(size_t text_len, uint64_t position,
                                                       uint64_t length) {
    if (text_len > max_token_len_) [[unlikely]] {
      warn_token_too_long(text_len, max_token_len_);
      return std::nullopt;
    }
    return place_kept(position, length);
  }

  // place() for a token whose length is known to be kept: one whose text
  // this field kept before.
  [[gnu::always_inline]] std::optional<uint32_t> place_kept(uint64_t position, uint64_t length) {
    // Either term with a bit above the low 32 is past the last position,
    // and below 2^32 each the sum cannot wrap: one test of both terms' high
    // halves bounds them before the sum, where a test of each against the
    // last position took four instructions more for every token. A term
    // of 2^32 - 1 passes the first test and fails the sum's.
    static_assert(kMaxPosition < (uint64_t{1} << 32));
    const bool past_last =
        ((position | length) >> 32) != 0 || base_ + position + length > kMaxPosition;
    if (past_last) [[unlikely]] {
      warn_position_too_large(base_, position, length);
      return std::nullopt;
    }
    const uint64_t start = base_ + position;
    end_ = std::max(end_, start + length);
    ++num_tokens_;
    return static_cast<uint32_t>(start);
  }

  // Whether a token at the same position goes to the same place here as
  // in `other`: both values start at the same position.
  bool places_as(const TokenPlacer& other) const { return base_ == other.base_; }

  // Counts the tokens `shared` placed as placed here too. REQUIRES:
  // shared.places_as(*this).
  void take_tokens_of(const TokenPlacer& shared) {
    end_ = std::max(end_, shared.end_);
    num_tokens_ += shared.num_tokens_;
  }

  // Counts the tokens placed into `position` and moves it one empty
  // position past the value's last, before the field's next value.
  void finish(document::IndexingPosition& position) const {
    position.end_position = static_cast<uint32_t>(std::min(end_ + 1, kMaxPosition + 1));
    position.num_tokens += num_tokens_;
  }

 private:
  size_t max_token_len_;     // longer tokens are dropped
  uint64_t base_;            // the value's first position
  uint64_t end_;             // one past the last position taken
  uint32_t num_tokens_ = 0;  // tokens placed
};

// The tokens index_text goes through, one at a time, from a stream...
class StreamTokens {
 public:
  explicit StreamTokens(tokenizer::TokenStream& stream) : stream_(stream) {}
  bool next() {
    if (!stream_.advance()) return false;
    token_ = &stream_.token();
    return true;
  }
  std::string_view text() const { return token_->text; }
  uint64_t position() const { return token_->position; }
  uint64_t position_length() const { return token_->position_length; }

 private:
  tokenizer::TokenStream& stream_;
  const tokenizer::Token* token_ = nullptr;  // the current token
};

// ...or read in place from a recording, with no call through the stream's
// interface and no copy of the text per token.
class RecordedTokens {
 public:
  explicit RecordedTokens(const tokenizer::TokenRecording& tokens) : tokens_(tokens) {}
  bool next() { return ++next_ <= tokens_.size(); }
  std::string_view text() const { return tokens_.text(next_ - 1); }
  uint64_t position() const { return tokens_.position(next_ - 1); }
  uint64_t position_length() const { return tokens_.position_length(next_ - 1); }

 private:
  const tokenizer::TokenRecording& tokens_;
  size_t next_ = 0;  // one past the current token
};

// The tokens of one text value on their way into the term index. Every
// token touches three places at random in memory (its bucket, its entry with
// the recorder, the end of the recorder's byte list), so tokens wait here a
// little, and each place is asked for some tokens before it is needed: by the
// time a token is recorded, its memory has arrived. Order is kept, so the
// postings are exactly those of recording one token at a time.
class TokenPipeline {
 public:
  // Keys longer than this go around the queue (after it is drained).
  static constexpr size_t kMaxQueuedKey = 56;

  struct Pending {
    uint32_t hash;
    uint32_t position;
    uint32_t key_len;
    // Where the term's recorder is, once a lookup ahead found the term
    // (entries never move); kNullAddr while unknown or for a new term, which
    // an earlier token of the queue may still create.
    stacker::Addr value_addr;
    uint8_t key[kMaxQueuedKey];

    std::span<const uint8_t> key_bytes() const { return {key, key_len}; }
  };

  // Tokens in flight, and how many tokens after its arrival each token's
  // entry and byte list are asked for.
  static constexpr size_t kDepth = 16;
  static constexpr size_t kEntryLag = 8;
  static constexpr size_t kListLag = 12;

  // Which slots hold the tokens in flight: the token loop's, in a local
  // (TokenRing says why), handed to every push and pop.
  using Cursor = TokenRing<Pending, kDepth>::Cursor;

  // A queue for tokens whose keys all start with `prefix` (the term's
  // header and path). REQUIRES: prefix.size() <= kMaxQueuedKey.
  explicit TokenPipeline(std::span<const uint8_t> prefix) : prefix_len_(prefix.size()) {
    if (!prefix.empty()) std::memcpy(prefix_, prefix.data(), prefix.size());
  }

  // Whether a token of `text_len` bytes fits a slot after the prefix.
  bool fits(size_t text_len) const { return prefix_len_ + text_len <= kMaxQueuedKey; }

  // Queues the token whose key is the prefix followed by `text`, hinting its
  // bucket and its predecessors' later places; returns the token that leaves
  // the queue to be recorded now, if any. The key is put together in its
  // slot, so no term buffer is grown and copied per token; a slot keeps the
  // prefix from its first use on, so only the text is copied.
  // REQUIRES: fits(text.size()).
  // Inlined into the token loop, which saves and restores no registers per
  // token around it.
  template <class R>
  [[gnu::always_inline]] const Pending* push(Cursor& cursor, std::string_view text,
                                             uint32_t position, const IndexingContext& context) {
    Pending& slot = ring_.back(cursor);
    if (slots_primed_ < kDepth) {
      std::memcpy(slot.key, prefix_, prefix_len_);
      ++slots_primed_;
    }
    copy_short(slot.key + prefix_len_, text);
    slot.key_len = static_cast<uint32_t>(prefix_len_ + text.size());
    slot.position = position;
    slot.value_addr = stacker::kNullAddr;
    ring_.push_back(cursor);
    // The key just put together is hashed at the next push: hashing reads
    // it back in 4-byte pieces, each of which straddles the stores that
    // wrote it, and such a read waits until those stores reach the cache.
    // A push later they have.
    if (cursor.size() > 1) {
      Pending& previous = ring_.at_lag(cursor, 1);
      previous.hash = hash_of(previous);
      context.term_index.prefetch_bucket(previous.hash);
    }
    if (cursor.size() > kEntryLag) {
      context.term_index.prefetch_entry(ring_.at_lag(cursor, kEntryLag).hash);
    }
    if (cursor.size() > kListLag) {
      Pending& p = ring_.at_lag(cursor, kListLag);
      if (const auto value = context.term_index.find_value(p.key_bytes(), p.hash)) {
        p.value_addr = *value;
        context.postings_arena.prefetch_given(
            context.term_index.template read<R>(*value).list.tail());
      }
    }
    if (!cursor.full()) return nullptr;
    return pop(cursor);
  }

  // The oldest queued token, removed from the queue; nullptr when empty.
  [[gnu::always_inline]] const Pending* pop(Cursor& cursor) {
    // The newest token is not hashed before the next push.
    if (cursor.size() == 1) {
      Pending& last = ring_.at_lag(cursor, 0);
      last.hash = hash_of(last);
    }
    return ring_.pop_front(cursor);  // valid until the next push
  }

 private:
  // Copies `text` (at most kMaxQueuedKey bytes) to `out` without a library
  // call: texts are mostly a few bytes, and a call per token costs more
  // than the copy. Short texts move as two overlapping words.
  static void copy_short(uint8_t* out, std::string_view text) {
    const char* in = text.data();
    const size_t n = text.size();
    if (n > 16) {
      std::memcpy(out, in, n);
    } else if (n >= 8) {
      common::copy_head_and_tail<uint64_t>(out, in, n);
    } else if (n >= 4) {
      common::copy_head_and_tail<uint32_t>(out, in, n);
    } else if (n > 0) {
      // 1 to 3 bytes: the first, the middle and the last (some the same).
      out[0] = static_cast<uint8_t>(in[0]);
      out[n / 2] = static_cast<uint8_t>(in[n / 2]);
      out[n - 1] = static_cast<uint8_t>(in[n - 1]);
    }
  }

  // SharedArenaHashMap::hash_of the token's key (never cut: a queued key
  // is short).
  static uint32_t hash_of(const Pending& token) { return stacker::key_hash(token.key_bytes()); }

  TokenRing<Pending, kDepth> ring_;
  size_t slots_primed_ = 0;        // slots that hold the prefix (they are used in order at first)
  uint8_t prefix_[kMaxQueuedKey];  // what every key starts with
  size_t prefix_len_;
};

// The tokens of one text on their way into two fields at once
// (index_text_and_twin). A token found in the pair cache touches four
// places at random in memory: both terms' recorders and the ends of both
// byte lists; one not found, both terms' buckets of the term index and
// their entries. As in TokenPipeline, tokens wait here a little and each
// place is asked for some tokens before it is needed; they leave in order,
// so the postings are exactly those of recording one token at a time.
class TwinPipeline {
 public:
  // Where a token is dropped from a field, its start there.
  static constexpr uint32_t kDropped = ~uint32_t{0};
  // First-field texts longer than this go around the queue (after it is
  // drained).
  static constexpr size_t kMaxQueuedText = 32;
  // Term prefixes (a text field's header) longer than this leave the
  // buckets of tokens not found unasked for.
  static constexpr size_t kMaxPrefix = 8;

  // A slot's 256 bytes make its place in the ring a shift of its index (200
  // bytes took three instructions, and every token finds three slots). It
  // is aligned no further than the stack is: a slot aligned to its cache
  // line made the token loop realign its frame, which took the frame
  // pointer's register from a loop that already keeps more live values
  // than there are registers, and values it kept in registers went to the
  // stack and back for every token.
  struct alignas(16) Pending {
    // Where the token goes in either field, or kDropped (a position never
    // reaches it).
    uint32_t start;
    uint32_t twin_start;
    bool found;  // whether the cache held the token's recorders
    // When not found: whether `key` is its second-field text's (short
    // enough, kept in both fields), and whether `hash` and `twin_hash` are
    // its terms' (keyed).
    bool keyed;
    bool hashed;
    TermPairCache::Key key;
    // When found: where both recorders' bytes lie in the term arena, found
    // once on arrival for the three times each is touched.
    uint8_t* recorder;
    uint8_t* twin_recorder;
    uint32_t hash;       // the term index's hash of its first-field term
    uint32_t twin_hash;  // and of its second-field term
    // Either field's text, when not found.
    uint32_t text_len;
    uint32_t twin_text_len;
    char text[kMaxQueuedText];
    char twin_text[kMaxQueuedText];
    // When hashed: both terms' keys, each field's prefix then its text,
    // which the lookups take as they are (no term buffer is put together
    // again).
    uint32_t term_len;
    uint32_t twin_term_len;
    uint8_t term[kMaxPrefix + kMaxQueuedText];
    uint8_t twin_term[kMaxPrefix + TermPairCache::kMaxTextLen];
    uint8_t padding[57];  // to 256 bytes

    std::string_view first_text() const { return {text, text_len}; }
    std::string_view second_text() const { return {twin_text, twin_text_len}; }
    std::span<const uint8_t> first_key() const { return {term, term_len}; }
    std::span<const uint8_t> second_key() const { return {twin_term, twin_term_len}; }
  };
  static_assert(sizeof(Pending) == 256);

  // Tokens in flight, and how many tokens after its arrival a token found
  // in the cache has its byte lists' ends asked for (its recorders were
  // asked for on arrival).
  static constexpr size_t kDepth = 8;
  static constexpr size_t kListLag = 4;

  // Which slots hold the tokens in flight: the token loop's, in a local
  // (TokenRing says why), handed to every push and pop.
  using Cursor = TokenRing<Pending, kDepth>::Cursor;

  // For tokens whose terms start with `prefix` in the first field and
  // `twin_prefix` in the second.
  TwinPipeline(std::span<const uint8_t> prefix, std::span<const uint8_t> twin_prefix)
      : prefix_len_(prefix.size()),
        twin_prefix_len_(twin_prefix.size()),
        hashes_(prefix.size() <= kMaxPrefix && twin_prefix.size() <= kMaxPrefix) {
    if (!hashes_) return;
    // Each slot keeps both prefixes, so only the texts are copied per token.
    for (Pending& slot : ring_.slots()) {
      std::memcpy(slot.term, prefix.data(), prefix.size());
      std::memcpy(slot.twin_term, twin_prefix.data(), twin_prefix.size());
    }
  }

  // Whether a token not found in the cache, whose texts have `text_len`
  // and `twin_text_len` bytes, is queued.
  static bool fits(size_t text_len, size_t twin_text_len) {
    return text_len <= kMaxQueuedText && twin_text_len <= kMaxQueuedText;
  }

  // Queues a token whose recorders the cache gave as `seen`, going to
  // `start` and `twin_start`, and asks for what recording it and the tokens
  // before it will touch; returns the token that leaves the queue to be
  // recorded now, if any. Recorders found stay good even if a later text
  // takes the slot (entries never move). Inlined into the token loop.
  template <class R, class R2>
  [[gnu::always_inline]] const Pending* push_found(Cursor& cursor,
                                                   const TermPairCache::Recorders& seen,
                                                   uint32_t start, uint32_t twin_start,
                                                   IndexingContext& context) {
    Pending& slot = ring_.back(cursor);
    slot.start = start;
    slot.twin_start = twin_start;
    slot.found = true;
    slot.recorder = context.term_index.template value_data<R>(seen.first);
    slot.twin_recorder = context.term_index.template value_data<R2>(seen.second);
    stacker::MemoryArena::prefetch_data(slot.recorder);
    stacker::MemoryArena::prefetch_data(slot.twin_recorder);
    return arrive<R, R2>(cursor, context);
  }

  // The same for a token the cache did not give, whose texts are `text`
  // and `twin_text` (REQUIRES: fits), with its cache key if both fields
  // keep it: it takes the full lookups when it leaves.
  template <class R, class R2>
  [[gnu::always_inline]] const Pending* push_not_found(Cursor& cursor, std::string_view text,
                                                       std::string_view twin_text, uint32_t start,
                                                       uint32_t twin_start,
                                                       std::optional<TermPairCache::Key> key,
                                                       IndexingContext& context) {
    Pending& slot = ring_.back(cursor);
    slot.start = start;
    slot.twin_start = twin_start;
    slot.found = false;
    slot.hashed = false;
    // What only the full lookups read.
    slot.keyed = key.has_value();
    if (key) slot.key = *key;
    slot.text_len = static_cast<uint32_t>(text.size());
    std::memcpy(slot.text, text.data(), text.size());
    slot.twin_text_len = static_cast<uint32_t>(twin_text.size());
    std::memcpy(slot.twin_text, twin_text.data(), twin_text.size());
    if (slot.keyed && hashes_) hash_terms(slot, text, twin_text, context);
    return arrive<R, R2>(cursor, context);
  }

  // The oldest queued token, removed from the queue; nullptr when empty.
  // Valid until the next push.
  [[gnu::always_inline]] const Pending* pop(Cursor& cursor) { return ring_.pop_front(cursor); }

 private:
  // Counts in the token just written into the ring's back slot, asks for
  // the places the token kListLag before it will touch, and hands out the
  // oldest token when the ring is full.
  template <class R, class R2>
  [[gnu::always_inline]] const Pending* arrive(Cursor& cursor, IndexingContext& context) {
    ring_.push_back(cursor);
    if (cursor.size() > kListLag) {
      const Pending& p = ring_.at_lag(cursor, kListLag);
      if (p.found) {
        context.postings_arena.prefetch_given(list_tail_at<R>(p.recorder));
        context.postings_arena.prefetch_given(list_tail_at<R2>(p.twin_recorder));
      } else if (p.hashed) {
        context.term_index.prefetch_entry(p.hash);
        context.term_index.prefetch_entry(p.twin_hash);
      }
    }
    if (!cursor.full()) return nullptr;
    return pop(cursor);
  }

  // Hashes both terms of a token not found (the first field's text `text`,
  // the second's `twin_text`, at most kMaxTextLen bytes) and asks for their
  // buckets; out of line, as few tokens take it.
  [[gnu::noinline]] void hash_terms(Pending& slot, std::string_view text,
                                    std::string_view twin_text, const IndexingContext& context) {
    std::memcpy(slot.term + prefix_len_, text.data(), text.size());
    std::memcpy(slot.twin_term + twin_prefix_len_, twin_text.data(), twin_text.size());
    slot.term_len = static_cast<uint32_t>(prefix_len_ + text.size());
    slot.twin_term_len = static_cast<uint32_t>(twin_prefix_len_ + twin_text.size());
    slot.hash = stacker::key_hash(slot.first_key());
    slot.twin_hash = stacker::key_hash(slot.second_key());
    slot.hashed = true;
    context.term_index.prefetch_bucket(slot.hash);
    context.term_index.prefetch_bucket(slot.twin_hash);
  }

  size_t prefix_len_;
  size_t twin_prefix_len_;
  bool hashes_;  // whether both prefixes fit the slots' key room
  TokenRing<Pending, kDepth> ring_;
};

// The tokens of one text of a field indexed alone through a ShortTokenCache
// (index_blocks). A token found in the cache touches two places at random in
// memory: its recorder and the end of its byte list; one not found, its
// bucket of the term index and its entry. As in TokenPipeline, tokens wait
// here a little and each place is asked for some tokens before it is needed;
// they leave in order, so the postings are exactly those of recording one
// token at a time.
class CachedPipeline {
 public:
  // Texts longer than this go around the queue (after it is drained).
  static constexpr size_t kMaxQueuedText = 32;
  // Term prefixes (a text field's header) longer than this leave the
  // buckets of tokens not found unasked for.
  static constexpr size_t kMaxPrefix = 8;

  // A slot's 128 bytes make its place in the ring a shift of its index,
  // aligned no further than the stack is, as TwinPipeline's.
  struct alignas(16) Pending {
    uint32_t start;  // the token's position in the field
    bool found;      // whether the cache held the token's recorder
    // When not found: whether `key` is its text's (short enough for the
    // cache), and whether `hash` is its term's.
    bool keyed;
    bool hashed;
    uint64_t key;
    uint8_t* recorder;  // when found: where the recorder's bytes lie in the term arena
    uint32_t hash;      // the term index's hash of its term
    uint32_t text_len;  // its text, when not found
    char text[kMaxQueuedText];
    // When hashed: its term's key, the prefix then the text, which the
    // lookup takes as it is (no term buffer is put together again).
    uint32_t term_len;
    uint8_t term[kMaxPrefix + kMaxQueuedText];
    uint8_t padding[20];  // to 128 bytes

    std::string_view text_view() const { return {text, text_len}; }
    std::span<const uint8_t> term_key() const { return {term, term_len}; }
  };
  static_assert(sizeof(Pending) == 128);

  // Tokens in flight, and how many tokens after its arrival a token has its
  // byte list's end (found) or its entry (not found) asked for.
  static constexpr size_t kDepth = 8;
  static constexpr size_t kListLag = 4;

  // Which slots hold the tokens in flight: the token loop's, in a local
  // (TokenRing says why), handed to every push and pop.
  using Cursor = TokenRing<Pending, kDepth>::Cursor;

  // For tokens whose terms start with `prefix`.
  explicit CachedPipeline(std::span<const uint8_t> prefix)
      : prefix_len_(prefix.size()), hashes_(prefix.size() <= kMaxPrefix) {
    if (!hashes_) return;
    // Each slot keeps the prefix, so only a text is copied per token.
    for (Pending& slot : ring_.slots()) std::memcpy(slot.term, prefix.data(), prefix.size());
  }

  // Whether a token not found in the cache, whose text has `text_len`
  // bytes, is queued.
  static bool fits(size_t text_len) { return text_len <= kMaxQueuedText; }

  // Queues a token: one whose recorder the cache gave at `recorder`, or,
  // when it is null, one not found whose text is `text` (REQUIRES: fits),
  // with its cache key if it has one; and asks for what recording it and
  // the tokens before it will touch. Returns the token that leaves the
  // queue to be recorded now, if any. Inlined into the token loop.
  template <class R>
  [[gnu::always_inline]] const Pending* push(Cursor& cursor, uint8_t* recorder,
                                             std::string_view text, uint32_t start,
                                             std::optional<uint64_t> key,
                                             IndexingContext& context) {
    Pending& slot = ring_.back(cursor);
    slot.start = start;
    slot.found = recorder != nullptr;
    slot.hashed = false;
    if (recorder != nullptr) {
      slot.recorder = recorder;
      stacker::MemoryArena::prefetch_data(recorder);
    } else {
      slot.keyed = key.has_value();
      if (key) slot.key = *key;
      slot.text_len = static_cast<uint32_t>(text.size());
      std::memcpy(slot.text, text.data(), text.size());
      if (hashes_) hash_term(slot, text, context);
    }
    ring_.push_back(cursor);
    if (cursor.size() > kListLag) {
      const Pending& p = ring_.at_lag(cursor, kListLag);
      if (p.found) {
        context.postings_arena.prefetch_given(list_tail_at<R>(p.recorder));
      } else if (p.hashed) {
        context.term_index.prefetch_entry(p.hash);
      }
    }
    if (!cursor.full()) return nullptr;
    return pop(cursor);
  }

  // The oldest queued token, removed from the queue; nullptr when empty.
  // Valid until the next push.
  [[gnu::always_inline]] const Pending* pop(Cursor& cursor) { return ring_.pop_front(cursor); }

 private:
  // Puts together and hashes the term of a token not found and asks for
  // its bucket.
  void hash_term(Pending& slot, std::string_view text, const IndexingContext& context) {
    std::memcpy(slot.term + prefix_len_, text.data(), text.size());
    slot.term_len = static_cast<uint32_t>(prefix_len_ + text.size());
    slot.hash = stacker::key_hash(slot.term_key());
    slot.hashed = true;
    context.term_index.prefetch_bucket(slot.hash);
  }

  size_t prefix_len_;
  bool hashes_;  // whether the prefix fits the slots' key room
  TokenRing<Pending, kDepth> ring_;
};

// Asks for what serializing a field's terms will read, some terms ahead.
// Terms are serialized in key order, so their keys and recorders sit at
// random places of the term arena, and their byte lists at random places of
// the postings arena, block after block (8, 16, 32, ... bytes), each block
// found through the link at the end of the one before: read when the term is
// written, every block of a short list was a wait on memory. So the terms
// ahead are asked for in stages, each a step further along a term's chain
// than it was two terms before: its key and recorder, then the head of its
// list, then each next block once the link to it has arrived. By the time a
// term is written, the first blocks of its list are in the cache; blocks
// beyond them are long enough to hide the wait for the next one.
template <class R>
class TermPrefetcher {
 public:
  TermPrefetcher(std::span<const TermEntry> terms, const IndexingContext& context)
      : terms_(terms), context_(context) {
    // The first terms' stages, as if the loop had run before them.
    for (size_t j = 0; j < kRecorderAhead && j < terms.size(); ++j) prefetch_entry(j);
  }

  // Moves the stages on for the writing of term i; called with i = 0, 1, ...
  void advance(size_t i) {
    if (i + kRecorderAhead < terms_.size()) prefetch_entry(i + kRecorderAhead);
    if (i + kHeadAhead < terms_.size()) {
      const R recorder = context_.term_index.read<R>(terms_[i + kHeadAhead].recorder_addr);
      const stacker::Addr head = recorder.list.head();
      context_.postings_arena.prefetch(head);
      // The head block's data and link, which may cross into the next line.
      context_.postings_arena.prefetch(head + stacker::ExpUnrolledLinkedList::block_size(3) + 3);
      walkers_[(i + kHeadAhead) % kRing].emplace(recorder.list, context_.postings_arena);
    }
    for (size_t stage = 1; stage <= kBlockStages; ++stage) {
      const size_t j = i + kHeadAhead - kStageStep * stage;
      if (j >= terms_.size()) continue;
      auto& walker = walkers_[j % kRing];
      // Reads the link of a block asked for a stage earlier, and asks for
      // the block it names.
      if (walker && !walker->done()) walker->next();
    }
  }

 private:
  static constexpr size_t kRecorderAhead = 16;
  static constexpr size_t kHeadAhead = 12;
  static constexpr size_t kStageStep = 2;
  static constexpr size_t kBlockStages = kHeadAhead / kStageStep - 1;  // the last at i + 2
  static constexpr size_t kRing = 16;
  static_assert(kRing > kHeadAhead);

  void prefetch_entry(size_t j) const {
    __builtin_prefetch(terms_[j].bytes_data);
    context_.term_index.prefetch_value(terms_[j].recorder_addr);
  }

  std::span<const TermEntry> terms_;
  const IndexingContext& context_;
  // The list walks of the terms between i + 2 and i + kHeadAhead, by term % kRing.
  std::optional<stacker::ExpUnrolledLinkedList::BlockReader> walkers_[kRing];
};

// Records the occurrences of one field's terms with recorder R.
template <class R>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  void subscribe(uint32_t doc, uint32_t position, const schema::Term& term,
                 IndexingContext& context) override {
    record(doc, position, term.serialized_term(), context);
  }

  void index_text(uint32_t doc, tokenizer::TokenStream& stream, schema::Term& term,
                  IndexingContext& context, document::IndexingPosition& position) override {
    StreamTokens tokens(stream);
    index_tokens(doc, tokens, term, context, position);
  }

  void index_recorded(uint32_t doc, const tokenizer::TokenRecording& recording, schema::Term& term,
                      IndexingContext& context, document::IndexingPosition& position) override {
    RecordedTokens tokens(recording);
    index_tokens(doc, tokens, term, context, position);
  }

  bool index_text_and_twin(uint32_t doc, tokenizer::StemOnRequestStream& stream, schema::Term& term,
                           IndexingContext& context, document::IndexingPosition& position,
                           const TwinField& twin) override {
    // The second writer's recorder, found once a value: every token records
    // into both fields with both recorders' code inline.
    if (auto* other =
            dynamic_cast<SpecializedPostingsWriter<TfAndPositionRecorder>*>(&twin.writer)) {
      index_twinned(doc, stream, term, context, position, twin, *other);
      return true;
    }
    if (auto* other =
            dynamic_cast<SpecializedPostingsWriter<TermFrequencyRecorder>*>(&twin.writer)) {
      index_twinned(doc, stream, term, context, position, twin, *other);
      return true;
    }
    if (auto* other = dynamic_cast<SpecializedPostingsWriter<DocIdRecorder>*>(&twin.writer)) {
      index_twinned(doc, stream, term, context, position, twin, *other);
      return true;
    }
    return false;
  }

  bool index_blocks(uint32_t doc, tokenizer::TokenBlockStream& stream, tokenizer::TokenBlock& block,
                    schema::Term& term, IndexingContext& context,
                    document::IndexingPosition& position, ShortTokenCache& cache) override;

  IoResult<void> serialize(std::span<const TermEntry> terms,
                           std::span<const std::string_view> /*ordered_paths*/, OldToNew old_to_new,
                           const IndexingContext& context, FieldSerializer& out,
                           BufferLender& buffers) const override {
    TermPrefetcher<R> prefetcher(terms, context);
    for (size_t i = 0; i < terms.size(); ++i) {
      prefetcher.advance(i);
      const TermEntry& entry = terms[i];
      if (auto done =
              serialize_term(entry.bytes(), entry.recorder_addr, old_to_new, context, out, buffers);
          !done) {
        return done;
      }
    }
    return {};
  }

  uint64_t total_num_tokens() const override { return total_num_tokens_; }

  // One term: its key bytes, then its recorder's documents.
  static IoResult<void> serialize_term(std::span<const uint8_t> key, stacker::Addr recorder_addr,
                                       OldToNew old_to_new, const IndexingContext& context,
                                       FieldSerializer& out, BufferLender& buffers) {
    if (auto started = out.new_term(key, R::kHasTermFreqs); !started) return started;
    const R recorder = context.term_index.read<R>(recorder_addr);
    recorder.serialize(context.postings_arena, old_to_new, out, buffers);
    return out.close_term();
  }

  // The one hash lookup of an occurrence; returns the term's recorder's
  // address.
  stacker::Addr record(uint32_t doc, uint32_t position, std::span<const uint8_t> key,
                       IndexingContext& context) {
    return record_hashed(doc, position, key, stacker::SharedArenaHashMap::hash_of(key), context);
  }

  stacker::Addr record_hashed(uint32_t doc, uint32_t position, std::span<const uint8_t> key,
                              uint32_t hash, IndexingContext& context) {
    ++total_num_tokens_;
    return context.term_index.mutate_or_create_hashed<R>(
        key, hash, occurrence(doc, position, context.postings_arena));
  }

  // An occurrence of the token `text` of a text value, whose key is `term`'s
  // first `end_of_path` value bytes followed by `text`; leaves the key in
  // `term`. Returns the term's recorder's address.
  stacker::Addr record_text(uint32_t doc, uint32_t position, schema::Term& term, size_t end_of_path,
                            std::string_view text, IndexingContext& context) {
    term.truncate_value_bytes(end_of_path);
    term.append_bytes(text);
    return record(doc, position, term.serialized_term(), context);
  }

  // An occurrence of the term whose recorder is at `value_addr` (an address
  // the term index gave for this field's term).
  [[gnu::always_inline]] void record_at_value(uint32_t doc, uint32_t position,
                                              stacker::Addr value_addr, IndexingContext& context) {
    record_at_data(doc, position, context.term_index.value_data<R>(value_addr), context);
  }

  // The same, for the recorder whose bytes lie at `recorder` (value_data of
  // such an address).
  [[gnu::always_inline]] void record_at_data(uint32_t doc, uint32_t position, uint8_t* recorder,
                                             IndexingContext& context) {
    ++total_num_tokens_;
    stacker::MemoryArena& arena = context.postings_arena;
    context.term_index.update_in_place_at<R>(
        recorder, [doc, position, &arena] [[gnu::always_inline]] (uint8_t* at) {
          R::record_at(at, doc, position, arena);
        });
  }

  // record_at_data here and, for the same token, into another writer's
  // recorder R2 at `other_recorder` at `other_position`: a token of a text
  // indexed into two fields at once whose recorders the pair cache gave.
  // Both updates inline into the token loop, behind one growth check of
  // the term index. Neither writer counts the token: the loop counts the
  // pairs it records in a register and adds them to both writers' counts
  // once it ends (count_pairs), where a count in each writer would be
  // loaded and stored again for every token.
  template <class R2>
  [[gnu::always_inline]] void record_pair_at_data(uint32_t doc, uint32_t position,
                                                  uint8_t* recorder, uint32_t other_position,
                                                  uint8_t* other_recorder,
                                                  IndexingContext& context) {
    stacker::MemoryArena& arena = context.postings_arena;
    context.term_index.update_two_in_place_at<R, R2>(
        recorder,
        [doc, position, &arena] [[gnu::always_inline]] (uint8_t* at) {
          R::record_at(at, doc, position, arena);
        },
        other_recorder,
        [doc, other_position, &arena] [[gnu::always_inline]] (uint8_t* at) {
          R2::record_at(at, doc, other_position, arena);
        });
  }

  // Counts `pairs` tokens recorded by record_pair_at_data into this writer
  // and `other`.
  template <class R2>
  void count_pairs(uint64_t pairs, SpecializedPostingsWriter<R2>& other) {
    total_num_tokens_ += pairs;
    other.total_num_tokens_ += pairs;
  }

  // A token that left the queue: its recorder's address when a lookup ahead
  // found it, else the one lookup of record_hashed. Inlined into the token
  // loop, whose every token ends here.
  [[gnu::always_inline]] void record_ready(uint32_t doc, const TokenPipeline::Pending& token,
                                           IndexingContext& context) {
    if (token.value_addr == stacker::kNullAddr) {
      record_hashed(doc, token.position, token.key_bytes(), token.hash, context);
      return;
    }
    record_at_value(doc, token.position, token.value_addr, context);
  }

 private:
  // index_text of the tokens `tokens` hands out (StreamTokens, RecordedTokens).
  template <class Tokens>
  void index_tokens(uint32_t doc, Tokens& tokens, schema::Term& term, IndexingContext& context,
                    document::IndexingPosition& position);
  // A token of index_twinned that the pair cache did not give: the full
  // lookups of each field that keeps it, which fill the cache when both do.
  template <class R2>
  [[gnu::noinline]] void record_twin_lookups(uint32_t doc, const TwinPipeline::Pending& token,
                                             std::string_view text, std::string_view twin_text,
                                             schema::Term& term, size_t end_of_path,
                                             IndexingContext& context, const TwinField& twin,
                                             size_t twin_end_of_path,
                                             SpecializedPostingsWriter<R2>& other);
  // index_text_and_twin with the second field's writer `other`.
  template <class R2>
  void index_twinned(uint32_t doc, tokenizer::StemOnRequestStream& stream, schema::Term& term,
                     IndexingContext& context, document::IndexingPosition& position,
                     const TwinField& twin, SpecializedPostingsWriter<R2>& other);

  // The update of a term's recorder for one occurrence in `doc` at
  // `position`: a new recorder for a new term.
  static auto occurrence(uint32_t doc, uint32_t position, stacker::MemoryArena& arena) {
    return [doc, position, &arena](std::optional<R> existing) {
      if (!existing) return R::first_occurrence(doc, position, arena);
      if (existing->current_doc != doc) {
        existing->close_doc(arena);
        existing->new_doc(doc, arena);
      }
      existing->record_position(position, arena);
      return *existing;
    };
  }

  // A writer of another recorder counts this one's tokens of a pass they share.
  template <class>
  friend class SpecializedPostingsWriter;

  uint64_t total_num_tokens_ = 0;  // occurrences recorded
};

template <class R>
template <class Tokens>
void SpecializedPostingsWriter<R>::index_tokens(uint32_t doc, Tokens& tokens, schema::Term& term,
                                                IndexingContext& context,
                                                document::IndexingPosition& position) {
  const size_t end_of_path = term.serialized_value_bytes().size();
  const size_t key_prefix = term.serialized_term().size();
  TokenPlacer placer(term, position);
  // The header and path every key starts with, kept by the queue: `term`
  // grows only for the rare key too long to queue.
  const bool prefix_queues = key_prefix <= TokenPipeline::kMaxQueuedKey;
  TokenPipeline pipeline(prefix_queues ? term.serialized_term() : std::span<const uint8_t>());
  TokenPipeline::Cursor cursor;  // in registers: its address stays here
  while (tokens.next()) {
    const std::string_view text = tokens.text();
    const std::optional<uint32_t> start =
        placer.place(text.size(), tokens.position(), tokens.position_length());
    if (!start) [[unlikely]] {
      continue;
    }
    if (prefix_queues && pipeline.fits(text.size())) [[likely]] {
      if (const auto* ready = pipeline.push<R>(cursor, text, *start, context)) {
        record_ready(doc, *ready, context);
      }
    } else {
      while (const auto* ready = pipeline.pop(cursor)) record_ready(doc, *ready, context);
      record_text(doc, *start, term, end_of_path, text, context);
    }
  }
  while (const auto* ready = pipeline.pop(cursor)) record_ready(doc, *ready, context);
  placer.finish(position);
  term.truncate_value_bytes(end_of_path);
}

template <class R>
bool SpecializedPostingsWriter<R>::index_blocks(uint32_t doc, tokenizer::TokenBlockStream& stream,
                                                tokenizer::TokenBlock& block, schema::Term& term,
                                                IndexingContext& context,
                                                document::IndexingPosition& position,
                                                ShortTokenCache& cache) {
  const uint32_t field = term.field().field_id();
  const size_t end_of_path = term.serialized_value_bytes().size();
  TokenPlacer placer(term, position);
  // A token leaving the queue: its recorder from the cache, or the full
  // lookup of its text kept in the queue, whose recorder the cache then
  // keeps (unless a sighting queued before it gave the cache that text).
  const auto record_popped = [&] [[gnu::always_inline]] (const CachedPipeline::Pending& token) {
    if (token.found) [[likely]] {
      record_at_data(doc, token.start, token.recorder, context);
      return;
    }
    const stacker::Addr recorder =
        token.hashed ? record_hashed(doc, token.start, token.term_key(), token.hash, context)
                     : record_text(doc, token.start, term, end_of_path, token.text_view(), context);
    if (token.keyed && cache.find(field, token.key) == nullptr) {
      cache.insert(field, token.key, recorder);
    }
  };
  CachedPipeline pipeline(term.serialized_term());
  CachedPipeline::Cursor cursor;  // in registers: its address stays here
  while (stream.next_block(block)) {
    for (size_t i = 0; i < block.size(); ++i) {
      const uint64_t at = block.position(i);
      const uint64_t length = block.position_length(i);
      std::optional<uint64_t> key;
      if (block.is_inline(i)) key = ShortTokenCache::key_of_inline_form(block.inline_form(i));
      const stacker::Addr* seen = key ? cache.find(field, *key) : nullptr;
      if (seen != nullptr) [[likely]] {
        // This field kept the text before: its length passes again.
        const std::optional<uint32_t> start = placer.place_kept(at, length);
        if (!start) [[unlikely]] {
          continue;
        }
        uint8_t* recorder = context.term_index.template value_data<R>(*seen);
        if (const auto* ready =
                pipeline.push<R>(cursor, recorder, {}, *start, std::nullopt, context)) {
          record_popped(*ready);
        }
        continue;
      }
      const std::string_view text = block.text(i);
      const std::optional<uint32_t> start = placer.place(text.size(), at, length);
      if (!start) [[unlikely]] {
        continue;
      }
      if (CachedPipeline::fits(text.size())) [[likely]] {
        if (const auto* ready = pipeline.push<R>(cursor, nullptr, text, *start, key, context)) {
          record_popped(*ready);
        }
      } else {
        while (const auto* ready = pipeline.pop(cursor)) record_popped(*ready);
        record_text(doc, *start, term, end_of_path, text, context);
      }
    }
  }
  while (const auto* ready = pipeline.pop(cursor)) record_popped(*ready);
  placer.finish(position);
  term.truncate_value_bytes(end_of_path);
  return true;
}

template <class R>
template <class R2>
void SpecializedPostingsWriter<R>::index_twinned(uint32_t doc,
                                                 tokenizer::StemOnRequestStream& stream,
                                                 schema::Term& term, IndexingContext& context,
                                                 document::IndexingPosition& position,
                                                 const TwinField& twin,
                                                 SpecializedPostingsWriter<R2>& other) {
  const size_t end_of_path = term.serialized_value_bytes().size();
  const size_t twin_end_of_path = twin.term.serialized_value_bytes().size();
  TokenPlacer placer(term, position);
  TokenPlacer twin_placer(twin.term, twin.position);
  // Where a token found in the cache goes in both fields, when a position
  // places alike in both (their values start at the same position, as a
  // document's single text does): one placement for the two, whose tokens
  // both fields count at the end.
  TokenPlacer both(term, position);
  const bool placed_alike = placer.places_as(twin_placer);
  // A token not found in the cache: the full lookups of each field that
  // keeps it (out of line: a word's first sightings in the segment, and
  // words the cache lost or cannot hold).
  const auto record_lookups = [&](const TwinPipeline::Pending& token, std::string_view text,
                                  std::string_view twin_text) {
    record_twin_lookups(doc, token, text, twin_text, term, end_of_path, context, twin,
                        twin_end_of_path, other);
  };
  uint64_t pairs_recorded = 0;  // tokens found in the cache, recorded in both fields
  // A token leaving the queue: both recorders from the cache, or the full
  // lookups of its texts kept in the queue.
  const auto record_popped = [&] [[gnu::always_inline]] (const TwinPipeline::Pending& token) {
    if (token.found) [[likely]] {
      record_pair_at_data<R2>(doc, token.start, token.recorder, token.twin_start,
                              token.twin_recorder, context);
      ++pairs_recorded;
      return;
    }
    record_lookups(token, token.first_text(), token.second_text());
  };
  TwinPipeline pipeline(term.serialized_term(), twin.term.serialized_term());
  TwinPipeline::Cursor cursor;  // in registers: its address stays here
  tokenizer::TokenBlock& block = twin.tokens;
  // Held apart from `twin`, whose members every store into the arenas'
  // bytes might have changed as far as the compiler knows: the fields'
  // part of the cache's hash is then made once, not reloaded per token.
  const TermPairCache& pairs = twin.pairs;
  const TermPairCache::Fields fields = twin.fields;
  while (stream.next_block(block)) {
    for (size_t i = 0; i < block.size(); ++i) {
      // The token as it came to the stemmer: the second field's text, and
      // the cache's key of both terms, which a short text's inline form is.
      const std::string_view twin_text = block.text(i);
      const uint64_t at = block.position(i);
      const uint64_t length = block.position_length(i);
      std::optional<TermPairCache::Key> key;
      if (block.is_inline(i)) key = TermPairCache::key_of_inline_form(block.inline_form(i));
      const TermPairCache::Recorders* seen = key ? pairs.find(fields, *key) : nullptr;
      std::string_view text;  // the first field's, the stem: asked for only when not seen
      std::optional<uint32_t> start;
      std::optional<uint32_t> twin_start;
      if (seen != nullptr) [[likely]] {
        // Both fields kept this text's terms when the cache took them, and
        // a stem follows from the text alone: its length passes again in
        // both (a text the cache holds is far shorter than the longest).
        if (placed_alike) [[likely]] {
          start = both.place_kept(at, length);
          twin_start = start;
          // The second field's warning, as its own placement would give.
          if (!start) [[unlikely]]
            twin_placer.place_kept(at, length);
        } else {
          start = placer.place_kept(at, length);
          twin_start = twin_placer.place(twin_text.size(), at, length);
        }
        if (start && twin_start) [[likely]] {
          if (const auto* ready =
                  pipeline.push_found<R, R2>(cursor, *seen, *start, *twin_start, context)) {
            record_popped(*ready);
          }
          continue;
        }
        // Dropped from a field: as a token not found, whose drops its full
        // lookups follow.
        key.reset();
        text = stream.stem(block, i);
      } else {
        text = stream.stem(block, i);
        start = placer.place(text.size(), at, length);
        twin_start = twin_placer.place(twin_text.size(), at, length);
        if (!start || !twin_start) key.reset();
      }
      const uint32_t first_at = start.value_or(TwinPipeline::kDropped);
      const uint32_t second_at = twin_start.value_or(TwinPipeline::kDropped);
      if (TwinPipeline::fits(text.size(), twin_text.size())) [[likely]] {
        if (const auto* ready = pipeline.push_not_found<R, R2>(cursor, text, twin_text, first_at,
                                                               second_at, key, context)) {
          record_popped(*ready);
        }
      } else {
        while (const auto* ready = pipeline.pop(cursor)) record_popped(*ready);
        TwinPipeline::Pending alone{};
        alone.start = first_at;
        alone.twin_start = second_at;
        alone.keyed = key.has_value();
        if (key) alone.key = *key;
        record_lookups(alone, text, twin_text);
      }
    }
  }
  while (const auto* ready = pipeline.pop(cursor)) record_popped(*ready);
  count_pairs(pairs_recorded, other);
  if (placed_alike) {
    placer.take_tokens_of(both);
    twin_placer.take_tokens_of(both);
  }
  placer.finish(position);
  twin_placer.finish(twin.position);
  term.truncate_value_bytes(end_of_path);
  twin.term.truncate_value_bytes(twin_end_of_path);
}

template <class R>
template <class R2>
void SpecializedPostingsWriter<R>::record_twin_lookups(
    uint32_t doc, const TwinPipeline::Pending& token, std::string_view text,
    std::string_view twin_text, schema::Term& term, size_t end_of_path, IndexingContext& context,
    const TwinField& twin, size_t twin_end_of_path, SpecializedPostingsWriter<R2>& other) {
  if (token.keyed) {
    const stacker::Addr first =
        token.hashed ? record_hashed(doc, token.start, token.first_key(), token.hash, context)
                     : record_text(doc, token.start, term, end_of_path, text, context);
    const stacker::Addr second =
        token.hashed ? other.record_hashed(doc, token.twin_start, token.second_key(),
                                           token.twin_hash, context)
                     : other.record_text(doc, token.twin_start, twin.term, twin_end_of_path,
                                         twin_text, context);
    twin.pairs.insert(twin.fields, token.key, {first, second});
    return;
  }
  if (token.start != TwinPipeline::kDropped) {
    record_text(doc, token.start, term, end_of_path, text, context);
  }
  if (token.twin_start != TwinPipeline::kDropped) {
    other.record_text(doc, token.twin_start, twin.term, twin_end_of_path, twin_text, context);
  }
}

// A JSON field: text values through recorder R, every other value through
// DocIdRecorder, each with its own count of occurrences.
template <class R>
class JsonPostingsWriter final : public PostingsWriter {
 public:
  void subscribe(uint32_t doc, uint32_t position, const schema::Term& term,
                 IndexingContext& context) override {
    non_str_writer_.subscribe(doc, position, term, context);
  }

  void index_text(uint32_t doc, tokenizer::TokenStream& stream, schema::Term& term,
                  IndexingContext& context, document::IndexingPosition& position) override {
    str_writer_.index_text(doc, stream, term, context, position);
  }

  void index_recorded(uint32_t doc, const tokenizer::TokenRecording& tokens, schema::Term& term,
                      IndexingContext& context, document::IndexingPosition& position) override {
    str_writer_.index_recorded(doc, tokens, term, context, position);
  }

  // A JSON field's terms carry their path: never one of two fields indexed
  // in one pass.
  bool index_text_and_twin(uint32_t /*doc*/, tokenizer::StemOnRequestStream& /*stream*/,
                           schema::Term& /*term*/, IndexingContext& /*context*/,
                           document::IndexingPosition& /*position*/,
                           const TwinField& /*twin*/) override {
    return false;
  }

  // A JSON field's terms carry their path, which the cache does not key.
  bool index_blocks(uint32_t /*doc*/, tokenizer::TokenBlockStream& /*stream*/,
                    tokenizer::TokenBlock& /*block*/, schema::Term& /*term*/,
                    IndexingContext& /*context*/, document::IndexingPosition& /*position*/,
                    ShortTokenCache& /*cache*/) override {
    return false;
  }

  IoResult<void> serialize(std::span<const TermEntry> terms,
                           std::span<const std::string_view> ordered_paths, OldToNew old_to_new,
                           const IndexingContext& context, FieldSerializer& out,
                           BufferLender& buffers) const override;

  uint64_t total_num_tokens() const override {
    return str_writer_.total_num_tokens() + non_str_writer_.total_num_tokens();
  }

 private:
  SpecializedPostingsWriter<R> str_writer_;                  // text values
  SpecializedPostingsWriter<DocIdRecorder> non_str_writer_;  // all other values
};

// A JSON term's dictionary key: its path, each 0 byte of it turned into
// '0' so that the 0 after it ends the path, then the value's type code and
// value. As paths come sorted by bytes and end with 0, the keys of a field
// increase.
template <class R>
IoResult<void> JsonPostingsWriter<R>::serialize(std::span<const TermEntry> terms,
                                                std::span<const std::string_view> ordered_paths,
                                                OldToNew old_to_new, const IndexingContext& context,
                                                FieldSerializer& out, BufferLender& buffers) const {
  std::vector<uint8_t> key;
  size_t path_len = 0;  // bytes of `key` up to and with the end of the path
  uint32_t current_path = std::numeric_limits<uint32_t>::max();
  for (const TermEntry& entry : terms) {
    if (entry.ordered_path_id != current_path) {
      current_path = entry.ordered_path_id;
      SKELVAN_CHECK(current_path < ordered_paths.size(), "JSON term of an unknown path");
      key.clear();
      for (const char c : ordered_paths[current_path]) key.push_back(c == '\0' ? '0' : c);
      key.push_back(0);
      path_len = key.size();
    }
    key.resize(path_len);
    const std::span<const uint8_t> bytes = entry.bytes();
    key.insert(key.end(), bytes.begin(), bytes.end());
    SKELVAN_CHECK(!bytes.empty() && schema::type_from_code(bytes[0]).has_value(),
                  "The term has an invalid type code");
    const bool is_text = bytes[0] == schema::type_code(schema::Type::kStr);
    auto done = is_text ? SpecializedPostingsWriter<R>::serialize_term(
                              key, entry.recorder_addr, old_to_new, context, out, buffers)
                        : SpecializedPostingsWriter<DocIdRecorder>::serialize_term(
                              key, entry.recorder_addr, old_to_new, context, out, buffers);
    if (!done) return done;
  }
  return {};
}

template <template <class> class Writer>
std::unique_ptr<PostingsWriter> writer_for(std::optional<schema::IndexRecordOption> record) {
  switch (record.value_or(schema::IndexRecordOption::kBasic)) {
    case schema::IndexRecordOption::kBasic:
      return std::make_unique<Writer<DocIdRecorder>>();
    case schema::IndexRecordOption::kWithFreqs:
      return std::make_unique<Writer<TermFrequencyRecorder>>();
    case schema::IndexRecordOption::kWithFreqsAndPositions:
      return std::make_unique<Writer<TfAndPositionRecorder>>();
  }
  return std::make_unique<Writer<DocIdRecorder>>();
}

}  // namespace

std::unique_ptr<PostingsWriter> posting_writer_from_field_entry(const schema::FieldEntry& entry) {
  const schema::FieldType& type = entry.field_type();
  switch (type.kind()) {
    case schema::FieldType::Kind::kStr: {
      const auto& indexing = type.text_options()->indexing;
      return writer_for<SpecializedPostingsWriter>(indexing ? std::optional(indexing->record)
                                                            : std::nullopt);
    }
    case schema::FieldType::Kind::kJsonObject: {
      const auto& indexing = type.json_object_options()->indexing;
      return writer_for<JsonPostingsWriter>(indexing ? std::optional(indexing->record)
                                                     : std::nullopt);
    }
    default:
      return std::make_unique<SpecializedPostingsWriter<DocIdRecorder>>();
  }
}

}  // namespace skelvan::postings
