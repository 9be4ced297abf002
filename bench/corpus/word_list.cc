/*
 * Turns the text of a word list into a ranked vocabulary that words can be drawn from. load reads
 * the whole file into memory and hands it to from_text, which filters and deduplicates the lines,
 * puts the common words first, shuffles the rest and packs them into one string. The constructor
 * then builds three samplers over that ranking: all ranks, the ranks past the common head, and the
 * plain words. Both input checks in from_text have to pass before construction, because
 * WeightedSampler aborts when it gets no weights.
 */
#include "corpus/word_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <utility>

#include "vault/path_parts.h"

namespace velmo::corpus {
namespace {

// The most frequent words of English prose, in falling order: they take the
// top ranks so that the generated text has a realistic head (and stop words
// to search through). Words missing from the list are skipped.
constexpr std::string_view kCommonWords[] = {
    "the",   "of",    "and",   "to",     "a",     "in",    "is",   "that", "for",  "it",
    "as",    "was",   "with",  "be",     "by",    "on",    "not",  "he",   "this", "are",
    "or",    "his",   "from",  "at",     "which", "but",   "have", "an",   "had",  "they",
    "you",   "were",  "their", "one",    "all",   "we",    "can",  "her",  "has",  "there",
    "been",  "if",    "more",  "when",   "will",  "would", "who",  "so",   "no",   "she",
    "other", "its",   "may",   "these",  "what",  "them",  "than", "some", "him",  "time",
    "into",  "only",  "do",    "out",    "could", "new",   "any",  "my",   "also", "two",
    "then",  "first", "like",  "our",    "over",  "such",  "me",   "make", "work", "about",
    "most",  "after", "use",   "should", "note",  "need",  "each", "just", "how",  "where",
};

// How many of the most frequent ranks follow the Zipf law before the steeper
// tail; set so that the text has about as many distinct words per million
// tokens as English Markdown (bench/README.md).
constexpr size_t kKernelWords = 1300;

// The length is counted in bytes, which equals letters here because a byte outside a-z rejects the
// word.
bool is_plain(std::string_view w) {
  if (w.size() < 3 || w.size() > 12) return false;
  for (char c : w) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(AppError::io_at(path.string(), IoError::from_errno(errno)));
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read error is saved first.
      const int err = errno;
      ::close(fd);
      return std::unexpected(AppError::io_at(path.string(), IoError::from_errno(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// The samplers read offsets_, head_ and plain_, not the parameters, which have been moved from by
// then. This relies on the header declaring those members before the samplers, since members are
// initialized in declaration order.
WordList::WordList(std::string pool, std::vector<uint32_t> offsets, std::vector<uint16_t> lengths,
                   size_t head, std::vector<uint32_t> plain)
    : pool_(std::move(pool)),
      offsets_(std::move(offsets)),
      lengths_(std::move(lengths)),
      head_(head),
      plain_(std::move(plain)),
      lexicon_(WeightedSampler::lexicon(offsets_.size(), kKernelWords)),
      content_(WeightedSampler::lexicon(offsets_.size() - head_, kKernelWords)),
      plain_law_(WeightedSampler::lexicon(plain_.size(), kKernelWords)) {}

Result<WordList> WordList::load(const std::filesystem::path& path, uint64_t seed) {
  auto text = read_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return from_text(*text, seed);
}

Result<WordList> WordList::from_text(std::string_view text, uint64_t seed) {
  // Keep each usable word once, in file order.
  std::vector<std::string_view> words;
  // Maps each word to its index in words. The keys are views into the caller's text, which must
  // stay alive until the words are copied into the pool.
  std::unordered_map<std::string_view, size_t> seen;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without a newline gives npos, and npos + 1 wraps to 0: nothing would be removed
    // and the loop would never end.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The 64-byte cap also keeps each length well within uint16_t.
    if (line.empty() || line.size() > 64) continue;
    if (line.find_first_of("' \t") != std::string_view::npos) continue;
    if (!vault::is_valid_utf8(line)) continue;
    if (seen.emplace(line, words.size()).second) words.push_back(line);
  }
  // The minimum far exceeds the number of common words, so ranks past the head exist for content_
  // to draw from.
  if (words.size() < 1000) {
    return std::unexpected(AppError::generic("the word list holds fewer than 1000 usable words"));
  }

  // Rank: common words first, then the others shuffled (Fisher-Yates).
  std::vector<std::string_view> ranked;
  ranked.reserve(words.size());
  std::vector<bool> taken(words.size());
  for (std::string_view common : kCommonWords) {
    auto it = seen.find(common);
    if (it == seen.end()) continue;
    ranked.push_back(common);
    taken[it->second] = true;
  }
  const size_t head = ranked.size();
  for (size_t i = 0; i < words.size(); ++i) {
    if (!taken[i]) ranked.push_back(words[i]);
  }
  Rng rng = Rng::for_stream(seed, 0x776f726473);  // "words"
  for (size_t i = ranked.size() - 1; i > head; --i) {
    // Only ranks from head on move. With head 100 and i 999, below(900) gives 0 to 899, so j falls
    // in 100 to 999.
    const size_t j = head + rng.below(i - head + 1);
    std::swap(ranked[i], ranked[j]);
  }

  std::string pool;
  std::vector<uint32_t> offsets;
  std::vector<uint16_t> lengths;
  std::vector<uint32_t> plain;
  offsets.reserve(ranked.size());
  lengths.reserve(ranked.size());
  for (size_t r = 0; r < ranked.size(); ++r) {
    offsets.push_back(static_cast<uint32_t>(pool.size()));
    lengths.push_back(static_cast<uint16_t>(ranked[r].size()));
    pool += ranked[r];
    // Ranks are stored in ascending order, so plain_law_ favours the plain words that rank
    // highest.
    if (r >= head && is_plain(ranked[r])) plain.push_back(static_cast<uint32_t>(r));
  }
  if (plain.empty()) {
    return std::unexpected(AppError::generic("the word list holds no plain lower-case words"));
  }
  return WordList(std::move(pool), std::move(offsets), std::move(lengths), head, std::move(plain));
}

}  // namespace velmo::corpus
