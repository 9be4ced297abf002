// TokenizerManager: the registry of named analyzers through which the
// analyzer names stored in a schema are resolved.
//
// A manager is a shared handle: copies share one map, so an analyzer
// registered through one copy is seen through all of them, and the map
// lives as long as any copy. Any thread may register and look up; lookups
// run in parallel under a read lock and hand out independent copies.
#ifndef SKELVAN_TOKENIZER_TOKENIZER_MANAGER_H_
#define SKELVAN_TOKENIZER_TOKENIZER_MANAGER_H_

#include <memory>
#include <optional>
#include <string_view>

#include "skelvan/tokenizer/text_analyzer.h"

namespace skelvan::tokenizer {

class TokenizerManager {
 public:
  // A manager with no analyzer.
  TokenizerManager();

  // A new manager holding the four built-in analyzers, registered in this
  // order:
  //   "raw"         RawTokenizer
  //   "default"     SimpleTokenizer, RemoveLongFilter 40, LowerCaser
  //   "en_stem"     the same, then Stemmer for English
  //   "whitespace"  WhitespaceTokenizer
  static TokenizerManager with_defaults();

  // Stores `analyzer` under `name`, replacing any analyzer already there.
  void register_analyzer(std::string_view name, TextAnalyzer analyzer);
  // The same for a tokenizer or filter chain, boxed into an analyzer.
  template <Tokenizer T>
  void register_analyzer(std::string_view name, T tokenizer) {
    register_analyzer(name, TextAnalyzer::from_tokenizer(std::move(tokenizer)));
  }

  // A copy of the analyzer registered under exactly `name` (bytes compared,
  // case-sensitive), or nothing. Fetch once and keep the copy: each call
  // copies the whole chain.
  std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct Registry;

  std::shared_ptr<Registry> registry_;  // shared by every copy; never null
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TOKENIZER_MANAGER_H_
