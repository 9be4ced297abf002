// SearchSchema: what a note looks like inside the vault's full-text index —
// its 17 fields with their options, the four analyzers the program registers
// on every index it opens — and the path forms of folder keys, folder facets
// and tag facets.
//
// The field list is saved in the index's "meta.json"; an index whose saved
// schema differs is another index, so every option below is part of the
// stored format and changes only with a rebuild of the index.
#ifndef VELMO_SEARCH_SCHEMA_H_
#define VELMO_SEARCH_SCHEMA_H_

#include <string>
#include <string_view>
#include <vector>

#include "frontmatter/tags.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::index {
class Index;
}

namespace velmo::search {

// The analyzers registered beside the engine's own.
inline constexpr std::string_view kFilenameAnalyzer = "velmo_filename";  // n-grams of stems
inline constexpr std::string_view kCodeAnalyzer = "velmo_code";          // code, case kept
inline constexpr std::string_view kRawAnalyzer = "velmo_raw";            // folded words
inline constexpr std::string_view kStemAnalyzer = "velmo_stem";          // folded English stems

// Words of this many bytes or more are left out of the word-based fields.
inline constexpr size_t kLongWordLimit = 40;

struct SearchSchema {
  // The 17 fields in schema order (the order of their ids 0 to 16):
  //   id name         type  indexing                                  stored fast
  //    0 path         text  "raw", ids only                              yes  yes
  //    1 filename     text  "velmo_filename", freqs and positions        no   no
  //    2 title        text  "velmo_stem", freqs and positions            yes  no
  //    3 body         text  "velmo_stem", freqs and positions            yes  no
  //    4 summary      text  "velmo_stem", freqs and positions            yes  no
  //    5 highlights   text  "velmo_stem", freqs and positions            yes  no
  //    6 title_raw    text  "velmo_raw", freqs (no phrase queries)       no   no
  //    7 body_raw     text  "velmo_raw", freqs (no phrase queries)       no   no
  //    8 code         text  "velmo_code", freqs and positions            no   no
  //    9 tags         facet one facet per tag, the root without tags     yes  -
  //   10 tags_kw      text  "raw", ids only: one folded tag per tag      yes  no
  //   11 folder       facet the note's folder                            yes  -
  //   12 folder_key   text  "raw", ids only: every folder key            no   no
  //   13 modified_at  i64   indexed, no field norms                      yes  yes
  //   14 created_at   i64   indexed, no field norms                      yes  yes
  //   15 size_bytes   u64   indexed, no field norms                      yes  yes
  //   16 hash         text  not indexed                                  yes  no
  // Text fields keep field norms; coercion is off everywhere.
  static SearchSchema build();

  // Registers the four analyzers on `index`'s analyzer registry, replacing
  // any of the same names; every copy of the index shares that registry.
  void register_tokenizers(const skelvan::index::Index& index) const;

  // Registers the four analyzers on `manager` (a handle to a shared
  // registry), in this order:
  //   "velmo_filename"  n-grams of 2 to 6 characters, lower-cased, ASCII-folded
  //   "velmo_code"      runs of letters and digits, as written
  //   "velmo_raw"       WordTokenizer, words under 40 bytes, lower-cased, ASCII-folded
  //   "velmo_stem"      the same, then Snowball English stems
  static void register_analyzers(skelvan::tokenizer::TokenizerManager manager);

  // One analyzer of the four by its name. REQUIRES: one of the names above.
  static skelvan::tokenizer::TextAnalyzer analyzer(std::string_view name);

  skelvan::schema::Schema schema;  // frozen; copies share it
  skelvan::schema::Field path{0};
  skelvan::schema::Field filename{0};
  skelvan::schema::Field title{0};
  skelvan::schema::Field body{0};
  skelvan::schema::Field code{0};
  skelvan::schema::Field title_raw{0};
  skelvan::schema::Field body_raw{0};
  skelvan::schema::Field summary{0};
  skelvan::schema::Field highlights{0};
  skelvan::schema::Field tags{0};
  skelvan::schema::Field tags_kw{0};
  skelvan::schema::Field folder_key{0};
  skelvan::schema::Field folder{0};
  skelvan::schema::Field modified_at{0};
  skelvan::schema::Field created_at{0};
  skelvan::schema::Field size_bytes{0};
  skelvan::schema::Field hash{0};
};

// The normal form of a tag for storage and search (see frontmatter/tags.h).
using frontmatter::normalize_tag;

// The keys under which a note in `folder` is found when searching a folder
// with everything below it: after trimming "/" from both ends, each
// ancestor path and the whole path, folded. "Projects/Work" gives
// "projects" and "projects/work"; the vault's root ("" or "/") gives one
// empty key.
std::vector<std::string> folder_keys(std::string_view folder);

// The facet of `folder`, its names as written (not folded): "/Inbox" for
// "Inbox"; the root facet for the vault's root. Each name between "/" is one
// segment, verbatim: a "\" in a name is an ordinary character.
skelvan::schema::Facet folder_facet(std::string_view folder);

// The facet of a tag: one segment, normalize_tag(tag); the root facet when
// that is empty (a note without tags gets the root too).
skelvan::schema::Facet tag_facet(std::string_view tag);

// The folded form of a tag, as the "tags_kw" field holds it.
std::string folded_tag(std::string_view tag);

// The tag a tag facet stands for: its first segment; empty for the root.
std::string tag_from_facet(const skelvan::schema::Facet& facet);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_SCHEMA_H_
