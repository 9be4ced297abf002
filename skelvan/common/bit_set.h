// BitSet and ReadOnlyBitSet: sets of ids (documents, term ordinals) as plain
// bit sets of 64-bit words.
//
// Ids are unsigned 32-bit values below the set's max_value. Id i lives in
// word i / 64 at bit i % 64 (bit 0 is the least significant). A set over
// max_value ids has ceil(max_value / 64) words, and the bits of the last word
// at and above max_value are 0.
//
// Serialized form (the body of a segment's deletes file, where a set bit
// means the document is alive; the directory's footer follows it):
//
//   offset  size                      content
//   0       4                         max_value, u32 little-endian
//   4       8 * ceil(max_value / 64)  the words in order, u64 little-endian
//
// For max_value 70 with every id set: 46 00 00 00, ff x8, 3f 00 00 00 00 00 00 00.
#ifndef SKELVAN_COMMON_BIT_SET_H_
#define SKELVAN_COMMON_BIT_SET_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::common {

class ReadOnlyBitSet;

// Iterates the set bits of one word, lowest first.
class TinySetIterator {
 public:
  explicit TinySetIterator(uint64_t word) : word_(word) {}

  // The position (0-63) of the next set bit, or none once the word is spent.
  std::optional<uint32_t> next() {
    if (word_ == 0) return std::nullopt;
    const auto bit = static_cast<uint32_t>(std::countr_zero(word_));
    word_ &= word_ - 1;
    return bit;
  }

 private:
  uint64_t word_;  // the bits not yet returned
};

// The number of words of a set over `max_value` ids.
constexpr size_t num_bit_set_words(uint32_t max_value) {
  return (static_cast<size_t>(max_value) + 63) / 64;
}

// A mutable set in memory. It belongs to one thread while it is built.
// A set made from words is counted at its first len() or is_empty(): ask
// one of them before the set is read by several threads at once.
class BitSet {
 public:
  // Every id clear.
  static BitSet with_max_value(uint32_t max_value);
  // Every id below max_value set.
  static BitSet with_max_value_and_full(uint32_t max_value);
  // The set whose words are `words`, counted once when its size is first
  // asked: for callers that fill many ids word by word, where counting each
  // insert would cost more than the fill, and whose sets are often only
  // probed at a few ids (a word's variants sought to a search's
  // candidates), never sized. REQUIRES: words.size() ==
  // num_bit_set_words(max_value) and no bit set at or above max_value (both
  // checked: aborts).
  static BitSet from_words(std::vector<uint64_t> words, uint32_t max_value);

  // Sets `id`. REQUIRES: id < max_value().
  void insert(uint32_t id) {
    SKELVAN_CHECK(id < max_value_, "BitSet id out of range");
    uint64_t& word = words_[id / 64];
    const uint64_t mask = uint64_t{1} << (id % 64);
    if (len_ != kUncounted) len_ += (word & mask) == 0 ? 1 : 0;
    word |= mask;
  }
  // Clears `id`. REQUIRES: id < max_value().
  void remove(uint32_t id) {
    SKELVAN_CHECK(id < max_value_, "BitSet id out of range");
    uint64_t& word = words_[id / 64];
    const uint64_t mask = uint64_t{1} << (id % 64);
    if (len_ != kUncounted) len_ -= (word & mask) != 0 ? 1 : 0;
    word &= ~mask;
  }
  // Whether `id` is set. REQUIRES: its word lies within the set.
  bool contains(uint32_t id) const {
    SKELVAN_CHECK(id / 64 < words_.size(), "BitSet id out of range");
    return (words_[id / 64] >> (id % 64)) & 1;
  }

  // The number of set ids.
  uint64_t len() const {
    if (len_ == kUncounted) [[unlikely]]
      len_ = count_words();
    return len_;
  }
  bool is_empty() const { return len() == 0; }
  uint32_t max_value() const { return max_value_; }

  // The words, for word-at-a-time iteration (with TinySetIterator).
  size_t num_buckets() const { return words_.size(); }
  uint64_t tinyset(size_t bucket) const {
    SKELVAN_CHECK(bucket < words_.size(), "BitSet bucket out of range");
    return words_[bucket];
  }
  std::span<const uint64_t> words() const { return words_; }

  // The first word index at or after `bucket` whose word is not 0, or none.
  // REQUIRES: bucket <= num_buckets().
  std::optional<uint32_t> first_non_empty_bucket(uint32_t bucket) const;

  // ANDs the other set's words into this set's, over the words both have,
  // and recounts len. Words this set has beyond the other's are kept as they
  // are (callers pass a set of the same max_value, so there are none).
  void intersect_update(const ReadOnlyBitSet& other);

  // Writes the serialized form, then flushes `writer` (its buffer and the
  // writer beneath); terminating the file is the caller's step. The writer's
  // error is returned as is, and nothing after the failing write is written.
  IoResult<void> serialize(Write& writer) const;

