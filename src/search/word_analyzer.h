// WordAnalyzer: the "velmo_raw" and "velmo_stem" chains as one tokenizer.
//
// Each gives exactly the tokens of its chain of layers — WordTokenizer, then
// words of kLongWordLimit bytes or more dropped, lower-casing, ASCII folding
// and, for "velmo_stem", the English stemmer — but takes a word of plain
// ASCII, most words of most notes, through all of them in one pass: its
// bytes are lower-cased in a register on their way into the token, the
// folder has nothing to do with it, and the stem cache's key is made from
// that same register, so no step reads the word back from memory. Any other
// word goes through the filters' own rewrites, in the chain's order.
//
//   WordAnalyzer<WordChain::kStemmed> stems;
//   WordAnalyzerStream stream = stems.token_stream(text);
//   while (stream.advance()) use(stream.token());
//
// Like every tokenizer it owns the token its streams fill and serves one
// stream at a time; copies are independent.
#ifndef VELMO_SEARCH_WORD_ANALYZER_H_
#define VELMO_SEARCH_WORD_ANALYZER_H_

#include <optional>
#include <string>
#include <string_view>

#include "search/word_tokenizer.h"
#include "skelvan/tokenizer/stemmer.h"
#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_recording.h"
#include "skelvan/tokenizer/token_stream.h"

namespace velmo::search {

enum class WordChain {
  kRaw,      // "velmo_raw": long words dropped, lower-cased, ASCII-folded
  kStemmed,  // "velmo_stem": the same, then stemmed (Snowball English)
};

// A stream of either chain; one of the stemmed chain may hand out its
// tokens before the stemmer and stem them on request.
class WordAnalyzerStream final : public skelvan::tokenizer::StemOnRequestStream {
 public:
  // What a stream borrows from its analyzer.
  struct Parts {
    skelvan::tokenizer::Token* token;              // the analyzer's token
    std::string* compose_scratch;                  // for composing words beyond ASCII
    std::string* rewrite_scratch;                  // for lower-casing and folding them
    skelvan::tokenizer::SnowballStemmer* stemmer;  // null: the raw chain
    // Receives each token as it comes to the stemmer; may be null.
    skelvan::tokenizer::TokenRecording* unstemmed;
    // Whether tokens are handed out before the stemmer, for stem() to stem.
    bool stem_on_request;
  };

  WordAnalyzerStream(std::string_view text, const Parts& parts);

  bool advance() override;
  const skelvan::tokenizer::Token& token() const override { return *parts_.token; }
  skelvan::tokenizer::Token& token_mut() override { return *parts_.token; }
  // The current token through the stemmer (the raw chain's: the token's
  // own text).
  std::string_view stem() override;

  // Many tokens a call. Their texts are made as advance() makes them, an
  // ASCII word's lower-cased in a register and stored once, in its inline
  // form.
  bool next_block(skelvan::tokenizer::TokenBlock& block) override;
  std::string_view stem(const skelvan::tokenizer::TokenBlock& block, size_t i) override;

 private:
  // A word found before its turn, so that the stem cache entry it will need
  // is on its way while the word before it is handed out.
  struct Ahead {
    WordScanner::Word word;
    // When `keyed`: the stem key's bytes in order (the word lower-cased,
    // zero-padded, its length last), kept whole so that the 16-byte store
    // that writes them forwards to the loads that read them.
    alignas(16) char key_bytes[16];
    bool keyed;  // an ASCII word the stem cache holds, when stemming
  };

