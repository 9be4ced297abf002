// The n-grams of a file-name phrase that need no postings.
//
// A word searched in the "filename" field becomes the phrase of its n-grams
// (2 to 6 characters, lower-cased, ASCII-folded), all at one offset. A
// shorter n-gram that lies inside a longer one of the phrase is found in
// every name that holds the longer one, so only the longer one's postings
// need opening (see PhraseQuery::new_with_implied_terms). That holds as long
// as the shorter one is the folding of a run of two or more characters of
// every name the longer one can come from. Folding turns some characters
// into several ("ß" into "ss", U+FB01 into "fi"), and an n-gram cut through
// such a character is not one: "strasse" may come from a name "Straße",
// whose n-grams hold "strass" and "trasse" but neither "ss" nor "stras".
// So an n-gram counts as implied only where neither of its ends inside the
// longer one could fall within one character's folding, and some boundary
// inside it could not either (it then spans two characters or more).
#ifndef VELMO_SEARCH_FILENAME_PHRASE_H_
#define VELMO_SEARCH_FILENAME_PHRASE_H_

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "skelvan/query/phrase_query.h"

namespace velmo::search {

// Whether every text that the file-name analyzer's lower-casing and ASCII
// folding turn into `folded` has a character boundary at byte `at` of it:
// no single character's folding could straddle `at`. Both ends are certain.
// REQUIRES: `folded` is valid UTF-8 and `at` one of its character
// boundaries.
bool is_certain_boundary(std::string_view folded, size_t at);

// One flag per term of `terms`, an exact phrase of the file-name field's
// n-grams: true for an n-gram that lies inside a longer term at the same
// offset with both of its ends certain there, and that has a certain inner
// boundary (so that it spans two characters or more of any name). The
// longest terms are never flagged. A phrase with a term that is not valid
// UTF-8 text gets no flags set.
std::vector<bool> implied_filename_ngrams(std::span<const skelvan::query::PhraseTerm> terms);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_FILENAME_PHRASE_H_
