#include "skelvan/common/bit_set.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <span>

namespace skelvan::common {
namespace {

// The bits of the last word that hold ids below max_value (all when
// max_value is a multiple of 64).
uint64_t last_word_mask(uint32_t max_value) {
  const uint32_t used = max_value % 64;
  return used == 0 ? ~uint64_t{0} : (uint64_t{1} << used) - 1;
}

// The bits set in `words`. Four running counts let each word cost its
// count and one addition, the loop's own steps spread over four words: the
// prefix and typo variants a search sizes are a segment's worth of words
// each.
uint64_t count_ones(std::span<const uint64_t> words) {
  uint64_t counts[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= words.size(); i += 4) {
    counts[0] += static_cast<uint64_t>(std::popcount(words[i]));
    counts[1] += static_cast<uint64_t>(std::popcount(words[i + 1]));
    counts[2] += static_cast<uint64_t>(std::popcount(words[i + 2]));
    counts[3] += static_cast<uint64_t>(std::popcount(words[i + 3]));
  }
  for (; i < words.size(); ++i) counts[0] += static_cast<uint64_t>(std::popcount(words[i]));
  return counts[0] + counts[1] + counts[2] + counts[3];
}

}  // namespace

BitSet BitSet::with_max_value(uint32_t max_value) {
  return BitSet(std::vector<uint64_t>(num_bit_set_words(max_value), 0), 0, max_value);
}

BitSet BitSet::with_max_value_and_full(uint32_t max_value) {
  std::vector<uint64_t> words(num_bit_set_words(max_value), ~uint64_t{0});
  if (!words.empty()) words.back() = last_word_mask(max_value);
  return BitSet(std::move(words), max_value, max_value);
}

BitSet BitSet::from_words(std::vector<uint64_t> words, uint32_t max_value) {
  SKELVAN_CHECK(words.size() == num_bit_set_words(max_value), "BitSet words of another size");
  SKELVAN_CHECK(words.empty() || (words.back() & ~last_word_mask(max_value)) == 0,
                "BitSet id out of range");
  return BitSet(std::move(words), kUncounted, max_value);
}

uint64_t BitSet::count_words() const { return count_ones(words_); }

std::optional<uint32_t> BitSet::first_non_empty_bucket(uint32_t bucket) const {
  SKELVAN_CHECK(bucket <= words_.size(), "BitSet bucket out of range");
  for (size_t i = bucket; i < words_.size(); ++i) {
    if (words_[i] != 0) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

void BitSet::intersect_update(const ReadOnlyBitSet& other) {
  const size_t common = std::min(words_.size(), other.num_words());
  const uint8_t* other_bytes = other.word_bytes().data();
  for (size_t i = 0; i < common; ++i) words_[i] &= load_le<uint64_t>(other_bytes + 8 * i);
  len_ = count_ones(words_);
}

IoResult<void> BitSet::serialize(Write& writer) const {
  uint8_t header[4];
  store_le(max_value_, header);
  if (auto done = writer.write_all(header); !done) return done;
  // Words go out in chunks, so a large set costs a few writes, not one per word.
  constexpr size_t kChunkWords = 512;
  uint8_t chunk[kChunkWords * 8];
  for (size_t start = 0; start < words_.size(); start += kChunkWords) {
    const size_t n = std::min(kChunkWords, words_.size() - start);
    for (size_t i = 0; i < n; ++i) store_le(words_[start + i], chunk + 8 * i);
    if (auto done = writer.write_all({chunk, n * 8}); !done) return done;
  }
  return writer.flush();
}

IoResult<ReadOnlyBitSet> ReadOnlyBitSet::open(ownedbytes::OwnedBytes bytes) {
  if (bytes.len() < 4) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("bit set of {} bytes is shorter than its 4-byte header", bytes.len())));
  }
  auto [header, words] = std::move(bytes).split(4);
  if (words.len() % 8 != 0) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "bit set words take {} bytes, not a whole number of 8-byte words", words.len())));
  }
  return ReadOnlyBitSet(std::move(words), load_le<uint32_t>(header.data()));
}

ReadOnlyBitSet::ReadOnlyBitSet(ownedbytes::OwnedBytes words, uint32_t max_value)
    : words_(std::move(words)), max_value_(max_value), len_(0) {
  // Only words that hold ids below max_value count, the last one masked.
  const size_t counted = std::min(num_words(), num_bit_set_words(max_value));
  for (size_t i = 0; i < counted; ++i) {
    uint64_t w = load_le<uint64_t>(words_.data() + 8 * i);
    if (i + 1 == num_bit_set_words(max_value)) w &= last_word_mask(max_value);
    len_ += static_cast<uint64_t>(std::popcount(w));
  }
}

void ReadOnlyBitSet::Iter::advance_to_next_word() {
  while (next_word_ < num_words_) {
    bits_ = load_le<uint64_t>(bytes_ + 8 * next_word_);
    base_ = 64 * static_cast<uint64_t>(next_word_);
    ++next_word_;
    if (base_ >= max_value_) break;  // words past max_value hold no ids
    if (bits_ == 0) continue;
    const uint64_t id = base_ + static_cast<uint64_t>(std::countr_zero(bits_));
    bits_ &= bits_ - 1;
    if (id < max_value_) {
      current_ = static_cast<uint32_t>(id);
      done_ = false;
      return;
    }
    bits_ = 0;  // at or above max_value (a damaged file): so is every later id
  }
  bits_ = 0;
  done_ = true;
}

ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& right) {
  SKELVAN_CHECK(
      left.max_value() == right.max_value(),
      fmt::format("intersect_bitsets: max_value {} != {}", left.max_value(), right.max_value()));
  SKELVAN_CHECK(
      left.num_words() == right.num_words(),
      fmt::format("intersect_bitsets: {} words != {} words", left.num_words(), right.num_words()));
  std::vector<uint8_t> bytes(4 + 8 * left.num_words());
  store_le(left.max_value(), bytes.data());
  for (size_t i = 0; i < left.num_words(); ++i) {
    store_le(left.word(i) & right.word(i), bytes.data() + 4 + 8 * i);
  }
  // The bytes were built just above with a valid shape.
  auto set = ReadOnlyBitSet::open(ownedbytes::OwnedBytes::from_vec(std::move(bytes)));
  SKELVAN_CHECK(set.has_value(), "intersect_bitsets built a malformed set");
  return std::move(*set);
}

}  // namespace skelvan::common
