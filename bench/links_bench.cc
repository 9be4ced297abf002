// Costs of link analysis over a vault: extracting the links of every note,
// rewriting every note for one moved note, and building the resolver.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "vault/link_key.h"
#include "vault/link_resolver.h"
#include "vault/link_rewrite.h"
#include "vault/links.h"
#include "vault/relocate.h"

namespace {

using velmo::vault::LinkResolver;
using velmo::vault::Relocation;

// Measures link extraction, link rewriting, resolver building and key making with Google
// Benchmark. The extraction and rewriting runs share one generated corpus, built by the first of
// them to ask for it and only read afterwards. Each run prepares its inputs before its timing
// loop, so that loop covers just the operation under test and the work of using up its result.
constexpr int kFolders = 100;

// The number alone fixes the folder, so a link can be spelled from it: 205 gives "folder-5/note
// 205.md".
std::string note_path(int i) {
  return "folder-" + std::to_string(i % kFolders) + "/note " + std::to_string(i) + ".md";
}

// A vault of `count` notes of about 2 KB, each with prose, a fenced block,
// a code span and a dozen links in the usual spellings.
struct Corpus {
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  size_t bytes = 0;
};

// The static is filled on the first call and `count` is ignored after that, so every caller must
// pass the same number. `count` must be at least 1, or the range of link targets is empty.
const Corpus& corpus(int count) {
  static const Corpus built = [count] {
    static const char* const kWords[] = {
        "meeting", "plan",   "review", "the",  "draft",         "with",   "notes", "about",
        "ideas",   "budget", "and",    "team", "\u00e9t\u00e9", "follow", "up",    "on"};
    // The fixed seed repeats the same texts on every run, which keeps timings comparable.
    std::mt19937 random(7);
    // Both bounds are inclusive and must match the 16 entries of kWords.
    std::uniform_int_distribution<int> word(0, 15);
    std::uniform_int_distribution<int> other(0, count - 1);
    Corpus c;
    for (int i = 0; i < count; ++i) c.paths.push_back(note_path(i));
    for (int i = 0; i < count; ++i) {
      std::string text = "# Note " + std::to_string(i) + "\n\n";
      for (int line = 0; line < 24; ++line) {
        for (int w = 0; w < 10; ++w) text += std::string(kWords[word(random)]) + " ";
        const int j = other(random);
        // 24 lines over six cases give every note each shape four times.
        switch (line % 6) {
          case 0:
            text += "[[note " + std::to_string(j) + "]]";
            break;
          case 1:
            text += "[[folder-" + std::to_string(j % kFolders) + "/note " + std::to_string(j) +
                    "|alias]]";
            break;
          case 2:
            // The target is relative to the note's own folder, one level below the root, hence the
            // "../"; the space in the file name is written as %20.
            text += "[see](../folder-" + std::to_string(j % kFolders) + "/note%20" +
                    std::to_string(j) + ".md \"title\")";
            break;
          case 3:
            text += "`code [[x]]` and https://example.com/page";
            break;
          case 4:
            // No path in the corpus has such a name, so this covers links without a target.
            text += "[[missing " + std::to_string(j) + "#part]]";
            break;
          case 5:
            text += "\n```\nlet x = [y](z.md);\n```";
            break;
        }
        text += "\n";
      }
      // Counted before the move below, which leaves `text` with an unspecified value.
      c.bytes += text.size();
      c.texts.push_back(std::move(text));
    }
    return c;
  }();
  return built;
}

void BM_ExtractLinks10kNotes(benchmark::State& state) {
  const Corpus& c = corpus(10000);
  // Built outside the loop, so its cost stays out of the extraction figure.
  const LinkResolver resolver(c.paths);
  for (auto _ : state) {
    size_t links = 0;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      links += velmo::vault::extract_links_from_content(c.texts[i], resolver, c.paths[i]).size();
    }
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_ExtractLinks10kNotes)->Unit(benchmark::kMillisecond);

void BM_RewriteLinks10kNotesForOneMove(benchmark::State& state) {
  const Corpus& c = corpus(10000);
  const Relocation plan = Relocation::of_note(c.paths, note_path(7), "elsewhere/renamed note.md")
                              .with_files("/nonexistent");
  for (auto _ : state) {
    size_t changed = 0;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      auto context = velmo::vault::RewriteContext::for_note(plan, c.paths[i]);
      // The comparison uses the result and adds 1 for a changed note; its cost is timed too.
      changed += velmo::vault::rewrite_links_in_content(c.texts[i], context) != c.texts[i];
    }
    benchmark::DoNotOptimize(changed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_RewriteLinks10kNotesForOneMove)->Unit(benchmark::kMillisecond);

void BM_ExtractLinksLargeNote(benchmark::State& state) {
  const Corpus& c = corpus(10000);
  std::string large;
  // Joins whole notes up to at least 4 MiB, roughly 2,000 of them; the index is unchecked and
  // relies on the corpus being larger.
  for (size_t i = 0; large.size() < (4u << 20); ++i) large += c.texts[i];
  const LinkResolver resolver(c.paths);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmo::vault::extract_links_from_content(large, resolver, "a/b.md"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large.size()));
}
BENCHMARK(BM_ExtractLinksLargeNote)->Unit(benchmark::kMillisecond);

void BM_BuildResolver100kNotes(benchmark::State& state) {
  std::vector<std::string> paths;
  // Numbers from 70,000 on wrap round, so the last 30,000 entries repeat the first 30,000 paths
  // exactly.
  for (int i = 0; i < 100000; ++i) paths.push_back(note_path(i % 70000));  // shared names too
  // Each iteration also destroys the temporary resolver, so teardown is part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(LinkResolver(paths));
}
BENCHMARK(BM_BuildResolver100kNotes)->Unit(benchmark::kMillisecond);

void BM_LinkKey(benchmark::State& state) {
  // Argument 0 takes the plain ASCII text, 1 the one with a combining accent and non-ASCII
  // capitals.
  const std::string text =
      state.range(0) ? "Proje\u0301cts/R\u00c9SUM\u00c9 \u0130dea" : "Projects/Resume Idea";
  for (auto _ : state) benchmark::DoNotOptimize(velmo::vault::link_key(text));
}
BENCHMARK(BM_LinkKey)->Arg(0)->Arg(1);

}  // namespace
