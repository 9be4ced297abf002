// Costs of reading a note's frontmatter, which the indexer pays for every
// note it indexes, and of tag edits: on one typical note, and over every
// note of the benchmark corpus (10,000 generated notes unless
// VELMO_BENCH_VAULT names another vault).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "frontmatter/front_matter.h"
#include "frontmatter/tag_edit.h"
#include "frontmatter/tags.h"

namespace {

std::string typical_note() {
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseContentWithHeader);

void BM_ParseContentWithoutHeader(benchmark::State& state) {
  const std::string text = typical_note().substr(typical_note().find("# Weekly"));
  for (auto _ : state) benchmark::DoNotOptimize(velmo::frontmatter::parse_content(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseContentWithoutHeader);

void BM_SetTags(benchmark::State& state) {
  const std::string text = typical_note();
  const std::vector<std::string> tags = {"work", "planning", "2026", "next week"};
  for (auto _ : state) benchmark::DoNotOptimize(velmo::frontmatter::set_tags(text, tags));
}
BENCHMARK(BM_SetTags);

// A crafted note whose header holds 100 KB of keys that are lists, each
// compared with the others for repeats: in flow form ("[k1]: v") or as
// explicit keys ("? [k1, x]" then ": v"). Its tags are written as a text,
// which the strict reading refuses, so the lenient one reads it all again.
std::string list_keyed_note(bool explicit_keys) {
  std::string text = "---\ntags: a, b\n";
  for (int i = 0; text.size() < 100'000; ++i) {
    text += explicit_keys ? "? [k" + std::to_string(i) + ", x]\n: v\n"
                          : "[k" + std::to_string(i) + "]: v\n";
  }
  return text + "---\nbody\n";
}

void BM_ParseContentListKeyedHeader100KB(benchmark::State& state) {
  const std::string text = list_keyed_note(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(velmo::frontmatter::parse_content(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseContentListKeyedHeader100KB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SetTagsListKeyedHeader100KB(benchmark::State& state) {
  const std::string text = list_keyed_note(state.range(0) != 0);
  const std::vector<std::string> tags = {"work", "planning"};
  for (auto _ : state) benchmark::DoNotOptimize(velmo::frontmatter::set_tags(text, tags));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SetTagsListKeyedHeader100KB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const velmo::corpus::VaultNotes& corpus() { return velmo::corpus::BenchVault::shared_notes(); }

// Every note read as the indexer reads it: header split, YAML parsed, fields
// converted, body kept.
void BM_ParseContentCorpus(benchmark::State& state) {
  const auto& c = corpus();
  size_t with_header = 0;
  for (auto _ : state) {
    with_header = 0;
    for (const std::string& text : c.texts) {
      const auto parsed = velmo::frontmatter::parse_content(text);
      with_header += parsed.front_matter.has_value();
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.texts.size()));
  state.counters["with_header"] = static_cast<double>(with_header);
}
BENCHMARK(BM_ParseContentCorpus)->Unit(benchmark::kMillisecond);

// One tag edit on every note: the note's own tags and one more, as the tag
// editor writes them back.
void BM_SetTagsCorpus(benchmark::State& state) {
  const auto& c = corpus();
  std::vector<std::vector<std::string>> tags;
  for (const std::string& text : c.texts) {
    const auto parsed = velmo::frontmatter::parse_content(text);
    std::vector<std::string> wanted;
    if (parsed.front_matter && parsed.front_matter->tags) wanted = *parsed.front_matter->tags;
    wanted.push_back("Reviewed");
    tags.push_back(velmo::frontmatter::clean_tags(wanted));
  }
  size_t refused = 0;
  for (auto _ : state) {
    refused = 0;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const auto edited = velmo::frontmatter::set_tags(c.texts[i], tags[i]);
      refused += !edited.has_value();
      benchmark::DoNotOptimize(edited);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.texts.size()));
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_SetTagsCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
