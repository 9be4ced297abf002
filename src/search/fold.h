// Text folding: the one form under which the vault's search compares text
// without regard to case and accents (file stems, tags, folder keys, and the
// query terms compared with them).
#ifndef VELMO_SEARCH_FOLD_H_
#define VELMO_SEARCH_FOLD_H_

#include <string>
#include <string_view>

namespace velmo::search {

// `text` recomposed to canonical composition (NFC) with every combining
// mark left over dropped, then lower-cased and folded to ASCII exactly as
// the index's lower-caser and ASCII folder do: "Café" and "CAFE\u0301" are
// "cafe", "ÅNGSTRÖM" is "angstrom".
std::string fold(std::string_view text);

// `text` recomposed to canonical composition (NFC), marks kept: "e\u0301"
// gives "é". Text that is not UTF-8 comes back unchanged.
std::string compose(std::string_view text);

// Appends `text` recomposed to NFC with every combining mark (general
// category Mark) left over dropped: "e\u0301" gives "é", a mark with no
// precomposed partner disappears. `scratch` is working storage the caller
// keeps, so that repeated calls do not allocate. Text that is not UTF-8 is
// appended unchanged.
void append_composed_without_marks(std::string_view text, std::string& out, std::string& scratch);

// Whether `c` is of the general category Mark (Mn, Mc, Me).
bool is_combining_mark(char32_t c);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_FOLD_H_
