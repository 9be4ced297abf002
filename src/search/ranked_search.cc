#include "search/ranked_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "error/diagnostics.h"
#include "frontmatter/unicode_space.h"
#include "pathtext/path_text.h"
#include "search/body_scan.h"
#include "search/filename_phrase.h"
#include "search/fold.h"
#include "search/locate.h"
#include "search/matcher.h"
#include "search/snippet.h"
#include "search/word_cap.h"
#include "skelvan/collector/count.h"
#include "skelvan/collector/facet_collector.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/collector/tuple_collector.h"
#include "skelvan/common/debug_text.h"
#include "skelvan/common/utf8.h"
#include "skelvan/query/all_query.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/dfa_wrapper.h"
#include "skelvan/query/fuzzy_term_query.h"
#include "skelvan/query/prefix_one_edit_docs.h"
#include "skelvan/query/query_parser.h"
#include "skelvan/query/range_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/snippet/snippet_generator.h"
#include "skelvan/tokenizer/unicode.h"
#include "vault/paths.h"

namespace velmo::search {
namespace {

namespace sq = skelvan::query;
using query::FreeTerm;
using query::ParsedQuery;
using query::QueryMode;
using skelvan::query_grammar::Occur;
using Clause = sq::BooleanQuery::Clause;

// A snippet's fragment is cut at this many bytes, room for about two lines
// of the find panel.
constexpr size_t kFragmentLimit = 220;
// Facet lists of a search show this many folders and tags.
constexpr size_t kFacetCount = 10;

struct FieldBoost {
  skelvan::schema::Field field;
  float boost;
};

// The fields the words are looked for in, and their weights.
std::vector<FieldBoost> default_fields(QueryMode mode, const SearchSchema& s) {
  if (mode == QueryMode::kTitleOnly) return {{s.title, 3.0f}, {s.filename, 1.0f}};
  return {{s.title, 3.0f}, {s.filename, 2.0f}, {s.body, 1.0f},
          {s.code, 1.0f},  {s.summary, 2.5f},  {s.highlights, 2.0f}};
}

// The unstemmed fields that take a word's prefix and typo variants.
struct TypoField {
  skelvan::schema::Field field;
  float prefix_boost;
  float fuzzy_boost;
};

std::vector<TypoField> typo_fields(QueryMode mode, const SearchSchema& s) {
  if (mode == QueryMode::kTitleOnly) return {{s.title_raw, 2.0f, 1.0f}};
  return {{s.title_raw, 2.0f, 1.0f}, {s.body_raw, 0.5f, 0.3f}};
}

sq::QueryParser make_parser(QueryMode mode, const SearchSchema& schema,
                            const skelvan::tokenizer::TokenizerManager& analyzers) {
  const std::vector<FieldBoost> fields = default_fields(mode, schema);
  std::vector<skelvan::schema::Field> handles;
  for (const FieldBoost& f : fields) handles.push_back(f.field);
  sq::QueryParser parser(schema.schema, std::move(handles), analyzers);
  for (const FieldBoost& f : fields) parser.set_field_boost(f.field, f.boost);
  parser.set_conjunction_by_default();
  // A word's file-name phrase names dozens of n-grams; those inside a
  // longer one open no postings.
  parser.set_field_implied_terms(schema.filename, implied_filename_ngrams);
  return parser;
}

// The term as one quoted phrase of the parser's grammar, so that no field,
// operator or range syntax of the engine's language reaches it.
std::string quoted_phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::unique_ptr<sq::Query> parse_term(const sq::QueryParser& parser, const FreeTerm& term) {
  const std::string quoted = quoted_phrase(term.text);
  sq::LenientQuery parsed = parser.parse_query_lenient(quoted);
  if (!parsed.errors.empty()) {
    std::string errors = "[";
    for (size_t i = 0; i < parsed.errors.size(); ++i) {
      if (i > 0) errors += ", ";
      errors += parsed.errors[i].debug_string();
    }
    errors += ']';
    diag("search", fmt::format("lenient parse of {}: {}", skelvan::debug_quoted(quoted), errors));
  }
  return std::move(parsed.query);
}

size_t character_count(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    char32_t c;
    at += skelvan::tokenizer::decode_utf8(text, at, c);
  }
  return count;
}

std::unique_ptr<sq::Query> boosted(std::unique_ptr<sq::Query> query, float boost) {
  return std::make_unique<sq::BoostQuery>(std::move(query), boost);
}

// The phrase of a positive term, or its exact-prefix (last term only) and
// one-edit variants on the unstemmed fields.
std::unique_ptr<sq::Query> positive_clause(std::unique_ptr<sq::Query> phrase, const FreeTerm& term,
                                           bool is_last, QueryMode mode, const SearchSchema& schema,
                                           skelvan::tokenizer::TextAnalyzer& raw) {
  std::vector<Clause> optional;
  optional.emplace_back(Occur::kShould, std::move(phrase));
  const std::vector<std::string> tokens = locate::tokens(raw, term.text);
  if (tokens.size() == 1) {
    const std::string& token = tokens.front();
    const size_t chars = character_count(token);
    // The one-edit automaton depends on the word alone: every typo field
    // walks the same one, built once. A word that is not valid UTF-8 is
    // left to each query, whose weight refuses it with an error.
    std::shared_ptr<const sq::DfaWrapper> one_edit;
    if (chars >= 4 && skelvan::common::is_valid_utf8(token)) {
      one_edit = sq::FuzzyTermQuery::automaton_for(token, 1, true, /*prefix=*/false);
    }
    for (const TypoField& typo : typo_fields(mode, schema)) {
      const auto term_of = [&] {
        return skelvan::schema::Term::from_field_text(typo.field, token);
      };
      // The word and its one-letter extensions match both the prefix and
      // the one edit: gathered together, their postings are read once.
      std::shared_ptr<sq::PrefixOneEditDocs> shared;
      if (is_last && one_edit) {
        shared = std::make_shared<sq::PrefixOneEditDocs>(typo.field, token);
      }
      if (is_last && chars >= 2) {
        optional.emplace_back(Occur::kShould,
                              boosted(std::make_unique<sq::FuzzyTermQuery>(
                                          term_of(), 0, true, /*prefix=*/true, nullptr, shared),
                                      typo.prefix_boost));
      }
      if (chars >= 4) {
        optional.emplace_back(Occur::kShould,
                              boosted(std::make_unique<sq::FuzzyTermQuery>(
                                          term_of(), 1, true, /*prefix=*/false, one_edit, shared),
                                      typo.fuzzy_boost));
      }
    }
  }
  return std::make_unique<sq::BooleanQuery>(std::move(optional));
}

std::unique_ptr<sq::Query> free_text_query(const ParsedQuery& parsed,
                                           std::span<const FreeTerm> terms,
                                           const SearchSchema& schema,
                                           const skelvan::tokenizer::TokenizerManager& analyzers) {
  const sq::QueryParser parser = make_parser(parsed.mode, schema, analyzers);
  skelvan::tokenizer::TextAnalyzer raw = SearchSchema::analyzer(kRawAnalyzer);
  const auto last_positive = std::ranges::find_if(terms.rbegin(), terms.rend(),
                                                  [](const FreeTerm& t) { return !t.negated; });
  std::vector<Clause> clauses;
  // Exclusions alone subtract from every note.
  if (last_positive == terms.rend()) {
    clauses.emplace_back(Occur::kMust, std::make_unique<sq::AllQuery>());
  }
  for (const FreeTerm& term : terms) {
    std::unique_ptr<sq::Query> phrase = parse_term(parser, term);
    if (term.negated) {
      clauses.emplace_back(Occur::kMustNot, std::move(phrase));
      continue;
    }
    const bool is_last = &term == &*last_positive;
    clauses.emplace_back(
        Occur::kMust, positive_clause(std::move(phrase), term, is_last, parsed.mode, schema, raw));
  }
  return std::make_unique<sq::BooleanQuery>(std::move(clauses));
}

bool is_archive(std::string_view folder) {
  const std::string_view trimmed = pathtext::trim_slashes(folder);
  return trimmed == "Archive" || trimmed.starts_with("Archive/");
}

std::unique_ptr<sq::Query> exact_term(skelvan::schema::Field field, std::string_view text) {
  return std::make_unique<sq::TermQuery>(skelvan::schema::Term::from_field_text(field, text),
                                         skelvan::schema::IndexRecordOption::kBasic);
}

// One clause of `occur` per spelling of the Archive's name. A folder facet
// is indexed with each of its ancestors, so the one term of the top-level
// folder matches its notes and its whole subtree: one posting list per
// spelling instead of a walk over the path range. Facet segments keep
// letter case, so the match is case-sensitive like the stored paths.
void add_archive_clauses(const SearchSchema& schema, Occur occur, std::vector<Clause>& clauses) {
  for (std::string_view name : {"Archive", ".archive"}) {
    clauses.emplace_back(occur,
                         std::make_unique<sq::TermQuery>(
                             skelvan::schema::Term::from_facet(schema.folder, folder_facet(name)),
                             skelvan::schema::IndexRecordOption::kBasic));
  }
}

// Every note outside the Archive, under either spelling of its name.
void exclude_archive(const SearchSchema& schema, std::vector<Clause>& clauses) {
  add_archive_clauses(schema, Occur::kMustNot, clauses);
}

const std::string* first_text(const skelvan::document::SkelvanDocument& doc,
                              skelvan::schema::Field field) {
  const skelvan::document::OwnedValue* value = doc.get_first(field);
  if (value == nullptr || value->kind() != skelvan::document::OwnedValue::Kind::kStr) {
    return nullptr;
  }
  return &value->as_str();
}

std::optional<std::string> non_blank(const std::string* text) {
  if (text == nullptr || frontmatter::is_blank(*text)) return std::nullopt;
  return *text;
}

// Builds the hits of a search from its re-ranked documents.
class HitBuilder {
 public:
  HitBuilder(const skelvan::core::Searcher& searcher, const sq::Query& query,
             const ParsedQuery& parsed, const SearchSchema& schema,
             std::optional<query::Matcher> matcher)
      : searcher_(searcher),
        query_(query),
        parsed_(parsed),
        schema_(schema),
        matcher_(std::move(matcher)) {}

