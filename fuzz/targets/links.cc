// Links in note text: the wiki and inline grammar, link extraction through
// a resolver, and link rewriting for a rename of one of the notes.
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "vault/link_grammar.h"
#include "vault/link_resolver.h"
#include "vault/link_rewrite.h"
#include "vault/links.h"
#include "vault/relocate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo::vault;
  velmo::fuzz::InputReader input(data, size);
  const std::string note_path(input.part());
  const std::string text(input.rest());

  for (size_t from = 0; from < text.size();) {
    auto link = find_wiki_link(text, from);
    if (!link) break;
    (void)split_wikilink(link->inner);
    // The pointer difference works only while `inner` is a view into `text`. An `inner` at offset
    // 2 with length 1 gives 3, where the next search starts.
    const size_t end = static_cast<size_t>(link->inner.data() - text.data()) + link->inner.size();
    velmo::fuzz::fuzz_check(link->open >= from && end > from, "the wiki link scan moves forward");
    from = end;
  }
  // Steps by one character rather than past a parsed link, so nested brackets are tried too: "[["
  // makes two calls.
  for (size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
    (void)parse_inline_link(text, open);
  }
  (void)percent_decode(text);

  const std::vector<std::string> notes = {"a.md", "Projects/b.md", "Projects/Deep/c d.md"};
  const LinkResolver resolver(notes);
  (void)extract_links_from_content(text, resolver, note_path.empty() ? "x.md" : note_path);

  // The plan covers one moved note. The loop below rewrites the text once as a note that stayed
  // put and once as the moved note, named by its new path.
  const Relocation plan = Relocation::of_note(notes, "Projects/b.md", "Elsewhere/b2.md");
  for (const char* current : {"a.md", "Elsewhere/b2.md"}) {
    RewriteContext context = RewriteContext::for_note(plan, current);
    (void)rewrite_links_in_content(text, context);
  }
  return 0;
}
