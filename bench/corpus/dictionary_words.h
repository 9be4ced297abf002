// The key set of the term-dictionary benchmarks: about 1,000,000 distinct
// words in byte order, made from the corpus word list with common English
// endings and padded with pseudo-words drawn from the corpus generator.
#ifndef VELMO_BENCH_CORPUS_DICTIONARY_WORDS_H_
#define VELMO_BENCH_CORPUS_DICTIONARY_WORDS_H_

#include <string>
#include <vector>

namespace velmo::corpus {

// Built once on first use from the default word list (word_list.h): the same
// words on every run and every machine. Aborts with a message when the list
// cannot be read: the benchmarks have no meaningful way on without it.
const std::vector<std::string>& dictionary_words();

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_DICTIONARY_WORDS_H_