  // Scans for the word after those handed out and taken ahead; false at
  // the end of the text.
  bool scan_ahead(Ahead& ahead);
  // Puts the ASCII word `ahead`, lower-cased, into the token's text and
  // stems it; `position` is the token's. REQUIRES: its length is below
  // kLongWordLimit.
  void take_ascii_word(const Ahead& ahead, uint64_t position);
  // Puts any other word into the token's text through the chain's layers;
  // false when the long-word filter drops it.
  bool take_other_word(const WordScanner::Word& word, uint64_t position);
  // Records the token, `word` at `position` with its text as it is now.
  void record_unstemmed(const WordScanner::Word& word, uint64_t position);
  // Adds the token of `word` at `position` to `block`; false when the
  // long-word filter drops it. REQUIRES: !block.full(); tokens are not
  // stemmed as they go.
  bool push_word(const WordScanner::Word& word, uint64_t position,
                 skelvan::tokenizer::TokenBlock& block);
  // The same for the ASCII word [from, to) of `text` (the scan's) of at
  // most TokenBlock::kMaxInlineText bytes, in its inline form; recorded
  // when kRecording. REQUIRES: kRecording == (parts_.unstemmed != nullptr).
  template <bool kRecording>
  void push_short_ascii_word(std::string_view text, size_t from, size_t to, uint64_t position,
                             skelvan::tokenizer::TokenBlock& block);
  // The same for an ASCII word longer than that and shorter than
  // kLongWordLimit.
  void push_long_ascii_word(const WordScanner::Word& word, uint64_t position,
                            skelvan::tokenizer::TokenBlock& block);
  // Adds the words the scan marked (WordScanner::take_marked) to `block`
  // while it has room, `position` the last one's and then theirs. REQUIRES:
  // kRecording == (parts_.unstemmed != nullptr).
  template <bool kRecording>
  void take_marked_words(uint64_t& position, skelvan::tokenizer::TokenBlock& block);

  WordScanner words_;  // where the words are
  Parts parts_;        // borrowed from the analyzer
  // The thread's stems; null without a stemmer.
  skelvan::tokenizer::SnowballStemmer::StemCache* cache_;
  // Whether advance() stems each token (a stemmer, not on request).
  bool stems_each_token_;
  std::string stem_;  // the last stem() asked for, on request
  // The next word, when `has_ahead_`, is ahead_[next_]; the other one is
  // the current word's while it is taken.
  Ahead ahead_[2];
  size_t next_ = 0;
  bool has_ahead_ = false;  // whether a word is held that was not handed out
};

template <WordChain kChain>
class WordAnalyzer {
 public:
  // Resets the token and returns a stream over `text` that fills it.
  WordAnalyzerStream token_stream(std::string_view text) { return start(text, nullptr); }

  // The same stream, which also records into `unstemmed` (cleared first)
  // each token as it comes to the stemmer: the tokens of "velmo_raw".
  WordAnalyzerStream token_stream_recording_unstemmed(
      std::string_view text,
      skelvan::tokenizer::TokenRecording* unstemmed) requires(kChain == WordChain::kStemmed) {
    unstemmed->clear();
    return start(text, unstemmed, /*stem_on_request=*/false);
  }

  // A stream of the tokens of "velmo_raw" over `text`, each of which stem()
  // stems into the token of this chain; each is also recorded into
  // `unstemmed` (cleared first) unless it is null.
  WordAnalyzerStream token_stream_stemming_on_request(
      std::string_view text,
      skelvan::tokenizer::TokenRecording* unstemmed) requires(kChain == WordChain::kStemmed) {
    if (unstemmed != nullptr) unstemmed->clear();
    return start(text, unstemmed, /*stem_on_request=*/true);
  }

 private:
  WordAnalyzerStream start(std::string_view text, skelvan::tokenizer::TokenRecording* unstemmed,
                           bool stem_on_request = false) {
    token_.reset();
    compose_scratch_.clear();
    rewrite_scratch_.clear();
    return WordAnalyzerStream(text, {&token_, &compose_scratch_, &rewrite_scratch_,
                                     stemmer_ ? &*stemmer_ : nullptr, unstemmed, stem_on_request});
  }

  skelvan::tokenizer::Token token_;  // filled by this analyzer's streams
  std::string compose_scratch_;      // reused by every word beyond ASCII
  std::string rewrite_scratch_;      // swapped with the texts of such words
  // The stemmer of the stemmed chain, this copy's own.
  std::optional<skelvan::tokenizer::SnowballStemmer> stemmer_ =
      kChain == WordChain::kStemmed ? std::optional(skelvan::tokenizer::SnowballStemmer(
                                          skelvan::tokenizer::StemmerLanguage::kEnglish))
                                    : std::nullopt;
};

}  // namespace velmo::search

#endif  // VELMO_SEARCH_WORD_ANALYZER_H_
