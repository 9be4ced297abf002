#include "search/locate.h"

namespace velmo::search::locate {

std::vector<std::string> tokens(skelvan::tokenizer::TextAnalyzer& analyzer, std::string_view text) {
  std::vector<std::string> out;
  analyzer.token_stream(text).process(
      [&](const skelvan::tokenizer::Token& token) { out.push_back(token.text); });
  return out;
}

}  // namespace velmo::search::locate
