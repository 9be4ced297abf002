#include "skelvan/tokenizer/stemmer.h"

#include <fmt/format.h>
#include <libstemmer.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::tokenizer {
namespace {

// The algorithm names of the Snowball library, in StemmerLanguage order.
constexpr std::array<const char*, 18> kAlgorithms = {
    "arabic",   "danish",  "dutch",     "english", "finnish",   "french",
    "german",   "greek",   "hungarian", "italian", "norwegian", "portuguese",
    "romanian", "russian", "spanish",   "swedish", "tamil",     "turkish"};

}  // namespace

// A cache from word to stem for words of up to 15 bytes (all but a few
// English words). Sets of two 32-byte entries (one cache line), most recent
// first; a new word evicts the older entry of its set. The cache starts at 8
// KiB, so that a thread that stems a few query words stays cheap, and grows
// while it keeps missing, up to 1 MiB, which holds the frequent head of a
// vocabulary: the most of the running words of a text.
class SnowballStemmer::StemCache {
 public:
  static constexpr size_t kMaxBytes = 15;

  StemCache() : sets_(size_t{1} << kFirstSetBits) {}

  // The stem of `word` when cached (its set's first entry from then on).
  std::optional<std::string_view> get(std::string_view word) {
    if (!cacheable(word)) return std::nullopt;
    Set& set = set_of(word);
    if (set.entries[0].holds(word)) return set.entries[0].stem_view();
    if (set.entries[1].holds(word)) {
      std::swap(set.entries[0], set.entries[1]);
      return set.entries[0].stem_view();
    }
    return std::nullopt;
  }

  // Remembers `stem` for `word`, which get() just missed.
  void put(std::string_view word, std::string_view stem) {
    if (!cacheable(word) || stem.size() > kMaxBytes) return;
    if (++misses_ >= kGrowAfterMisses * 2 * sets_.size() && set_bits_ < kMaxSetBits) grow();
    Set& set = set_of(word);
    set.entries[1] = set.entries[0];
    Entry& entry = set.entries[0];
    entry.word_len = static_cast<uint8_t>(word.size());
    entry.stem_len = static_cast<uint8_t>(stem.size());
    std::memcpy(entry.word, word.data(), word.size());
    std::memcpy(entry.stem, stem.data(), stem.size());
  }

 private:
  static constexpr unsigned kFirstSetBits = 7;   // 128 sets, 8 KiB
  static constexpr unsigned kMaxSetBits = 14;    // 16,384 sets, 1 MiB
  static constexpr unsigned kGrowthBits = 2;     // each growth quadruples
  static constexpr size_t kGrowAfterMisses = 4;  // misses per entry before growing

  struct Entry {
    uint8_t word_len = 0;  // 0: empty (empty words are never cached)
    char word[kMaxBytes];
    uint8_t stem_len = 0;
    char stem[kMaxBytes];

    bool holds(std::string_view w) const {
      return word_len == w.size() && std::memcmp(word, w.data(), w.size()) == 0;
    }
    std::string_view stem_view() const { return {stem, stem_len}; }
  };
  struct alignas(64) Set {
    Entry entries[2];  // most recently used first
  };
  static_assert(sizeof(Set) == 64);

  static bool cacheable(std::string_view word) { return !word.empty() && word.size() <= kMaxBytes; }

  Set& set_of(std::string_view word) {
    char padded[16] = {};
    std::memcpy(padded, word.data(), word.size());
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, padded, 8);
    std::memcpy(&b, padded + 8, 8);
    uint64_t h = (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL) ^ word.size();
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    return sets_[static_cast<size_t>(h >> (64 - set_bits_))];
  }

  // A larger, empty cache: the words that matter come back within a few
  // thousand tokens.
  void grow() {
    set_bits_ = std::min(set_bits_ + kGrowthBits, kMaxSetBits);
    sets_.assign(size_t{1} << set_bits_, Set{});
    misses_ = 0;
  }

  std::vector<Set> sets_;
  unsigned set_bits_ = kFirstSetBits;  // sets_.size() is 2^set_bits_
  size_t misses_ = 0;                  // since the last growth
};

void SnowballStemmer::Deleter::operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }

SnowballStemmer::SnowballStemmer(StemmerLanguage language)
    : language_(language),
      stemmer_(sb_stemmer_new(kAlgorithms[static_cast<size_t>(language)], "UTF_8")) {
  // The library fails only for an unknown algorithm or when out of memory.
  SKELVAN_CHECK(stemmer_ != nullptr, fmt::format("no Snowball stemmer for \"{}\"",
                                                 kAlgorithms[static_cast<size_t>(language)]));
}

SnowballStemmer& SnowballStemmer::operator=(const SnowballStemmer& other) {
  if (this != &other) *this = SnowballStemmer(other.language_);
  return *this;
}

SnowballStemmer::SnowballStemmer(SnowballStemmer&&) noexcept = default;
SnowballStemmer& SnowballStemmer::operator=(SnowballStemmer&&) noexcept = default;
SnowballStemmer::~SnowballStemmer() = default;

SnowballStemmer::StemCache& SnowballStemmer::thread_cache(StemmerLanguage language) {
  thread_local std::array<std::unique_ptr<StemCache>, kAlgorithms.size()> caches;
  std::unique_ptr<StemCache>& cache = caches[static_cast<size_t>(language)];
  if (!cache) cache = std::make_unique<StemCache>();
  return *cache;
}

void SnowballStemmer::stem_in_place(std::string& word) {
  StemCache& cache = thread_cache(language_);
  if (const std::optional<std::string_view> stem = cache.get(word)) {
    word.assign(*stem);
    return;
  }
  if (word.size() > StemCache::kMaxBytes) {
    run_stemmer(word);
    return;
  }
  char original[StemCache::kMaxBytes];
  const size_t original_len = word.size();
  std::memcpy(original, word.data(), original_len);
  run_stemmer(word);
  cache.put(std::string_view(original, original_len), word);
}

void SnowballStemmer::run_stemmer(std::string& word) {
  if (word.size() > static_cast<size_t>(INT_MAX)) return;  // beyond the library's reach
  const sb_symbol* stem =
      sb_stemmer_stem(stemmer_.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                      static_cast<int>(word.size()));
  SKELVAN_CHECK(stem != nullptr, "out of memory while stemming");
  // The stem lives in the stemmer's own buffer, never in `word`.
  word.assign(reinterpret_cast<const char*>(stem),
              static_cast<size_t>(sb_stemmer_length(stemmer_.get())));
}

}  // namespace skelvan::tokenizer