  // The hit of `ranked`; none when its stored document cannot be read or
  // holds no note path.
  std::optional<SearchHit> build(const RankedHit& ranked) {
    const auto& address = ranked.address;
    auto doc = searcher_.store_readers()[address.segment_ord].get_alone(address.doc_id);
    if (!doc) return std::nullopt;
    const std::string* path = first_text(*doc, schema_.path);
    if (path == nullptr || path->empty() || !vault::is_indexable(*path)) return std::nullopt;

    SearchHit hit;
    hit.path = *path;
    const std::string* title = first_text(*doc, schema_.title);
    hit.title = title != nullptr ? *title : "Untitled";
    hit.folder = parent_folder(hit.path);
    hit.score = ranked.score;
    hit.modified_at = ranked.modified_at;
    hit.summary = non_blank(first_text(*doc, schema_.summary));
    if (matcher_) {
      if (auto highlights = non_blank(first_text(*doc, schema_.highlights))) {
        // The first matching line, as the body's is found: blank lines
        // hold no word, so the first non-blank one is the first of all.
        std::optional<locate::Located> found =
            scanner().scan(*highlights, /*snippet=*/false, /*line=*/true).located;
        if (found) hit.highlight = std::move(found->text);
      }
    }
    read_body(*doc, title, hit);
    return hit;
  }

