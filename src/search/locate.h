// Finding where a hit's words are in its text: the tokens of a text under
// one analyzer, and the line, the paragraph and the highlight that a hit
// shows under its title.
#ifndef VELMO_SEARCH_LOCATE_H_
#define VELMO_SEARCH_LOCATE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/tokenizer/text_analyzer.h"

namespace velmo::search::query {
class Matcher;
}

namespace velmo::search::locate {

// The texts of the tokens that `analyzer` makes of `text`, in order.
std::vector<std::string> tokens(skelvan::tokenizer::TextAnalyzer& analyzer, std::string_view text);

// The line of a body that a hit was found by.
struct Located {
  size_t line;            // its number among all the body's lines, from 0
  std::string text;       // the line itself
  std::string paragraph;  // the non-blank lines around it, joined with "\n"

  friend bool operator==(const Located&, const Located&) = default;
};

// The first line of `body` that is not blank and that `matcher` matches,
// with its paragraph: the directly preceding and following lines up to a
// blank one (one of only white space) in each direction. Lines end at line
// feeds; a carriage return before one is not part of the line. None when
// no line matches.
std::optional<Located> locate_line(query::Matcher& matcher, std::string_view body);

// The line of `body` that holds byte `offset`, numbered and with its
// paragraph as locate_line gives them: for a caller that found the first
// matching word of a body itself. REQUIRES: offset < body.size(), and the
// byte is not part of a blank line or a line end.
Located located_at(std::string_view body, size_t offset);

// The first line of `text` that `matcher` matches, or none.
std::optional<std::string> first_matching_line(query::Matcher& matcher, std::string_view text);

}  // namespace velmo::search::locate

#endif  // VELMO_SEARCH_LOCATE_H_
