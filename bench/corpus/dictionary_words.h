// The key set of the term-dictionary benchmarks: about 1,000,000 distinct
// words in byte order, made from the system word list with common English
// endings and padded with pseudo-words when the list is short or missing.
#ifndef VELMO_BENCH_CORPUS_DICTIONARY_WORDS_H_
#define VELMO_BENCH_CORPUS_DICTIONARY_WORDS_H_

#include <string>
#include <vector>

namespace velmo::corpus {

// Built once on first use; the same words on every run.
const std::vector<std::string>& dictionary_words();

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_DICTIONARY_WORDS_H_