 private:
  // One generator serves every hit: its term scores depend on the query
  // alone.
  skelvan::snippet::SnippetGenerator* generator() {
    if (!generator_tried_) {
      generator_tried_ = true;
      auto made = skelvan::snippet::SnippetGenerator::create(searcher_, query_, schema_.body);
      if (made) {
        generator_.emplace(std::move(*made));
        generator_->set_fragment_limit(kFragmentLimit);
      }
    }
    return generator_ ? &*generator_ : nullptr;
  }

  // The scanner of the body's snippets and of the matcher's lines, made on
  // first use.
  BodyScanner& scanner() {
    if (!scanner_) scanner_.emplace(generator(), matcher_ ? &*matcher_ : nullptr);
    return *scanner_;
  }

  // The snippet and the located line, both from the body.
  void read_body(const skelvan::document::SkelvanDocument& doc, const std::string* title,
                 SearchHit& hit) {
    const bool line = matcher_ && parsed_.mode != QueryMode::kTitleOnly;
    if (const std::optional<std::string_view> body = sole_body(doc)) {
      BodyScanner::Findings found = scanner().scan(*body, /*snippet=*/true, line);
      set_snippet(found.snippet, title, hit);
      if (found.located) set_line(std::move(*found.located), hit);
      return;
    }
    // A document of several body values: the snippet joins them all, the
    // line is looked for in the first.
    skelvan::snippet::SnippetGenerator* made = generator();
    set_snippet(made ? made->snippet_from_doc(doc) : skelvan::snippet::Snippet(), title, hit);
    if (!line) return;
    const std::string* body = first_text(doc, schema_.body);
    if (body == nullptr || frontmatter::is_blank(*body)) return;
    if (auto located = locate::locate_line(*matcher_, *body)) set_line(std::move(*located), hit);
  }

