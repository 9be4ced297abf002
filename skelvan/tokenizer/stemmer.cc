#include "skelvan/tokenizer/stemmer.h"

#include <fmt/format.h>
#include <libstemmer.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/tokenizer/ascii.h"
#include "skelvan/tokenizer/english_stemmer.h"

namespace skelvan::tokenizer {
namespace {

// The algorithm names of the Snowball library, in StemmerLanguage order.
constexpr std::array<const char*, 18> kAlgorithms = {
    "arabic",   "danish",  "dutch",     "english", "finnish",   "french",
    "german",   "greek",   "hungarian", "italian", "norwegian", "portuguese",
    "romanian", "russian", "spanish",   "swedish", "tamil",     "turkish"};

// Snowball English leaves every word of fewer than three characters as it
// is, and no word of at most two bytes has more than two characters.
constexpr size_t kEnglishUnstemmedBytes = 2;

// What the last two bytes of a word tell of whether a step of Snowball
// English can act on it, per last byte: kInertEnding when no suffix the
// algorithm removes, replaces or tests ends in that byte (nor any word of
// its lists of exceptions), and then, as bits from 'a', the letters that
// come before that byte in some such suffix. The suffixes end in
// "s e y ' Y", which are never inert, or in
//   d: ed (ed, eed, ied, proceed)    t: nt (ant, ent, ment, ement)
//   c: ic                            m: sm (ism, alism)
//   n: on (ion, ation, ization)      r: er or (er, izer, ator)
//   l: al ul ll (al, tional, ical, ful, ll)
//   i: ci li ti gi (enci, anci, bli, li, iti, ogi and the rest)
//   g: ng (ing, and dying and the like)
// and "st" is kept out too, for a suffix later versions of the algorithm
// add. So "book", "idea", "2024", "and", "word", "from", "when" or "tool"
// are their own stems: a third of the words a segment stems for the first
// time. Bytes beyond ASCII are never inert: the claim is about ASCII only.
constexpr uint32_t kInertEnding = uint32_t{1} << 31;
constexpr std::array<uint32_t, 256> kEnglishEndings = [] {
  std::array<uint32_t, 256> endings{};
  const auto letters = [](std::string_view before) {
    uint32_t bits = 0;
    for (const char c : before) bits |= uint32_t{1} << (c - 'a');
    return bits;
  };
  for (const char c : std::string_view("0123456789abfhjkopquvwxz")) {
    endings[static_cast<uint8_t>(c)] = kInertEnding;
  }
  endings['d'] = kInertEnding | letters("e");
  endings['t'] = kInertEnding | letters("ns");
  endings['c'] = kInertEnding | letters("i");
  endings['m'] = kInertEnding | letters("s");
  endings['n'] = kInertEnding | letters("o");
  endings['r'] = kInertEnding | letters("eo");
  endings['l'] = kInertEnding | letters("aul");
  endings['i'] = kInertEnding | letters("cltg");
  endings['g'] = kInertEnding | letters("n");
  return endings;
}();

// Whether the last two bytes of `word` end no suffix the algorithm knows.
// REQUIRES: word.size() >= 2.
bool inert_ending(std::string_view word) {
  const uint32_t ending = kEnglishEndings[static_cast<uint8_t>(word.back())];
  const unsigned before = static_cast<uint8_t>(word[word.size() - 2]) - unsigned{'a'};
  return (ending & kInertEnding) != 0 && (before >= 26 || ((ending >> before) & 1) == 0);
}

// Whether some byte of `v` is `byte`.
constexpr bool has_byte(uint64_t v, uint8_t byte) {
  const uint64_t x = v ^ (0x0101010101010101ULL * byte);
  return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}

// Whether Snowball English gives `word` back as it is without running it:
// an inert ending, and neither of the two changes the algorithm makes away
// from the word's end: it drops a leading apostrophe, and it turns every "Y"
// of a word into "y" when it marked some "y" as a consonant.
bool english_keeps(std::string_view word) {
  return word.size() >= 2 && inert_ending(word) && word.front() != '\'' &&
         word.find('Y') == std::string_view::npos;
}

// The same for the word of `key`, whose bytes the key holds (its padding
// and length are never "Y"). REQUIRES: key == StemKey::of(word) and
// word.size() >= 2.
bool english_keeps(std::string_view word, const StemKey& key) {
  return inert_ending(word) && word.front() != '\'' && !has_byte(key.lo, 'Y') &&
         !has_byte(key.hi, 'Y');
}

uint64_t from_little_endian(uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) return v;
  return __builtin_bswap64(v);
}

uint64_t load_u64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return from_little_endian(v);
}

