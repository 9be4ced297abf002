// Note headers as they come from any file: split, parsed strictly then
// leniently; the tag edit rewrites the header and must read back.
#include <array>
#include <string>

#include "frontmatter/front_matter.h"
#include "frontmatter/tag_edit.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo::frontmatter;
  velmo::fuzz::InputReader input(data, size);
  const std::string text(input.rest());
  const ParsedContent parsed = parse_content(text);
  velmo::fuzz::fuzz_check(parsed.body.size() <= text.size(), "the body is part of the text");
  if (parsed.front_matter) (void)created_at_timestamp(*parsed.front_matter);

  const std::array<std::string, 2> tags = {"fuzz", "Ünï code"};
  if (auto edited = set_tags(text, tags)) {
    const ParsedContent again = parse_content(*edited);
    velmo::fuzz::fuzz_check(again.front_matter.has_value(), "a tag edit leaves a readable header");
  }
  return 0;
}