  // The text of the document's only body value: an empty text when it has
  // none; none when it has several, or one that is not text.
  std::optional<std::string_view> sole_body(const skelvan::document::SkelvanDocument& doc) const {
    std::optional<std::string_view> body;
    for (const skelvan::document::FieldValue& value : doc.field_values()) {
      if (value.field() != schema_.body) continue;
      if (body || value.value().kind() != skelvan::document::OwnedValue::Kind::kStr) {
        return std::nullopt;
      }
      body = value.value().as_str();
    }
    return body.value_or(std::string_view());
  }

  // The snippet's fragment and its highlights, or the title without.
  static void set_snippet(const skelvan::snippet::Snippet& snippet, const std::string* title,
                          SearchHit& hit) {
    if (snippet.is_empty()) {
      hit.snippet = title != nullptr ? *title : "";
      return;
    }
    hit.snippet = snippet.passage();
    std::vector<snippet::Range> bytes;
    for (const auto& range : snippet.match_ranges()) bytes.emplace_back(range.start, range.end);
    if (bytes.empty()) return;
    std::vector<std::pair<uint64_t, uint64_t>> units;
    for (const auto& [start, end] : snippet::byte_ranges_to_utf16(hit.snippet, bytes)) {
      units.emplace_back(start, end);
    }
    hit.highlights = std::move(units);
  }

  static void set_line(locate::Located located, SearchHit& hit) {
    hit.line = located.line;
    hit.line_text = std::move(located.text);
    hit.paragraph = std::move(located.paragraph);
  }

  const skelvan::core::Searcher& searcher_;
  const sq::Query& query_;
  const ParsedQuery& parsed_;
  const SearchSchema& schema_;
  std::optional<query::Matcher> matcher_;  // none when the query has no words to find
  bool generator_tried_ = false;           // whether generator_ was asked for
  std::optional<skelvan::snippet::SnippetGenerator> generator_;  // the body's, once made
  std::optional<BodyScanner> scanner_;  // over generator_ and matcher_, made on first use
};

// The reader reloaded when the last commit changed the index; a failed
// reload leaves the searcher of the generation at hand. Every search asks,
// so one that follows a commit of nothing opens no segment reader.
skelvan::core::Searcher fresh_searcher(const skelvan::reader::IndexReader& reader) {
  (void)reader.reload_if_changed();
  return reader.searcher();
}

}  // namespace

std::unique_ptr<sq::Query> build_index_query(
    const ParsedQuery& parsed, std::span<const FreeTerm> terms, const SearchSchema& schema,
    const skelvan::tokenizer::TokenizerManager& analyzers) {
  std::vector<Clause> top;
  if (!terms.empty()) {
    top.emplace_back(Occur::kMust, free_text_query(parsed, terms, schema, analyzers));
  }
  for (const std::string& tag : parsed.tag_filters) {
    top.emplace_back(Occur::kMust, exact_term(schema.tags_kw, tag));
  }
  if (parsed.folder_filter) {
    top.emplace_back(Occur::kMust, exact_term(schema.folder_key,
                                              fold(pathtext::trim_slashes(*parsed.folder_filter))));
  }
  if (parsed.since || parsed.before) {
    top.emplace_back(Occur::kMust,
                     std::make_unique<sq::RangeQuery>(sq::RangeQuery::new_i64(
                         "modified_at", parsed.since.value_or(std::numeric_limits<int64_t>::min()),
                         parsed.before.value_or(std::numeric_limits<int64_t>::max()))));
  }
  if (parsed.scope_folder) {
    top.emplace_back(Occur::kMust, query::folder_subtree_query(*parsed.scope_folder));
  }
  const bool archive_wanted = (parsed.folder_filter && is_archive(*parsed.folder_filter)) ||
                              (parsed.scope_folder && is_archive(*parsed.scope_folder)) ||
                              parsed.include_archive;
  if (!archive_wanted) exclude_archive(schema, top);
  // Nothing required (no words, no filters): nothing matches, rather than
  // every note minus the Archive.
  const bool any_required =
      std::ranges::any_of(top, [](const Clause& c) { return c.first == Occur::kMust; });
  if (!any_required) return std::make_unique<sq::BooleanQuery>(std::vector<Clause>{});
  return std::make_unique<sq::BooleanQuery>(std::move(top));
}

