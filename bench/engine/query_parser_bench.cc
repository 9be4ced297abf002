// The query parser on the queries people type: the lenient grammar, leaf
// resolution over the default fields with their analyzers, and the queries
// built, per parse.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "skelvan/query/query_parser.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace {

using skelvan::query::QueryParser;
using skelvan::schema::Field;

constexpr std::string_view kQueries[] = {
    "meeting notes",
    "\"quarterly review\" budget -draft",
    "title:(budget plan) OR finance^2",
    "(alpha OR beta) AND NOT gamma 'exact phrase'~2",
    "kubernetes deployment rollback strategy for staging",
};

// Six text fields with positions, as the notes search gives its parser,
// boosted as it boosts them; `field_count` of them are default fields.
QueryParser notes_parser(size_t field_count) {
  using namespace skelvan::schema;
  const TextOptions text = TextOptions{}.set_indexing_options(
      TextFieldIndexing{}.set_record_option(IndexRecordOption::kWithFreqsAndPositions));
  SchemaBuilder builder = Schema::builder();
  std::vector<Field> fields;
  for (const char* name : {"title", "body", "headings", "tags", "path", "code"}) {
    fields.push_back(builder.add_text_field(name, text));
  }
  fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(field_count), fields.end());
  QueryParser parser(std::move(builder).build(), fields,
                     skelvan::tokenizer::TokenizerManager::with_defaults());
  const float boosts[] = {3.0f, 2.0f, 1.0f, 1.0f, 2.5f, 2.0f};
  for (size_t i = 0; i < field_count; ++i) parser.set_field_boost(fields[i], boosts[i]);
  parser.set_conjunction_by_default();
  return parser;
}

// One iteration parses every query of the mix once; the rate is queries.
void BM_ParseTypicalQueries(benchmark::State& state) {
  const QueryParser parser = notes_parser(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (const std::string_view text : kQueries) {
      auto parsed = parser.parse_query_lenient(text);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kQueries)));
}
BENCHMARK(BM_ParseTypicalQueries)->Arg(2)->Arg(6);

// A pasted paragraph of 200 words: the cost per word over the six fields.
void BM_ParsePastedParagraph(benchmark::State& state) {
  const QueryParser parser = notes_parser(6);
  std::string text;
  for (int i = 0; i < 200; ++i) text += (i % 7 == 0) ? "Deployment, " : "rollback ";
  for (auto _ : state) {
    auto parsed = parser.parse_query_lenient(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 200));
}
BENCHMARK(BM_ParsePastedParagraph);

}  // namespace
