// Costs of reading a note's frontmatter, which the indexer pays for every
// note it indexes, and of one tag edit.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "frontmatter/front_matter.h"
#include "frontmatter/tag_edit.h"

namespace {

std::string typical_note() {
  // The body is padded one 53-byte line at a time until the note reaches 4096 bytes, so its size
  // ends between 4096 and 4148.
  std::string text =
      "---\ntitle: Weekly planning\ntags: [work, planning, q3]\n"
      "created_at: 2026-11-14 10:15:00\nword_count: 512\n"
      "properties:\n  status: open\n  priority: 2\n---\n\n# Weekly planning\n\n";
  while (text.size() < 4096) text += "Some paragraph text about the plan, with a [[link]].\n";
  return text;
}

void BM_ParseContentWithHeader(benchmark::State& state) {
  const std::string text = typical_note();
  for (auto _ : state) benchmark::DoNotOptimize(velmo::frontmatter::parse_content(text));
  // The rate counts the whole note, body included, and not just the header.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseContentWithHeader);

void BM_ParseContentWithoutHeader(benchmark::State& state) {
  // Both calls return the same text, so a position found in one is valid in the other. The cut
  // falls at the heading, which leaves no opening "---".
  const std::string text = typical_note().substr(typical_note().find("# Weekly"));
  for (auto _ : state) benchmark::DoNotOptimize(velmo::frontmatter::parse_content(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseContentWithoutHeader);

void BM_SetTags(benchmark::State& state) {
  const std::string text = typical_note();
  // Two of the tags are already in the note and two are new, while its q3 is dropped, so the list
  // really changes. `text` is constant, so every iteration edits the same original.
  const std::vector<std::string> tags = {"work", "planning", "2026", "next week"};
  for (auto _ : state) benchmark::DoNotOptimize(velmo::frontmatter::set_tags(text, tags));
}
BENCHMARK(BM_SetTags);

}  // namespace
