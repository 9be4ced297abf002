// Stemmer: reduces each token to its stem with the Snowball algorithm of a
// language ("running" -> "run", "connections" -> "connect").
//
// The stemmer expects lower-case input, so it comes after the lower-caser.
// English words of ASCII bytes skip the library for the same steps on
// their own bytes (english_stemmer.h), cheaper a word.
// A Snowball stemmer keeps working state and is not safe to share, so every
// wrapper (every analyzer copy) owns one of its own. Stems of recent words
// are cached per thread and language: words follow a steep frequency law, a
// cache hit costs a fraction of running the algorithm, and an indexing
// thread makes new analyzer copies for every segment it writes, so a cache
// of the copy's own would start cold each time. A stream looks its thread's
// cache up once, when it starts.
#ifndef SKELVAN_TOKENIZER_STEMMER_H_
#define SKELVAN_TOKENIZER_STEMMER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "skelvan/tokenizer/token_recording.h"
#include "skelvan/tokenizer/token_stream.h"

struct sb_stemmer;

namespace skelvan::tokenizer {

// The languages with a Snowball algorithm, in their fixed order.
enum class StemmerLanguage : uint8_t {
  kArabic,
  kDanish,
  kDutch,
  kEnglish,
  kFinnish,
  kFrench,
  kGerman,
  kGreek,
  kHungarian,
  kItalian,
  kNorwegian,
  kPortuguese,
  kRomanian,
  kRussian,
  kSpanish,
  kSwedish,
  kTamil,
  kTurkish,
};

// A word of 1 to 15 bytes as the stem cache keys it: its bytes read as a
// little-endian number, zero-padded, and its length in the last byte, so
// that equal keys mean equal words. A stream that holds a word's bytes in a
// register already makes the key there instead of reading the word back.
struct StemKey {
  static constexpr size_t kMaxBytes = 15;  // the longest word with a key

  uint64_t lo = 0;  // bytes 0 to 7
  uint64_t hi = 0;  // bytes 8 to 14; the length in the top byte

  // The key of `word`. REQUIRES: 1 <= word.size() <= kMaxBytes.
  static StemKey of(std::string_view word);

  friend bool operator==(const StemKey&, const StemKey&) = default;
};

// One Snowball stemmer for UTF-8 text. Copying makes a new stemmer of the
// same language, never a shared one; stemmers of one language on one thread
// share that thread's stem cache.
class SnowballStemmer {
 public:
  explicit SnowballStemmer(StemmerLanguage language);
  SnowballStemmer(const SnowballStemmer& other) : SnowballStemmer(other.language_) {}
  SnowballStemmer& operator=(const SnowballStemmer& other);
  SnowballStemmer(SnowballStemmer&&) noexcept;
  SnowballStemmer& operator=(SnowballStemmer&&) noexcept;
  ~SnowballStemmer();

  StemmerLanguage language() const { return language_; }

  // The calling thread's cache of this language's stems.
  class StemCache;
  StemCache& thread_cache() const;

  // Replaces `word` by its stem; reuses the string's storage.
  void stem_in_place(std::string& word) { stem_in_place(word, thread_cache()); }
  // The same through `cache`. REQUIRES: `cache` is thread_cache() of the
  // calling thread.
  void stem_in_place(std::string& word, StemCache& cache);
  // The same for a word whose key is known. REQUIRES: 1 <= word.size() <=
  // StemKey::kMaxBytes, `key` is StemKey::of(word), and `cache` is
  // thread_cache() of the calling thread.
  void stem_keyed_in_place(std::string& word, const StemKey& key, StemCache& cache);

  // Starts the load of the cache entry that stem_keyed_in_place() will read
  // for `key`, so that a stream that knows its next word overlaps that load
  // with the work on the current one. A hint: it changes nothing.
  static void prefetch(const StemKey& key, const StemCache& cache);

 private:
  struct Deleter {
    void operator()(sb_stemmer* stemmer) const;
  };

