/*
 * Maps an Occur to its debug name.
 */
#include "skelvan/query_grammar/occur.h"

#include "skelvan/ownedbytes/check.h"

namespace skelvan::query_grammar {

std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::kShould:
      return "Should";
    case Occur::kMust:
      return "Must";
    case Occur::kMustNot:
      return "MustNot";
  }
  // Reached only by a value outside the three enumerators, such as a cast byte.
  SKELVAN_CHECK(false, "invalid occur code");
  return {};
}

}  // namespace skelvan::query_grammar