uint64_t load_u32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// The bytes p[0, n) as a number, p[0] in its lowest byte, higher bytes zero;
// never reads past p[n - 1]. REQUIRES: n <= 8.
uint64_t pack_bytes(const char* p, size_t n) {
  if (n >= 4) {
    // The second load ends at byte n; its top n - 4 bytes are p[4, n).
    return load_u32(p) | (load_u32(p + n - 4) >> (8 * (8 - n))) << 32;
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
  // For n of 1 to 3 these three bytes are all of them (some twice).
  return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

// Keys compare as two numbers instead of through memcmp; loads that overlap
// replace a byte loop (and the copy to a padded buffer whose read back
// stalls on the store).
// REQUIRES: 1 <= word.size() <= 15.
StemKey key_of(std::string_view word) {
  const char* p = word.data();
  const size_t n = word.size();
  StemKey key;
  if (n >= 8) {
    key.lo = load_u64(p);
    key.hi = pack_bytes(p + 8, n - 8);
  } else {
    key.lo = pack_bytes(p, n);
  }
  key.hi |= uint64_t{n} << 56;
  return key;
}

// The same key, from the string's buffer in two loads without a branch on
// the word's length (which varies too much for a branch predictor).
// REQUIRES: 1 <= word.size() <= 15.
StemKey key_of(const std::string& word) {
  if (!ascii_internal::fits_two_words(word)) [[unlikely]] {
    return key_of(std::string_view(word));
  }
  const ascii_internal::TwoWords words = ascii_internal::load_two_words(word);
  return {from_little_endian(words.lo), from_little_endian(words.hi) | uint64_t{word.size()} << 56};
}

}  // namespace

// A cache from word to stem for words of up to 15 bytes (all but a few English
// words), and a table of its own for words of 16 to 63. Nearly every stem
// (19 of 20 words a segment stems) is the word or its first bytes ("cats",
// "cat"), and such a stem is known from the word's key and its length, which
// fits the four bits the key's length byte leaves: those words take 16-byte
// entries, four to a set of one cache line, most recent first, so a megabyte
// holds twice the words that entries with room for any stem held, and a
// segment's vocabulary, which about filled the cache before, now fits with
// room to keep words from segments before. The few other stems ("happy",
// "happi") take 32-byte entries in a small table of their own, two to a set.
// A word is looked for in the small table only when its set in the large one
// does not hold it. The cache starts at 8 KiB, so that a thread that stems a
// few query words stays cheap, and grows while it keeps missing, up to 1 MiB
// in all, which holds the frequent head of a vocabulary: the most of the
// running words of a text.
class SnowballStemmer::StemCache {
 public:
  static constexpr size_t kMaxBytes = StemKey::kMaxBytes;

  StemCache() { resize(kFirstSets); }

  static bool cacheable(std::string_view word) { return !word.empty() && word.size() <= kMaxBytes; }

  // The longest word the table of longer words holds.
  static constexpr size_t kMaxLongBytes = 63;

  // Whether `word` is one for the table of longer words.
  static bool long_cacheable(std::string_view word) {
    return word.size() > kMaxBytes && word.size() <= kMaxLongBytes;
  }

  // Replaces `word` by its stem when the table of longer words holds it;
  // false when not. REQUIRES: long_cacheable(word).
  bool stem_long_from_cache(std::string& word) const {
    if (long_words_.empty()) return false;
    const LongEntry& entry = long_words_[long_index(word)];
    if (entry.word_size != word.size() || std::memcmp(entry.word, word.data(), word.size()) != 0) {
      return false;
    }
    word.assign(entry.stem, entry.stem_size);
    return true;
  }

  // Remembers `stem` for `word`, which stem_long_from_cache() just missed,
  // in place of the word its slot held. REQUIRES: long_cacheable(word).
  void put_long(std::string_view word, std::string_view stem) {
    if (stem.size() > kMaxLongBytes) return;
    if (long_words_.empty()) long_words_.resize(kLongSlots);
    LongEntry& entry = long_words_[long_index(word)];
    entry.word_size = static_cast<uint8_t>(word.size());
    entry.stem_size = static_cast<uint8_t>(stem.size());
    std::memcpy(entry.word, word.data(), word.size());
    std::memcpy(entry.stem, stem.data(), stem.size());
  }

  // Replaces `word`, whose key is `key`, by its stem when cached (first in
  // its set from then on); false when not cached.
  bool stem_from_cache(const StemKey& key, std::string& word) {
    const uint64_t h = mix(key);
    return stem_from_prefix_set(prefix_sets_[prefix_set_index(h)], key, word) ||
           stem_from_other_set(other_sets_[other_set_index(h)], key, word);
  }

  // Remembers `stem` for the word of `key`, which stem_from_cache() just
  // missed; `stem_is_prefix` when the stem is the word's first bytes.
  void put(const StemKey& key, std::string_view stem, bool stem_is_prefix) {
    if (stem.size() > kMaxBytes) return;
    if (++misses_ >= kGrowAfterMisses * kPrefixWays * prefix_sets_.size() &&
        prefix_sets_.size() < kMaxPrefixSets) {
      resize(std::min(prefix_sets_.size() << kGrowthBits, kMaxPrefixSets));
    }
    const uint64_t h = mix(key);
    if (stem_is_prefix) {
      PrefixSet& set = prefix_sets_[prefix_set_index(h)];
      std::memmove(&set.entries[1], &set.entries[0], sizeof(PrefixEntry) * (kPrefixWays - 1));
      set.entries[0] = {key.lo, key.hi | uint64_t{stem.size()} << kStemLengthShift};
      return;
    }
    OtherSet& set = other_sets_[other_set_index(h)];
    set.entries[1] = set.entries[0];
    OtherEntry& entry = set.entries[0];
    entry.key = key;
    entry.stem_size = static_cast<uint8_t>(stem.size());
    std::memcpy(entry.stem, stem.data(), stem.size());
  }

  // Starts loading the set of `key` that holds most words.
  void prefetch(const StemKey& key) const {
    const PrefixSet* set = &prefix_sets_[prefix_set_index(mix(key))];
    // An empty asm that takes the address keeps the compiler from dropping
    // the prefetch, which it does for some address computations.
    asm("" : : "r"(set));
    __builtin_prefetch(set);
  }

 private:
  static constexpr size_t kFirstSets = 128;          // 8 KiB
  static constexpr size_t kMaxPrefixSets = 15'360;   // 960 KiB
  static constexpr size_t kOtherSetsPerPrefix = 16;  // the other table: 64 KiB at most
  static constexpr unsigned kGrowthBits = 2;         // each growth quadruples
  static constexpr size_t kGrowAfterMisses = 2;      // misses per entry before growing
  static constexpr size_t kPrefixWays = 4;
  // A prefix entry keeps its stem's length in the top four bits of the
  // key's length byte, which a length of at most 15 leaves clear.
  static constexpr unsigned kStemLengthShift = 60;
  static constexpr uint64_t kKeyHiMask = (uint64_t{1} << kStemLengthShift) - 1;
  static_assert(kMaxBytes < 16, "a word's length and its stem's fit a byte");

  // A word whose stem is its first bytes: its key, with the stem's length
  // in the top bits of `hi`. All zero: empty (no key has length 0).
  struct PrefixEntry {
    uint64_t lo = 0;
    uint64_t hi = 0;
  };
  struct alignas(64) PrefixSet {
    PrefixEntry entries[kPrefixWays];  // most recently used first
  };
  static_assert(sizeof(PrefixSet) == 64);

  // A word with any other stem.
  struct OtherEntry {
    StemKey key;  // all zero: empty
    uint8_t stem_size = 0;
    char stem[kMaxBytes];
  };
  struct alignas(64) OtherSet {
    OtherEntry entries[2];  // most recently used first
  };
  static_assert(sizeof(OtherSet) == 64);

  // A word of 16 to 63 bytes and its stem. Such words are few and far
  // between in most text, but a note that uses one tends to repeat it, and
  // Snowball costs some thousands of instructions a run; a small
  // direct-mapped table of its own, allocated at the first such word,
  // keeps them apart from the short words' sets.
  struct LongEntry {
    uint8_t word_size = 0;  // 0: empty
    uint8_t stem_size = 0;
    char word[kMaxLongBytes];
    char stem[kMaxLongBytes];
  };
  static_assert(sizeof(LongEntry) == 128);
  static constexpr size_t kLongSlots = 512;  // 64 KiB

  // Replaces `word` by its stem when `set` holds the word of `key`, and
  // moves that entry first. Inlined into the lookup, which every cached
  // word ends in.
  [[gnu::always_inline]] static bool stem_from_prefix_set(PrefixSet& set, const StemKey& key,
                                                          std::string& word) {
    for (size_t way = 0; way < kPrefixWays; ++way) {
      const PrefixEntry entry = set.entries[way];
      if (entry.lo != key.lo || (entry.hi & kKeyHiMask) != key.hi) continue;
      if (way != 0) {
        std::memmove(&set.entries[1], &set.entries[0], sizeof(PrefixEntry) * way);
        set.entries[0] = entry;
      }
      // Cut, no copy.
      word.resize(static_cast<size_t>(entry.hi >> kStemLengthShift));
      return true;
    }
    return false;
  }

  // The same for the table of other stems; out of line, as few words
  // reach it.
  [[gnu::noinline]] static bool stem_from_other_set(OtherSet& set, const StemKey& key,
                                                    std::string& word) {
    if (set.entries[1].key == key) std::swap(set.entries[0], set.entries[1]);
    if (set.entries[0].key != key) return false;
    word.assign(set.entries[0].stem, set.entries[0].stem_size);
    return true;
  }

  // A hash of the key that every bit of it reaches; its high half picks the
  // large table's set, its low half the small one's.
  static uint64_t mix(const StemKey& key) {
    uint64_t h = (key.lo * 0x9E3779B97F4A7C15ULL) ^ (key.hi * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 32;
    return h * 0xD6E8FEB86659FD93ULL;
  }

  // The set counts need not be powers of two: a 32-bit hash times the count
  // over 2^32 picks a set evenly.
  size_t prefix_set_index(uint64_t h) const { return (h >> 32) * prefix_sets_.size() >> 32; }
  size_t other_set_index(uint64_t h) const { return (h & 0xFFFFFFFF) * other_sets_.size() >> 32; }

  static size_t long_index(std::string_view word) {
    return std::hash<std::string_view>{}(word) % kLongSlots;
  }

  // An empty cache of `prefix_sets` sets and its share of other ones: the
  // words that matter come back within a few thousand tokens.
  void resize(size_t prefix_sets) {
    prefix_sets_.assign(prefix_sets, PrefixSet{});
    other_sets_.assign(std::max<size_t>(prefix_sets / kOtherSetsPerPrefix, 8), OtherSet{});
    misses_ = 0;
  }

  std::vector<PrefixSet> prefix_sets_;  // words whose stems are their first bytes
  std::vector<OtherSet> other_sets_;    // words with other stems
  size_t misses_ = 0;                   // since the last growth
  std::vector<LongEntry> long_words_;   // kLongSlots of them once a long word came, else none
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

SnowballStemmer::StemCache& SnowballStemmer::thread_cache() const {
  thread_local std::array<std::unique_ptr<StemCache>, kAlgorithms.size()> caches;
  std::unique_ptr<StemCache>& cache = caches[static_cast<size_t>(language_)];
  if (!cache) cache = std::make_unique<StemCache>();
  return *cache;
}

void SnowballStemmer::stem_in_place(std::string& word, StemCache& cache) {
  if (language_ == StemmerLanguage::kEnglish &&
      (word.size() <= kEnglishUnstemmedBytes || english_keeps(word))) {
    return;
  }
  if (StemCache::cacheable(word)) {
    stem_through_cache(word, key_of(word), cache);
    return;
  }
  if (!StemCache::long_cacheable(word)) {
    run_stemmer(word);
    return;
  }
  if (cache.stem_long_from_cache(word)) return;
  char original[StemCache::kMaxLongBytes];
  const size_t original_size = word.size();
  std::memcpy(original, word.data(), original_size);
  run_stemmer(word);
  cache.put_long({original, original_size}, word);
}

void SnowballStemmer::stem_keyed_in_place(std::string& word, const StemKey& key, StemCache& cache) {
  // Words the algorithm keeps take no room in the cache either, which
  // leaves it to words that cost a run.
  if (language_ == StemmerLanguage::kEnglish &&
      (word.size() <= kEnglishUnstemmedBytes || english_keeps(word, key))) {
    return;
  }
  stem_through_cache(word, key, cache);
}

void SnowballStemmer::stem_through_cache(std::string& word, const StemKey& key, StemCache& cache) {
  if (cache.stem_from_cache(key, word)) return;
  char original[StemCache::kMaxBytes];
  const size_t original_size = word.size();
  std::memcpy(original, word.data(), original_size);
  run_stemmer(word);
  const bool stem_is_prefix =
      word.size() <= original_size && std::memcmp(word.data(), original, word.size()) == 0;
  cache.put(key, word, stem_is_prefix);
}

void SnowballStemmer::prefetch(const StemKey& key, const StemCache& cache) {
  cache.prefetch(key);
}

StemKey StemKey::of(std::string_view word) { return key_of(word); }

void SnowballStemmer::run_stemmer(std::string& word) {
  if (language_ == StemmerLanguage::kEnglish && ascii_english_stemmable(word)) {
    word.resize(stem_ascii_english(word.data(), word.size()));
    return;
  }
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