Result<SearchResponse> search_ranked(const SearchIndex& index, std::string_view text,
                                     const query::SearchOpts& opts, const BacklinkCount& backlinks,
                                     int64_t now) {
  const ParsedQuery parsed = ParsedQuery::parse(text, opts, now);
  // Operators anywhere in the text apply; of its words only the first are
  // looked for, so that a pasted page costs what a short query does.
  const query::CappedTerms capped = query::cap_words(query::free_terms(parsed.free_text));
  const std::vector<FreeTerm>& terms = capped.terms;
  const std::unique_ptr<sq::Query> query =
      build_index_query(parsed, terms, index.schema, index.analyzers);

  const skelvan::core::Searcher searcher = fresh_searcher(index.reader);
  diag("search", fmt::format("query={} parsed={} num_docs={}", skelvan::debug_quoted(text),
                             parsed.debug_string(), searcher.num_docs()));

  skelvan::collector::FacetCollector folders =
      skelvan::collector::FacetCollector::for_field("folder");
  folders.add_facet("/");
  skelvan::collector::FacetCollector tags = skelvan::collector::FacetCollector::for_field("tags");
  tags.add_facet("/");
  const skelvan::collector::TupleCollector collector(
      skelvan::collector::TopDocs::with_limit(kCollectedHits), skelvan::collector::Count(),
      std::move(folders), std::move(tags));
  auto found = skelvan::collector::search(searcher, *query, collector);
  if (!found) return std::unexpected(AppError::generic("search: " + found.error().to_string()));
  auto& [top, total, folder_counts, tag_counts] = *found;

  SearchResponse response;
  response.total = total;
  const uint64_t limit = opts.limit.value_or(kDefaultHitLimit);
  HitBuilder builder(searcher, *query, parsed, index.schema,
                     query::Matcher::create(terms, index.analyzers));
  RankedHits ranked_hits(searcher, top, backlinks, now);
  while (const std::optional<RankedHit> ranked = ranked_hits.next()) {
    std::optional<SearchHit> hit = builder.build(*ranked);
    if (!hit) continue;
    response.hits.push_back(std::move(*hit));
    // Checked after the push: a limit of 0 still gives the best hit.
    if (response.hits.size() >= limit) break;
  }
  response.folders = facets_to_counts(folder_counts);
  response.tags = tag_facets_to_counts(tag_counts);
  if (parsed.invalid_date) response.warning = date_warning(*parsed.invalid_date);
  if (capped.cut) {
    const std::string cut = query::word_cap_warning();
    response.warning = response.warning ? *response.warning + " " + cut : cut;
  }
  return response;
}

Result<std::vector<FacetCount>> tag_counts(const skelvan::reader::IndexReader& reader,
                                           const SearchSchema& schema) {
  const skelvan::core::Searcher searcher = fresh_searcher(reader);
  // Every note less the Archive's: the counts of all notes are kept per
  // segment, so only the Archive's notes are walked.
  std::vector<Clause> clauses;
  add_archive_clauses(schema, Occur::kShould, clauses);
  const sq::BooleanQuery archive(std::move(clauses));
  skelvan::collector::FacetCollector tags = skelvan::collector::FacetCollector::for_field("tags");
  tags.add_facet("/");
  auto counts = tags.count_all_except(searcher, archive);
  if (!counts) return std::unexpected(AppError::generic("tags: " + counts.error().to_string()));

  // Read in place: each tag is copied once, into its label.
  const auto children = counts->children_in_place("/");
  std::vector<FacetCount> list;
  list.reserve(children.size());
  for (const auto& [facet, count] : children) {
    std::string label = tag_from_facet(*facet);
    if (!label.empty()) list.push_back({std::move(label), count});
  }
  // The children of "/" are single-segment facets, so their labels are
  // their encoded forms and come in ascending byte order: a stable order by
  // count alone leaves equal counts by label, without comparing texts.
  sort_by_count(list);
  return list;
}

std::vector<FacetCount> facets_to_counts(const skelvan::collector::FacetCounts& counts) {
  std::vector<FacetCount> list;
  for (const auto& hit : counts.top_k("/", kFacetCount)) {
    list.push_back({hit.facet.to_path_string(), hit.count});
  }
  return list;
}

std::vector<FacetCount> tag_facets_to_counts(const skelvan::collector::FacetCounts& counts) {
  std::vector<FacetCount> list;
  for (const auto& hit : counts.top_k("/", kFacetCount)) {
    list.push_back({tag_from_facet(hit.facet), hit.count});
  }
  return list;
}

}  // namespace velmo::search
