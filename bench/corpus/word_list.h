// WordList: the corpus vocabulary, read from a system word list (one word a
// line) and ranked for the draw of running text: a fixed set of common
// English words first, then the rest in an order shuffled by the seed. Ranks
// are drawn by the two-regime law of WeightedSampler::lexicon, which gives the
// text about as many distinct words per million as real English notes.
#ifndef VELMO_BENCH_CORPUS_WORD_LIST_H_
#define VELMO_BENCH_CORPUS_WORD_LIST_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/rng.h"
#include "corpus/weighted_sampler.h"
#include "error/app_error.h"

namespace velmo::corpus {

// Debian's `wamerican` list.
inline constexpr std::string_view kDefaultWordList = "/usr/share/dict/american-english";

class WordList {
 public:
  // Reads `path` and ranks its words for `seed`. Lines holding an apostrophe
  // (possessives), blanks or ill-formed UTF-8 are dropped. Fails when the
  // file cannot be read or keeps fewer than 1000 words.
  static Result<WordList> load(const std::filesystem::path& path, uint64_t seed);

  // Builds the list from `text` (the file's content) as load does.
  static Result<WordList> from_text(std::string_view text, uint64_t seed);

  size_t size() const { return offsets_.size(); }

  // The word of rank `rank`. REQUIRES: rank < size().
  std::string_view at(size_t rank) const {
    return std::string_view(pool_).substr(offsets_[rank], lengths_[rank]);
  }

  // A word of running text: low ranks are frequent.
  std::string_view draw(Rng& rng) const { return at(lexicon_.sample(rng)); }

  // A word outside the common head (no function words), by the same law:
  // for names, headings and topics.
  std::string_view draw_content(Rng& rng) const { return at(head_ + content_.sample(rng)); }

  // A word of only lower-case ASCII letters, 3 to 12 of them, outside the
  // common head of the list, by the same law; usable as a tag or a code
  // identifier.
  std::string_view draw_plain(Rng& rng) const { return at(plain_[plain_law_.sample(rng)]); }

 private:
  WordList(std::string pool, std::vector<uint32_t> offsets, std::vector<uint16_t> lengths,
           size_t head, std::vector<uint32_t> plain);

  std::string pool_;               // every kept word, back to back
  std::vector<uint32_t> offsets_;  // by rank: where the word starts in pool_
  std::vector<uint16_t> lengths_;  // by rank: its length in bytes
  size_t head_;                    // ranks of the common head: 0 .. head_-1
  std::vector<uint32_t> plain_;    // ranks of the words draw_plain picks from
  WeightedSampler lexicon_;        // over ranks
  WeightedSampler content_;        // over ranks from head_ on
  WeightedSampler plain_law_;      // over plain_
};

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_WORD_LIST_H_
