/*
 * Checks how a note's text becomes an index document and a row of values, and how the note is read
 * from disk. The rules for titles, code, stems and tags run on literal strings, while the reading
 * tests write real files into a scratch vault and read them beneath its opened root. Some tests
 * feed one step into the next: text read with a pool goes on to be parsed and built into a
 * document, and a row's times go into the document of the same note. The pool's count is checked
 * between steps, so their order matters there.
 */
#include "search/index/note_document.h"

#include <gtest/gtest.h>

#include <string>

#include "search/index/index_folder.h"
#include "search/index/indexer_testing.h"
#include "vault/file_meta.h"

namespace velmo::search::index {
namespace {

// Blank lines are skipped, and heading marks are stripped even with no space after them. A body
// holding nothing but marks keeps them as its title rather than falling back to "Untitled".
TEST(NoteDocumentTest, TitlesFollowTheVaultLayersRule) {
  struct Case {
    std::string_view body, title;
  } cases[] = {
      {"", "Untitled"},
      {"\n  \n\t\n", "Untitled"},
      {"### \n\n###\n", "###"},
      {"  ## Plan  \r\nbody", "Plan"},
      {"\n\nfirst words\nsecond", "first words"},
      {"#hashtag-like", "hashtag-like"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_line_or_default(c.body), c.title) << c.body;
}

TEST(NoteDocumentTest, CodeTextHoldsBlocksAndSpansInTextOrder) {
  // A span gives a space and its text, with no newline after it, so the block's text follows "
  // inline" directly. A block's text already ends in a newline and gets one more, hence the two
  // after "let a = 1;".
  EXPECT_EQ(code_text("text `inline` more\n\n```js\nlet a = 1;\n```\n\n    indented\n\nend `x`"),
            " inline"
            "let a = 1;\n\n"
            "indented\n\n"
            " x");
  EXPECT_EQ(code_text("no code at all"), "");
}

// Notes without a backtick, a tilde, a tab or four spaces in a row skip the
// parse: each case stands at the edge of that test.
TEST(NoteDocumentTest, CodeTextAtTheEdgeOfWhatCanHoldCode) {
  // In the quote and list cases one of the five spaces belongs to the marker, which leaves the
  // four that make indented code. The last two cases hold a character or run that calls for the
  // parse, yet contain no code: lone marks stay text, and the indented line continues the item's
  // paragraph.
  struct Case {
    std::string_view body, code;
  } cases[] = {
      {"a  b   c\n\n   three spaces\n", ""},
      {"para\n\n\ttab indented\n", "tab indented\n\n"},
      {"para\n\n    four spaces\n", "four spaces\n\n"},
      {">     quoted code\n", "quoted code\n\n"},
      {"-     item code\n", "item code\n\n"},
      {"~~~\ntilde fence\n~~~\n", "tilde fence\n\n"},
      {"one ~ tilde, one ` tick", ""},
      {"list\n- a\n    continued\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(code_text(c.body), c.code) << c.body;
}

// A scan reads each note under the vault's open root in one lookup; it
// refuses what the path check before it refused.
TEST(NoteDocumentTest, ReadingBeneathTheRootRefusesLinksAndPathsThatAreNotPlain) {
  testing::TestVault vault;
  vault.write("Folder/Deep/note.md", "# Note\nbody\n");
  vault.write("Other/target.md", "target\n");
  // Both links lead to notes that exist inside the vault, so a refusal can only come from the link
  // itself, once as a folder on the way and once as the last component.
  std::filesystem::create_directory_symlink(vault.root() / "Folder", vault.root() / "Linked");
  std::filesystem::create_symlink(vault.root() / "Other/target.md",
                                  vault.root() / "Folder/link.md");
  const VaultRoot root(vault.root());

  auto read = read_note_beneath(root, "Folder/Deep/note.md");
  ASSERT_TRUE(read.has_value());
  auto direct = read_note_file(vault.root() / "Folder/Deep/note.md");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(read->text, "# Note\nbody\n");
  EXPECT_EQ(read->stamp, direct->stamp);
  EXPECT_EQ(read->times.modified, direct->times.modified);
  EXPECT_EQ(read->times.created, direct->times.created);

  // The EINVAL paths are turned down by their spelling before any lookup, even where they would
  // lead to an existing note. The last one needs its explicit length: 15 bytes of path, the NUL
  // and the "x" make 17, and without it the view would end at the NUL and name a real note.
  struct Case {
    std::string_view path;
    int error;
  } cases[] = {
      {"Linked/Deep/note.md", ELOOP},
      {"Folder/link.md", ELOOP},
      {"Folder/missing.md", ENOENT},
      {"Folder/../Other/target.md", EINVAL},
      {"./Other/target.md", EINVAL},
      {"Other//target.md", EINVAL},
      {"/Other/target.md", EINVAL},
      {"", EINVAL},
      {std::string_view("Other/target.md\0x", 17), EINVAL},
  };
  for (const Case& c : cases) {
    auto refused = read_note_beneath(root, c.path);
    ASSERT_FALSE(refused.has_value()) << c.path;
    EXPECT_EQ(refused.error().os_code(), c.error) << c.path;
  }
}

// A path shorter than the reader's stack buffer is ended there, a longer one
// in a string of its own: paths on either side of that bound, and far past
// it, read the note they name.
TEST(NoteDocumentTest, PathsAroundTheStackBuffersSizeReadTheirNote) {
  testing::TestVault vault;
  const VaultRoot root(vault.root());
  // Folders of 99 bytes and a name that brings the path to `length` bytes.
  auto path_of = [](size_t length) {
    // While more than 120 bytes remain, a folder of 98 letters and a slash is added, so at least
    // 22 are left for the name and the subtraction below cannot wrap. For 254 that is two folders
    // (198 bytes), then 53 letters and ".md". Each component also stays below the usual 255-byte
    // limit on file names.
    std::string path;
    while (length - path.size() > 120) path += std::string(98, 'f') + "/";
    path += std::string(length - path.size() - 3, 'n') + ".md";
    return path;
  };
  // The stack buffer has 256 bytes including the NUL, so 255 is the longest path that fits and 256
  // the first to take the string.
  for (const size_t length : {254u, 255u, 256u, 257u, 700u}) {
    const std::string path = path_of(length);
    ASSERT_EQ(path.size(), length);
    const std::string text = "note of " + std::to_string(length) + " bytes\n";
    vault.write(path, text);
    auto read = read_note_beneath(root, path);
    ASSERT_TRUE(read.has_value()) << length;
    EXPECT_EQ(read->text, text) << length;
  }
}

TEST(NoteDocumentTest, BuffersFromAPoolGiveTheSameTextAndDocument) {
  testing::TestVault vault;
  const std::string text = "---\ntags: [a]\n---\n# Title\n" + std::string(3'000, 'q') + "\n";
  vault.write("Folder/note.md", text);
  const VaultRoot root(vault.root());
  skelvan::document::TextBufferPool buffers;
  buffers.keep_up_to(1 << 20);
  // Two spares are given, one for reading the file and one for the document's copy of the body.
  std::string spare;
  spare.reserve(8'192);
  buffers.give_back(std::move(spare));
  std::string second_spare;
  second_spare.reserve(8'192);
  buffers.give_back(std::move(second_spare));

  auto pooled = read_note_beneath(root, "Folder/note.md", &buffers);
  auto plain = read_note_beneath(root, "Folder/note.md");
  ASSERT_TRUE(pooled.has_value());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(pooled->text, text);
  // The read asks for 4096 bytes, as the note is smaller than a page, so a capacity of 8192 shows
  // that the spare was used.
  EXPECT_GE(pooled->text.capacity(), 8'192u);
  EXPECT_EQ(buffers.kept(), 1u);

  const SearchSchema schema = SearchSchema::build();
  auto document_of = [&](std::string note_text, skelvan::document::TextBufferPool* pool) {
    auto parsed = frontmatter::parse_owned_content(std::move(note_text));
    // The code text is passed as empty for both documents, so no Markdown parse runs here and the
    // comparison rests on the note's text.
    return note_document(schema, "Folder/note.md", text.size(), std::move(parsed), "", {1, 2}, "h",
                         pool);
  };
  EXPECT_EQ(document_of(std::move(pooled->text), &buffers), document_of(plain->text, nullptr));
  EXPECT_EQ(buffers.kept(), 0u);
}

TEST(NoteDocumentTest, FileStems) {
  // The cut is at the last dot of the last component: "Plan.v2.md" loses only ".md". A leading dot
  // does not count, and a path ending in a slash has no name left.
  struct Case {
    std::string_view path, stem;
  } cases[] = {{"a.md", "a"},    {"Folder/Plan.v2.md", "Plan.v2"},
               {".md", ".md"},   {"dir/noext", "noext"},
               {"", "Untitled"}, {"dir/", "Untitled"}};
  for (const Case& c : cases) EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
}

TEST(NoteDocumentTest, ANoteWithoutHeaderHasItsFileCreationTimeAndTheRootTag) {
  testing::TestVault vault;
  vault.write("Projects/Work/plan.md", "# Plan\nSee `code`.\n");
  vault::file_meta::set_created(vault.root() / "Projects/Work/plan.md", 1'600'000'000);
  const std::string text = "# Plan\nSee `code`.\n";

  const NoteRowMeta row = note_row_meta(vault.root(), "Projects/Work/plan.md", text);
  EXPECT_EQ(row.title, "Plan");
  EXPECT_EQ(row.size_bytes, text.size());
  EXPECT_GT(row.modified_at, 0);
  // Extended attributes may be unsupported where the tree lies; then the
  // birth time or 0 stands.
  if (vault::file_meta::created_time(vault.root() / "Projects/Work/plan.md") == 1'600'000'000) {
    EXPECT_EQ(row.created_at, 1'600'000'000);
  }
  // No file stands behind this path and "x" is no usable creation time, so neither source supplies
  // a time and both stay 0.
  const NoteRowMeta missing = note_row_meta(vault.root(), "gone.md", "---\ncreated_at: x\n---\n");
  EXPECT_EQ(missing.modified_at, 0);
  EXPECT_EQ(missing.created_at, 0);

  const SearchSchema schema = SearchSchema::build();
  const auto parsed = frontmatter::parse_content(text);
  // `parsed` is const, so the call copies it. This overload finds the code text itself, which the
  // " code" check below relies on.
  const auto d = note_document(schema, "Projects/Work/plan.md", text.size(), parsed,
                               {row.created_at, row.modified_at}, "abc");
  std::vector<std::string> fields;
  for (const auto& value : d.field_values()) {
    fields.push_back(std::string(schema.schema.entry(value.field()).name()));
  }
  // "Projects/Work" gives two folder keys. Without tags there is no tags_kw value, but the tags
  // field still gets one, the root facet.
  EXPECT_EQ(fields, (std::vector<std::string>{"path", "filename", "title", "body", "code",
                                              "title_raw", "body_raw", "summary", "highlights",
                                              "tags", "folder", "folder_key", "folder_key",
                                              "modified_at", "created_at", "size_bytes", "hash"}));
  EXPECT_TRUE(d.get_first(schema.tags)->as_facet().is_root());
  EXPECT_EQ(d.get_first(schema.code)->as_str(), " code");
  EXPECT_EQ(d.get_first(schema.filename)->as_str(), "plan");
}

TEST(NoteDocumentTest, TagsAreNormalisedSortedAndEachGivenOnce) {
  const SearchSchema schema = SearchSchema::build();
  const std::string text = "---\ntags: [\"#Work\", \" work \", Été, \"#\"]\n---\nbody\n";
  const auto parsed = frontmatter::parse_content(text);
  const auto d = note_document(schema, "n.md", text.size(), parsed, {}, "1");
  std::vector<std::string> facets, keywords;
  for (const auto& value : d.field_values()) {
    if (value.field() == schema.tags) facets.push_back(value.value().as_facet().to_path_string());
    if (value.field() == schema.tags_kw) keywords.push_back(value.value().as_str());
  }
  // "#Work" and " work " normalise to the same tag and "#" to nothing. The sort is by bytes, so
  // "work" comes before "été", whose first byte is 0xC3.
  EXPECT_EQ(facets, (std::vector<std::string>{"/work", "/été"}));
  // Keywords follow the order of the normalised tags and are folded only afterwards; sorting the
  // folded forms would put "ete" first.
  EXPECT_EQ(keywords, (std::vector<std::string>{"work", "ete"}));
}

}  // namespace
}  // namespace velmo::search::index
