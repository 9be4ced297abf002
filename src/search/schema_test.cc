/*
 * Checks the vault's index schema by what it leads to: the files saved on disk, the tokens each
 * text field yields, and the folder keys and facets made from paths and tags. The index tests open
 * an index in a scratch folder through open_index, then either compare the folder's files or look
 * up analyzers by field. The schema carries analyzer names only, so register_tokenizers has to run
 * before those lookups. The folder key and facet tests call free functions and need no index.
 */
#include "search/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "skelvan/directory/mmap_directory.h"
#include "skelvan/index/index.h"
#include "testing/scratch_folder.h"

namespace velmo::search {
namespace {

namespace sc = skelvan::schema;
namespace tk = skelvan::tokenizer;
using velmo::testing::read_file;
using velmo::testing::ScratchFolder;

// Gathers the token texts in stream order; positions and offsets are not kept, so the tests using
// this say nothing about them.
std::vector<std::string> texts(tk::TextAnalyzer analyzer, std::string_view text) {
  std::vector<std::string> out;
  auto stream = analyzer.token_stream(text);
  stream.process([&](const tk::Token& token) { out.push_back(token.text); });
  return out;
}

// Creates the index on the first call for a folder and opens the existing one on the next. The
// checks are EXPECT because gtest's ASSERT macros return without a value, which a function with a
// result cannot do.
skelvan::index::Index open_index(const std::filesystem::path& folder, const SearchSchema& s) {
  auto directory = skelvan::directory::MmapDirectory::open(folder);
  EXPECT_TRUE(directory.has_value());
  auto index = skelvan::index::Index::open_or_create(std::move(*directory), s.schema);
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(*index);
}

// Maps each file name directly in `folder` to its contents. The map gives a fixed order, whereas
// directory_iterator's is unspecified, so two snapshots can be compared with ==.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename()] = read_file(entry.path());
  }
  return files;
}

TEST(SearchSchemaTest, ANewIndexSavesTheCheckedInSchemaAndReopensWithoutRebuilding) {
  ScratchFolder folder;
  const SearchSchema built = SearchSchema::build();
  // The returned index is a temporary, destroyed at the end of this statement, before any file is
  // read below.
  open_index(folder.path(), built);
  // Compared byte for byte, so a change to a field's order, name or options in build() fails here
  // until the checked-in file is changed with it. Such a change also means that existing indexes
  // must be rebuilt.
  EXPECT_EQ(read_file(folder.path() / "meta.json"),
            read_file(std::filesystem::path(VELMO_SEARCH_TESTDATA) / "new_index_meta.json"));

  // A later run builds the schema afresh: the index opens as it is.
  const auto before = snapshot(folder.path());
  const SearchSchema again = SearchSchema::build();
  EXPECT_EQ(again.schema, built.schema);
  open_index(folder.path(), again);
  // Equal maps mean that reopening added no file, removed none and changed no contents.
  EXPECT_EQ(snapshot(folder.path()), before);
}

// Every handle starts as field 0, so one that build() forgot to assign would silently stand for
// "path". Looking up the name behind each handle catches that, as well as two handles swapped.
TEST(SearchSchemaTest, HandlesNameTheirFields) {
  const SearchSchema s = SearchSchema::build();
  const std::pair<sc::Field, std::string_view> handles[] = {
      {s.path, "path"},
      {s.filename, "filename"},
      {s.title, "title"},
      {s.body, "body"},
      {s.code, "code"},
      {s.title_raw, "title_raw"},
      {s.body_raw, "body_raw"},
      {s.summary, "summary"},
      {s.highlights, "highlights"},
      {s.tags, "tags"},
      {s.tags_kw, "tags_kw"},
      {s.folder_key, "folder_key"},
      {s.folder, "folder"},
      {s.modified_at, "modified_at"},
      {s.created_at, "created_at"},
      {s.size_bytes, "size_bytes"},
      {s.hash, "hash"},
  };
  // Fails when a field is added or removed, a reminder to give the table above a matching row.
  EXPECT_EQ(s.schema.field_count(), 17u);
  for (const auto& [field, name] : handles) EXPECT_EQ(s.schema.name_of(field), name);
}

