/*
 * Keeps the analyzers in a hash map behind a reader-writer lock, reached through a shared pointer.
 * Registration holds the lock exclusively while it inserts or swaps; lookup holds it shared while
 * it finds and copies. A caller then tokenizes with its own copy, outside the lock.
 */
#include "skelvan/tokenizer/tokenizer_manager.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/raw_tokenizer.h"
#include "skelvan/tokenizer/remove_long_filter.h"
#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/stemmer.h"
#include "skelvan/tokenizer/whitespace_tokenizer.h"

namespace skelvan::tokenizer {
namespace {

// Byte limit of the built-in word analyzers: longer tokens are dropped.
constexpr size_t kMaxTokenBytes = 40;

// Lookups by string_view without building a key string.
struct NameHash {
  using is_transparent = void;
  // Stored std::string keys convert to a view here too, so a key and a looked-up view with the
  // same bytes hash alike.
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

constexpr std::string_view kLockFailure = "Acquiring the lock should never fail";

}  // namespace

struct TokenizerManager::Registry {
  mutable std::shared_mutex mutex;  // guards analyzers
  // find() with a string_view needs both the hash and the comparison to be transparent; with
  // either one plain, the lookup would need a std::string.
  std::unordered_map<std::string, TextAnalyzer, NameHash, std::equal_to<>> analyzers;
};

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

TokenizerManager TokenizerManager::with_defaults() {
  TokenizerManager manager;
  manager.register_analyzer("raw", RawTokenizer());
  // Filters apply in the order added: the byte limit is tested on the token before lower-casing,
  // and in "en_stem" below the stemmer receives lower-case text.
  manager.register_analyzer("default", TextAnalyzer::builder(SimpleTokenizer())
                                           .filter(RemoveLongFilter::limit(kMaxTokenBytes))
                                           .filter(LowerCaser())
                                           .build());
  manager.register_analyzer("en_stem", TextAnalyzer::builder(SimpleTokenizer())
                                           .filter(RemoveLongFilter::limit(kMaxTokenBytes))
                                           .filter(LowerCaser())
                                           .filter(Stemmer(StemmerLanguage::kEnglish))
                                           .build());
  manager.register_analyzer("whitespace", WhitespaceTokenizer());
  return manager;
}

void TokenizerManager::register_analyzer(std::string_view name, TextAnalyzer analyzer) {
  // Deferred so that lock() runs inside the try block while the lock object itself lives on to
  // cover the map access below.
  std::unique_lock<std::shared_mutex> lock(registry_->mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    SKELVAN_CHECK(false, kLockFailure);
  }
  // The analyzer replaced (if any) is destroyed after the lock is released.
  auto [it, inserted] = registry_->analyzers.try_emplace(std::string(name), std::move(analyzer));
  // try_emplace leaves its argument unmoved when the key exists, so `analyzer` still holds the new
  // one; the swap stores it and leaves the old one in the parameter.
  if (!inserted) std::swap(it->second, analyzer);
  lock.unlock();
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  std::shared_lock<std::shared_mutex> lock(registry_->mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    SKELVAN_CHECK(false, kLockFailure);
  }
  const auto it = registry_->analyzers.find(name);
  if (it == registry_->analyzers.end()) return std::nullopt;
  // The copy is made before the lock's destructor runs, so a concurrent registration cannot swap
  // the analyzer while it is being copied.
  return it->second;
}

}  // namespace skelvan::tokenizer