 private:
  // len_ of a set whose words are not counted yet (no set holds that
  // many ids: they are 32-bit).
  static constexpr uint64_t kUncounted = UINT64_MAX;

  BitSet(std::vector<uint64_t> words, uint64_t len, uint32_t max_value)
      : words_(std::move(words)), len_(len), max_value_(max_value) {}

  // The bits set in words_.
  uint64_t count_words() const;

  std::vector<uint64_t> words_;  // num_bit_set_words(max_value_) words
  mutable uint64_t len_;         // number of set bits in words_, or kUncounted
  uint32_t max_value_;           // ids are below this
};

// A serialized set read in place from its bytes; immutable, shared freely.
class ReadOnlyBitSet {
 public:
  class Iter;
  class Ids;

  // Opens a serialized set: max_value from the first 4 bytes, the rest as the
  // words. Fewer than 4 bytes, or words that are not a whole number of 8-byte
  // words, are an invalid-data error (a damaged deletes file). Exactly 4
  // bytes give a set without words, whatever max_value says.
  static IoResult<ReadOnlyBitSet> open(ownedbytes::OwnedBytes bytes);

  uint32_t max_value() const { return max_value_; }
  // The number of set ids below max_value (bits a damaged file sets at or
  // above max_value are not counted, as iteration does not yield them).
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }

  // Whether `id` is set; false for an id at or above max_value or beyond
  // the words.
  bool contains(uint32_t id) const {
    if (id >= max_value_ || id / 64 >= num_words()) return false;
    return (word(id / 64) >> (id % 64)) & 1;
  }

  size_t num_words() const { return words_.len() / 8; }
  // Word `i`. REQUIRES: i < num_words().
  uint64_t word(size_t i) const {
    SKELVAN_CHECK(i < num_words(), "ReadOnlyBitSet word out of range");
    return load_le<uint64_t>(words_.data() + 8 * i);
  }

  // The words in order.
  auto iter_tinysets() const {
    return std::views::iota(size_t{0}, num_words()) |
           std::views::transform([this](size_t i) { return word(i); });
  }

  // The set ids below max_value, ascending: for (uint32_t id : set.iter()).
  Ids iter() const;

  // The words as stored (8 bytes each, little-endian).
  const ownedbytes::OwnedBytes& word_bytes() const { return words_; }

 private:
  ReadOnlyBitSet(ownedbytes::OwnedBytes words, uint32_t max_value);

  ownedbytes::OwnedBytes words_;  // the words, a multiple of 8 bytes
  uint32_t max_value_;            // ids are below this
  uint64_t len_;                  // set ids below max_value_
};

// Input iterator over the set ids of a ReadOnlyBitSet.
class ReadOnlyBitSet::Iter {
 public:
  using value_type = uint32_t;
  using difference_type = std::ptrdiff_t;

  Iter() = default;
  explicit Iter(const ReadOnlyBitSet* set)
      : bytes_(set->words_.data()), num_words_(set->num_words()), max_value_(set->max_value_) {
    advance();
  }

  uint32_t operator*() const { return current_; }
  Iter& operator++() {
    advance();
    return *this;
  }
  void operator++(int) { advance(); }
  friend bool operator==(const Iter& it, std::default_sentinel_t) { return it.done_; }

 private:
  // Moves to the next set id below max_value, or marks the end. The next bit
  // of the current word is the inlined fast path.
  void advance() {
    if (bits_ != 0) [[likely]] {
      const uint64_t id = base_ + static_cast<uint64_t>(std::countr_zero(bits_));
      bits_ &= bits_ - 1;
      if (id < max_value_) [[likely]] {
        current_ = static_cast<uint32_t>(id);
        return;
      }
      bits_ = 0;  // at or above max_value (a damaged file): so is the rest of the word
    }
    advance_to_next_word();
  }
  void advance_to_next_word();

  const uint8_t* bytes_ = nullptr;  // the set's words
  size_t num_words_ = 0;            // number of words at bytes_
  uint64_t max_value_ = 0;          // ids are below this
  size_t next_word_ = 0;            // index of the word after the current one
  uint64_t base_ = 0;               // id of bit 0 of the current word
  uint64_t bits_ = 0;               // bits of the current word not yet returned
  uint32_t current_ = 0;            // the id returned by operator*
  bool done_ = true;                // no more ids
};

// The ids of a ReadOnlyBitSet as a range; valid while the set lives.
class ReadOnlyBitSet::Ids {
 public:
  explicit Ids(const ReadOnlyBitSet* set) : set_(set) {}
  Iter begin() const { return Iter(set_); }
  std::default_sentinel_t end() const { return std::default_sentinel; }

 private:
  const ReadOnlyBitSet* set_;  // the set iterated
};

inline ReadOnlyBitSet::Ids ReadOnlyBitSet::iter() const { return Ids(this); }

// A new set with the same max_value whose words are the ANDs of the two
// sets' words. REQUIRES: equal max_value and equal word counts (two sets of
// the same segment).
ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& right);

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_BIT_SET_H_
