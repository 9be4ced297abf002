// Occur: the role of a clause in a boolean combination, shared by the user
// query syntax tree, the query parser's logical tree and the boolean query.
#ifndef SKELVAN_QUERY_GRAMMAR_OCCUR_H_
#define SKELVAN_QUERY_GRAMMAR_OCCUR_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace skelvan::query_grammar {

// Stored in one byte; the codes are fixed.
enum class Occur : uint8_t {
  kShould = 0,   // optional: the clause may match
  kMust = 1,     // required: a document must match the clause
  kMustNot = 2,  // excluded: documents that match the clause are removed
};

// The debug text of an occur: "Should", "Must" or "MustNot".
std::string_view occur_name(Occur occur);

// Appends the debug text of a list of (occur, X) pairs: "[(Must, x), (Should,
// y)]", each X written by `append_x(out, x)`.
template <typename T, typename AppendX>
void append_occur_pairs_debug(std::string& out, std::span<const std::pair<Occur, T>> pairs,
                              AppendX&& append_x) {
  out += '[';
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ", ";
    out += '(';
    out += occur_name(pairs[i].first);
    out += ", ";
    append_x(out, pairs[i].second);
    out += ')';
  }
  out += ']';
}

}  // namespace skelvan::query_grammar

#endif  // SKELVAN_QUERY_GRAMMAR_OCCUR_H_