  // Replaces `word` by its stem from `cache`, or by running the algorithm
  // and keeping the stem in `cache`. REQUIRES: as stem_keyed_in_place().
  void stem_through_cache(std::string& word, const StemKey& key, StemCache& cache);
  // Runs the algorithm on `word` and replaces it by the stem.
  void run_stemmer(std::string& word);

  StemmerLanguage language_;
  std::unique_ptr<sb_stemmer, Deleter> stemmer_;  // never null unless moved from
};

// With a recording, each token is also recorded as it comes to the
// stemmer: the recording then holds the tokens of the chain without it.
template <class Inner>
class StemmerTokenStream final : public TokenStream {
 public:
  StemmerTokenStream(Inner inner, SnowballStemmer* stemmer, TokenRecording* unstemmed = nullptr)
      : inner_(std::move(inner)),
        stemmer_(stemmer),
        cache_(&stemmer->thread_cache()),
        unstemmed_(unstemmed) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    if (unstemmed_ != nullptr) unstemmed_->push(inner_.token());
    stemmer_->stem_in_place(inner_.token_mut().text, *cache_);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  Inner inner_;                        // the stream of the wrapped tokenizer
  SnowballStemmer* stemmer_;           // the wrapper's stemmer
  SnowballStemmer::StemCache* cache_;  // the stream's thread's stems (streams stay on one thread)
  TokenRecording* unstemmed_;          // receives each token before stemming; may be null
};

// The tokens of the wrapped chain, recorded when a recording is given, each
// stemmed by the wrapper's stemmer only when stem() asks.
template <class Inner>
class StemOnRequestTokenStream final : public StemOnRequestStream {
 public:
  StemOnRequestTokenStream(Inner inner, SnowballStemmer* stemmer, TokenRecording* unstemmed)
      : inner_(std::move(inner)),
        stemmer_(stemmer),
        cache_(&stemmer->thread_cache()),
        unstemmed_(unstemmed) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    if (unstemmed_ != nullptr) unstemmed_->push(inner_.token());
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

  std::string_view stem() override {
    stem_.assign(inner_.token().text);
    stemmer_->stem_in_place(stem_, *cache_);
    return stem_;
  }

 private:
  Inner inner_;                        // the stream of the wrapped tokenizer
  SnowballStemmer* stemmer_;           // the wrapper's stemmer
  SnowballStemmer::StemCache* cache_;  // the stream's thread's stems
  TokenRecording* unstemmed_;          // receives each token; may be null
  std::string stem_;                   // the last stem asked for
};

// The stemmer around a tokenizer.
template <Tokenizer T>
class StemmerFilter {
 public:
  StemmerFilter(T inner, StemmerLanguage language) : inner_(std::move(inner)), stemmer_(language) {}

  auto token_stream(std::string_view text) {
    using Inner = decltype(inner_.token_stream(text));
    return StemmerTokenStream<Inner>(inner_.token_stream(text), &stemmer_);
  }

  // The same stream, which also records into `unstemmed` (cleared first)
  // each token as the wrapped chain gives it.
  auto token_stream_recording_unstemmed(std::string_view text, TokenRecording* unstemmed) {
    using Inner = decltype(inner_.token_stream(text));
    unstemmed->clear();
    return StemmerTokenStream<Inner>(inner_.token_stream(text), &stemmer_, unstemmed);
  }

  // The wrapped chain's stream over `text`, stemmed on request, recording
  // into `unstemmed` (cleared first) unless it is null.
  auto token_stream_stemming_on_request(std::string_view text, TokenRecording* unstemmed) {
    using Inner = decltype(inner_.token_stream(text));
    if (unstemmed != nullptr) unstemmed->clear();
    return StemOnRequestTokenStream<Inner>(inner_.token_stream(text), &stemmer_, unstemmed);
  }

 private:
  T inner_;                  // the wrapped tokenizer
  SnowballStemmer stemmer_;  // this copy's own stemmer
};

class Stemmer {
 public:
  explicit Stemmer(StemmerLanguage language) : language_(language) {}

  template <Tokenizer T>
  StemmerFilter<T> wrap(T tokenizer) const {
    return StemmerFilter<T>(std::move(tokenizer), language_);
  }

 private:
  StemmerLanguage language_;
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_STEMMER_H_
