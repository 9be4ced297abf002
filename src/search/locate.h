// Finding where a hit's words are in its text: the tokens of a text under
// one analyzer, as the matcher of the search language compares them.
#ifndef VELMO_SEARCH_LOCATE_H_
#define VELMO_SEARCH_LOCATE_H_

#include <string>
#include <string_view>
#include <vector>

#include "skelvan/tokenizer/text_analyzer.h"

namespace velmo::search::locate {

// The texts of the tokens that `analyzer` makes of `text`, in order.
std::vector<std::string> tokens(skelvan::tokenizer::TextAnalyzer& analyzer, std::string_view text);

}  // namespace velmo::search::locate

#endif  // VELMO_SEARCH_LOCATE_H_