TEST(SearchSchemaTest, TheIndexAnalysesEachFieldWithItsAnalyzer) {
  ScratchFolder folder;
  const SearchSchema s = SearchSchema::build();
  const auto index = open_index(folder.path(), s);
  s.register_tokenizers(index);

  // One word on each side of kLongWordLimit: 39 bytes is kept, 40 is dropped. The different
  // letters show in a failure which of them survived.
  const std::string word39(39, 'a');
  const std::string word40(40, 'b');
  const std::string text = "Running " + word39 + " " + word40 + " Café";
  // Words of 40 bytes or more are left out of every word-based field.
  for (sc::Field stemmed : {s.title, s.body, s.summary, s.highlights}) {
    auto analyzer = index.tokenizer_for_field(stemmed);
    ASSERT_TRUE(analyzer.has_value());
    // "Running" is lower-cased and stemmed to "run"; the raw fields below differ only in keeping
    // "running".
    EXPECT_EQ(texts(*analyzer, text), (std::vector<std::string>{"run", word39, "cafe"}));
  }
  for (sc::Field raw : {s.title_raw, s.body_raw}) {
    auto analyzer = index.tokenizer_for_field(raw);
    ASSERT_TRUE(analyzer.has_value());
    EXPECT_EQ(texts(*analyzer, text), (std::vector<std::string>{"running", word39, "cafe"}));
  }
  // The limit counts the bytes of the word as the tokenizer gives it, that
  // is recomposed: 19 "e" with a combining acute (57 bytes written) and an
  // "x" are 39 bytes, 20 precomposed "é" are 40.
  std::string combining;
  // Each round adds 3 bytes that recompose to 2. With the "x", the word is 58 bytes as written,
  // over the limit, but 19 * 2 + 1 = 39 once recomposed, so it is kept only if the limit is
  // applied after recomposing.
  for (int i = 0; i < 19; ++i) combining += "e\u0301";
  std::string precomposed;
  for (int i = 0; i < 20; ++i) precomposed += "\u00e9";
  auto raw = index.tokenizer_for_field(s.body_raw);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(texts(*raw, combining + "x " + precomposed),
            (std::vector<std::string>{std::string(19, 'e') + "x"}));
  // Code search keeps case.
  auto code = index.tokenizer_for_field(s.code);
  ASSERT_TRUE(code.has_value());
  // The underscore is neither a letter nor a digit, so "foo_bar" gives two tokens.
  EXPECT_EQ(texts(*code, "HashMap hashmap foo_bar"),
            (std::vector<std::string>{"HashMap", "hashmap", "foo", "bar"}));
  // The file stem is cut into every 2- to 6-character gram.
  auto filename = index.tokenizer_for_field(s.filename);
  ASSERT_TRUE(filename.has_value());
  // The grams are grouped by their start, shortest first. Six letters give 5 + 4 + 3 + 2 + 1 = 15
  // grams; the last "t" starts none, as the minimum is 2.
  EXPECT_EQ(texts(*filename, "Report"),
            (std::vector<std::string>{"re", "rep", "repo", "repor", "report", "ep", "epo", "epor",
                                      "eport", "po", "por", "port", "or", "ort", "rt"}));
  // Lengths count characters, not bytes: "Été" is 5 bytes but gives the grams of a three-letter
  // word.
  EXPECT_EQ(texts(*filename, "Été"), (std::vector<std::string>{"et", "ete", "te"}));
}

TEST(FolderKeysTest, EachAncestorAndThePathFolded) {
  const struct {
    std::string_view folder;
    std::vector<std::string> keys;
  } cases[] = {
      {"", {""}},
      {"/", {""}},
      {"/A/B/", {"a", "a/b"}},
      {"Projects/Work", {"projects", "projects/work"}},
      {"Café/Été/Ünïcode", {"cafe", "cafe/ete", "cafe/ete/unicode"}},
      {"Inbox", {"inbox"}},
  };
  // "/A/B/" is trimmed to "A/B", cut at its slash for "a", then added whole as "a/b". The root
  // gives one empty key rather than an empty list.
  for (const auto& c : cases) EXPECT_EQ(folder_keys(c.folder), c.keys) << c.folder;
}

TEST(FacetsTest, FolderAndTagFacets) {
  EXPECT_EQ(folder_facet(""), sc::Facet::root());
  EXPECT_EQ(folder_facet("/"), sc::Facet::root());
  EXPECT_EQ(folder_facet("Inbox").to_path_string(), "/Inbox");
  EXPECT_EQ(folder_facet("/Projects/Café/"), sc::Facet::from_path({"Projects", "Café"}));

  EXPECT_EQ(tag_facet("#Project-X"), sc::Facet::from_path({"project-x"}));
  EXPECT_EQ(tag_facet(" # "), sc::Facet::root());
  EXPECT_EQ(tag_facet("a/b"), sc::Facet::from_path({"a/b"}));  // one segment, "/" and all
  // Unlike tag_facet, which only normalizes, this also folds the accents; the space inside the tag
  // stays.
  EXPECT_EQ(folded_tag("#Café Crème"), "cafe creme");

  EXPECT_EQ(tag_from_facet(*sc::Facet::from_text("/project-x")), "project-x");
  EXPECT_EQ(tag_from_facet(sc::Facet::root()), "");
  // The segments of an encoded facet are joined by a zero byte, so the "/" inside a tag is no cut
  // point and the tag comes back whole.
  EXPECT_EQ(tag_from_facet(tag_facet("a/b")), "a/b");
}

// A backslash is a letter of a folder name, never an escape: "\Archive" is
// not the Archive, and a name with one inside stays one segment.
TEST(FacetsTest, FolderNamesAreTakenLiterally) {
  const struct {
    std::string_view folder;
    std::vector<std::string_view> segments;
  } cases[] = {
      {"\\Archive", {"\\Archive"}},
      {"\\Archive/2023", {"\\Archive", "2023"}},
      {"Notes/a\\b", {"Notes", "a\\b"}},
      {"Notes/a\\/b", {"Notes", "a\\", "b"}},
      {"trailing\\", {"trailing\\"}},
      {"Notes//deep", {"Notes", "", "deep"}},  // an empty name between two "/"
      {"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r"}},
  };
  for (const auto& c : cases) {
    // from_path takes the names already separated, so the expected facet does not depend on how
    // folder_facet splits. In "Notes/a\\/b" the backslash does not shield the slash after it:
    // three segments, not two.
    EXPECT_EQ(folder_facet(c.folder), sc::Facet::from_path(c.segments)) << c.folder;
  }
  // The table compares two ways to build a facet, and would still pass if both dropped the
  // backslash; this check would not.
  EXPECT_NE(folder_facet("\\Archive"), folder_facet("Archive"));
}

}  // namespace
}  // namespace velmo::search
