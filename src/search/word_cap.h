// The bound on the words one search looks for: pasted text is a normal
// search input, and every word costs the search its clauses on several
// fields, so a pasted page is searched by its first words only.
#ifndef VELMO_SEARCH_WORD_CAP_H_
#define VELMO_SEARCH_WORD_CAP_H_

#include <cstddef>
#include <string>
#include <vector>

#include "search/query.h"

namespace velmo::search::query {

// The most words of free text a search looks for. A note found by a pasted
// paragraph holds its first words as well, so they still find it.
inline constexpr size_t kMaxSearchWords = 32;

struct CappedTerms {
  std::vector<FreeTerm> terms;  // the terms looked for, in order
  bool cut = false;             // whether words were left out
};

// The first `max_words` words of `terms`, words counted as the raw analyzer
// ("velmo_raw") cuts the terms' texts, a term with no word counting as one:
// the terms that fit whole, then the one that does not fit cut after its
// last word that does (a phrase keeps its first words), the rest dropped.
CappedTerms cap_words(std::vector<FreeTerm> terms, size_t max_words = kMaxSearchWords);

// The response's warning for a search whose words were cut to `max_words`.
std::string word_cap_warning(size_t max_words = kMaxSearchWords);

}  // namespace velmo::search::query

#endif  // VELMO_SEARCH_WORD_CAP_H_
