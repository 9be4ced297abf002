#include "search/schema.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "pathtext/path_text.h"
#include "search/fold.h"
#include "search/word_analyzer.h"
#include "skelvan/index/index.h"
#include "skelvan/schema/field_entry.h"
#include "skelvan/schema/numeric_options.h"
#include "skelvan/schema/text_options.h"
#include "skelvan/tokenizer/folded_ngram_tokenizer.h"
#include "skelvan/tokenizer/simple_tokenizer.h"

namespace velmo::search {
namespace {

namespace sc = skelvan::schema;
namespace tk = skelvan::tokenizer;
using pathtext::trim_slashes;

// The byte that joins a facet's segments in its encoded form.
constexpr char kFacetSeparator = '\0';

[[noreturn]] void invariant_failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A text field analysed by `analyzer`, recording `record`, field norms on.
sc::TextOptions analysed(std::string_view analyzer, sc::IndexRecordOption record, bool stored) {
  sc::TextOptions options = sc::TextOptions{}.set_indexing_options(
      sc::TextFieldIndexing{}.set_tokenizer(analyzer).set_record_option(record));
  options.stored = stored;
  return options;
}

// Indexed, fast and stored, without field norms: the numbers the search
// filters and ranks on.
constexpr sc::NumericOptions kNumber{/*indexed=*/true, /*fieldnorms=*/false, /*fast=*/true,
                                     /*stored=*/true, /*coerce=*/false};

tk::TextAnalyzer word_analyzer(bool stemmed) {
  // One fused stream each, which gives exactly the tokens of the layered
  // chains WordTokenizer -> RemoveLongFilter(kLongWordLimit) -> LowerCaser
  // -> AsciiFoldingFilter (-> Stemmer for English) in one pass per word.
  if (!stemmed) return tk::TextAnalyzer::from_tokenizer(WordAnalyzer<WordChain::kRaw>());
  // The stemmed chain is the raw one with a stemmer after it, so the raw
  // tokens of a text indexed under both come from the stemmed run.
  return tk::TextAnalyzer::from_tokenizer(WordAnalyzer<WordChain::kStemmed>())
      .with_unstemmed_analyzer(kRawAnalyzer);
}

tk::TextAnalyzer filename_analyzer() {
  // The n-grams of 2 to 6 characters, lower-cased and ASCII-folded, in one
  // stream: a file name in ASCII is lower-cased once, not once per n-gram.
  auto ngrams = tk::FoldedNgramTokenizer::create(2, 6, /*prefix_only=*/false);
  if (!ngrams) invariant_failed("ngram(2,6) is valid");
  return tk::TextAnalyzer::from_tokenizer(std::move(*ngrams));
}

}  // namespace

SearchSchema SearchSchema::build() {
  using sc::IndexRecordOption;
  constexpr auto kPositions = IndexRecordOption::kWithFreqsAndPositions;
  SearchSchema s;
  sc::SchemaBuilder b;
  s.path = b.add_text_field("path", sc::kKeywordText | sc::kStored | sc::kFast);
  s.filename = b.add_text_field("filename", analysed(kFilenameAnalyzer, kPositions, false));
  s.title = b.add_text_field("title", analysed(kStemAnalyzer, kPositions, true));
  s.body = b.add_text_field("body", analysed(kStemAnalyzer, kPositions, true));
  s.summary = b.add_text_field("summary", analysed(kStemAnalyzer, kPositions, true));
  s.highlights = b.add_text_field("highlights", analysed(kStemAnalyzer, kPositions, true));
  s.title_raw =
      b.add_text_field("title_raw", analysed(kRawAnalyzer, IndexRecordOption::kWithFreqs, false));
  s.body_raw =
      b.add_text_field("body_raw", analysed(kRawAnalyzer, IndexRecordOption::kWithFreqs, false));
  s.code = b.add_text_field("code", analysed(kCodeAnalyzer, kPositions, false));
  s.tags = b.add_field(sc::FieldEntry::new_facet("tags", sc::FacetOptions{/*stored=*/true}));
  s.tags_kw = b.add_text_field("tags_kw", sc::kKeywordText | sc::kStored);
  s.folder = b.add_field(sc::FieldEntry::new_facet("folder", sc::FacetOptions{/*stored=*/true}));
  s.folder_key = b.add_text_field("folder_key", sc::kKeywordText);
  s.modified_at = b.add_field(sc::FieldEntry::new_i64("modified_at", kNumber));
  s.created_at = b.add_field(sc::FieldEntry::new_i64("created_at", kNumber));
  s.size_bytes = b.add_field(sc::FieldEntry::new_u64("size_bytes", kNumber));
  s.hash = b.add_text_field("hash", sc::TextOptions{} | sc::kStored);
  s.schema = std::move(b).build();
  return s;
}

void SearchSchema::register_tokenizers(const skelvan::index::Index& index) const {
  register_analyzers(index.tokenizers());
}

void SearchSchema::register_analyzers(tk::TokenizerManager manager) {
  for (std::string_view name : {kFilenameAnalyzer, kCodeAnalyzer, kRawAnalyzer, kStemAnalyzer}) {
    manager.register_analyzer(name, analyzer(name));
  }
}

tk::TextAnalyzer SearchSchema::analyzer(std::string_view name) {
  if (name == kFilenameAnalyzer) return filename_analyzer();
  if (name == kCodeAnalyzer) return tk::TextAnalyzer::from_tokenizer(tk::SimpleTokenizer());
  if (name == kRawAnalyzer) return word_analyzer(/*stemmed=*/false);
  if (name == kStemAnalyzer) return word_analyzer(/*stemmed=*/true);
  invariant_failed("unknown analyzer of the vault index");
}

std::vector<std::string> folder_keys(std::string_view folder) {
  const std::string_view trimmed = trim_slashes(folder);
  if (trimmed.empty()) return {std::string()};
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(std::ranges::count(trimmed, '/')) + 1);
  for (size_t slash = trimmed.find('/'); slash != std::string_view::npos;
       slash = trimmed.find('/', slash + 1)) {
    keys.push_back(fold(trim_slashes(trimmed.substr(0, slash))));
  }
  keys.push_back(fold(trimmed));
  return keys;
}

sc::Facet folder_facet(std::string_view folder) {
  const std::string_view trimmed = trim_slashes(folder);
  if (trimmed.empty()) return sc::Facet::root();
  // Built from the names themselves, not the facet text form: a folder
  // named "\Archive" is not the Archive, and a "\" is a letter of a name.
  // The encoded form is the names joined by the facet's separator, so each
  // "/" is replaced in one copy of the folder: cut into a list of names
  // first, it cost allocations of its own for every note.
  std::string encoded(trimmed);
  std::ranges::replace(encoded, '/', kFacetSeparator);
  return sc::Facet::from_encoded(std::move(encoded));
}

sc::Facet tag_facet(std::string_view tag) {
  const std::string normalized = normalize_tag(tag);
  if (normalized.empty()) return sc::Facet::root();
  return sc::Facet::from_path({std::string_view(normalized)});
}

std::string folded_tag(std::string_view tag) { return fold(normalize_tag(tag)); }

std::string tag_from_facet(const sc::Facet& facet) {
  // The encoded form up to its first separator, cut in place: to_path would
  // split every segment into a vector first, and list_tags asks this of
  // every tag.
  const std::string_view encoded = facet.encoded_str();
  return std::string(encoded.substr(0, encoded.find(kFacetSeparator)));
}

}  // namespace velmo::search
