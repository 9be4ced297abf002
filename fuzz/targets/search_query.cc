// Query texts as typed: the app's search language, its options, and the
// engine's query grammar.
#include <string>

#include "fuzz/fuzz_target.h"
#include "search/query.h"
#include "search/search_opts.h"
#include "skelvan/query_grammar/query_grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmo::fuzz::InputReader input(data, size);
  const uint8_t choice = input.byte();
  const std::string text(input.rest());
  // The same byte picks the parser and, in the second branch, sets an option: 10 leaves remainder
  // 1 and has the 8 bit set, while 1 takes the same branch with it clear.
  if (choice % 3 == 0) {
    (void)skelvan::query_grammar::parse_query_lenient(text);
  } else if (choice % 3 == 1) {
    velmo::search::query::SearchOpts opts;
    opts.include_archive = (choice & 8) != 0;
    // The last argument is a constant, so a saved input replays the same way on a later run.
    const auto parsed = velmo::search::query::ParsedQuery::parse(text, opts, 1'700'000'000);
    (void)parsed.debug_string();
    (void)velmo::search::query::free_terms(parsed.free_text);
  } else {
    (void)velmo::search::query::read_search_opts(text);
  }
  return 0;
}
