/*
 * Runs the link rewriter against small relocation plans and compares the text that comes back,
 * byte for byte, with what is expected. Most tests build a plan from a list of note paths and one
 * move, then pass a table of before and after texts through a shared helper that also requires the
 * failure flag to stay down. The tests of relative paths and percent-encoding call those two
 * functions directly. Notes exist only as path strings; real files are written to a scratch folder
 * just where a plan has a file root. A closing randomized test looks for unwanted changes in
 * broken or unusual Markdown.
 */
#include "vault/link_rewrite.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"

namespace velmo::vault {
namespace {

struct Rewritten {
  std::string text;
  bool failed;
};

// `current_path` is where the note lies after the change, so a test of a moved note passes its new
// path and `for_note` looks up the old one. The flag is returned with the text because the context
// ends with this call.
Rewritten rewrite(const Relocation& plan, std::string_view text, std::string_view current_path) {
  RewriteContext context = RewriteContext::for_note(plan, current_path);
  std::string out = rewrite_links_in_content(text, context);
  return {std::move(out), context.failed};
}

// An empty `after` stands for "same as `before`", so a case cannot expect the output to be empty.
struct Case {
  std::string_view before;
  std::string_view after;  // empty: unchanged
};

// Each case gets a fresh context, so a raised flag cannot carry over to the next one. A link that
// should fail needs a direct call to `rewrite`, since the flag is required to be false here.
void expect_rewrites(const Relocation& plan, std::string_view note,
                     std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const Rewritten r = rewrite(plan, c.before, note);
    EXPECT_EQ(r.text, c.after.empty() ? c.before : c.after) << c.before;
    EXPECT_FALSE(r.failed) << c.before;
  }
}

TEST(RewriteLinksTest, RenameKeepsEachSpelling) {
  const std::vector<std::string> notes = {"a.md", "c.md", "t.md", "sub/s.md"};
  const Relocation plan = Relocation::of_note(notes, "a.md", "b.md");
  // Only `a.md` moves, so the links to `t` check that neighbours stay put. "[[nowhere/a]]" reached
  // the note through its file name alone; its path has no form worth keeping, so the first
  // candidate is the new path without extension, "b". "[[A.MD]]" shows that an extension is kept
  // but written as ".md", and "[[ a |x]]" that blanks around a replaced target are dropped.
  expect_rewrites(plan, "c.md",
                  {
                      {"[[a]]", "[[b]]"},
                      {"[[a|Alias]]", "[[b|Alias]]"},
                      {"[[a#Part|Alias]]", "[[b#Part|Alias]]"},
                      {"[[a#Part]]", "[[b#Part]]"},
                      {"[[a.md]]", "[[b.md]]"},
                      {"[[A.MD]]", "[[b.md]]"},
                      {"| [[a\\|Alias]] |", "| [[b\\|Alias]] |"},
                      {"[[ a |x]]", "[[b|x]]"},
                      {"![[a]]", "![[b]]"},
                      {"[[/a]]", "[[/b]]"},
                      {"[[nowhere/a]]", "[[b]]"},
                      {"[text](a.md)", "[text](b.md)"},
                      {"[text](A)", "[text](b)"},
                      {"[text](a.md#frag \"Title\")", "[text](b.md#frag \"Title\")"},
                      {"[text](<a.md>)", "[text](<b.md>)"},
                      {"[text](<a.md#f> 'T')", "[text](<b.md#f> 'T')"},
                      {"[text](./a.md)", "[text](./b.md)"},
                      {"[text](/a.md)", "[text](/b.md)"},
                      {"[see [[a]]](t.md)", "[see [[b]]](t.md)"},
                      {"x [[a]] y [[t]] z [u](a.md)\r\n", "x [[b]] y [[t]] z [u](b.md)\r\n"},
                  });
}

TEST(RewriteLinksTest, NestedLinkTextsAreRewrittenToABoundedDepth) {
  const std::vector<std::string> notes = {"a.md", "c.md"};
  const Relocation plan = Relocation::of_note(notes, "a.md", "b.md");
  // Wraps `inner` in `depth` link texts: depth 2 around "[[a]]" gives "[x [x [[a]]](c.md)](c.md)"
  // and a newline. The outer destinations point at an unmoved note, so only `inner` could change.
  const auto nested = [](int depth, std::string_view inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "[x ";
    text += inner;
    for (int i = 0; i < depth; ++i) text += "](c.md)";
    return text + "\n";
  };
  // Shallow nesting is rewritten all the way in.
  const Rewritten shallow = rewrite(plan, nested(3, "[[a]]"), "c.md");
  EXPECT_EQ(shallow.text, nested(3, "[[b]]"));
  // Past the bound the inner text is left as it stands, and a line of
  // 72 KB of nesting costs neither the stack nor quadratic time.
  const Rewritten deep = rewrite(plan, nested(100, "[[a]]"), "c.md");
  // A wiki link inside n link texts is scanned at depth n. With the limit at 16, the text of the
  // sixteenth nested link is copied whole, so 15 levels would still be rewritten and 100 are not.
  EXPECT_EQ(deep.text, nested(100, "[[a]]"));
  std::string huge;
  for (int i = 0; i < 12'000; ++i) huge += "[a";
  huge += "[[a]]";
  for (int i = 0; i < 12'000; ++i) huge += "](c.md)";
  huge += " [y](a.md)\n";
  const Rewritten rewritten = rewrite(plan, huge, "c.md");
  // The last six bytes of the input are "a.md)" and the newline, which the expected text swaps for
  // the new name. Comparing inside EXPECT_TRUE keeps a failure from printing both huge strings.
  EXPECT_TRUE(rewritten.text == huge.substr(0, huge.size() - 6) + "b.md)\n")
      << "the link after the nesting is rewritten, the nested one left";
  // A link below the depth limit is copied without being resolved, so it does not count as one
  // that could not be re-pointed.
  EXPECT_FALSE(rewritten.failed);
}

TEST(RewriteLinksTest, LinksThatMustNeverChange) {
  const std::vector<std::string> notes = {"a.md", "c.md", "t.md"};
  const Relocation plan = Relocation::of_note(notes, "a.md", "b.md");
  // "[z](#a)" has an empty path once its fragment is split off, so it is skipped before any
  // lookup. In the backtick fence the "~~~" line is content, and the longer run of four backticks
  // closes it. "[[a]" with its end on the next line is no link, because lines are scanned one at a
  // time.
  expect_rewrites(plan, "c.md",
                  {
                      {"[[t]] [[missing]] [[]] [[#a]]", ""},
                      {"[x](https://a.md) [y](mailto:a) [z](#a) [w]()", ""},
                      {"[x](files/a.pdf) [y](a.pdf)", ""},
                      {"![](a.md) ![[a.png]]", ""},  // no file root: images stay
                      {"`[[a]]` ``x ` [[a]]`` [x](t.md)", ""},
                      {"\\[[a]] \\[x](a.md)", ""},
                      {"```\n[[a]]\n~~~\n[[a]]\n````\n", ""},
                      {"  ~~~ md\n[x](a.md)\n  ~~~", ""},
                      {"[[a]\n]]", ""},
                      // A stale path that reached an unmoved note by its name
                      // before, and still does, is not this change's to mend.
                      {"[[nowhere/t]] [x](nowhere/t.md)", ""},
                  });
}

TEST(RewriteLinksTest, FencesAndCodeSpansBoundTheRewrite) {
  const std::vector<std::string> notes = {"a.md", "c.md"};
  const Relocation plan = Relocation::of_note(notes, "a.md", "b.md");
  // An unclosed backtick run is copied alone and scanning resumes right after it, so the link
  // behind it is rewritten. In "``a```[[a]]" the span takes the first two of the three closing
  // backticks; the third finds no partner and is copied as plain text. The last case opens a fence
  // after an ideographic space, which counts as leading white space.
  expect_rewrites(
      plan, "c.md",
      {
          {"```\n[[a]]\n~~~\n[[a]]\n```\n[[a]]\n", "```\n[[a]]\n~~~\n[[a]]\n```\n[[b]]\n"},
          {"~~~\n[[a]]\n~~~\n[[a]]", "~~~\n[[a]]\n~~~\n[[b]]"},
          {"`[[a]]` [[a]]", "`[[a]]` [[b]]"},
          {"``x ` [[a]]`` [[a]]", "``x ` [[a]]`` [[b]]"},
          {"`unclosed [[a]]", "`unclosed [[b]]"},
          {"``a```[[a]]", "``a```[[b]]"},  // the span closes inside the longer run
          {"\\`[[a]]`", "\\`[[b]]`"},
          {"\u3000```\n[[a]]\n```\n[[a]]", "\u3000```\n[[a]]\n```\n[[b]]"},
      });
}

TEST(RewriteLinksTest, SpellingOfDestinationsWithSpaces) {
  const std::vector<std::string> notes = {"my note.md", "c.md"};
  const Relocation plan = Relocation::of_note(notes, "my note.md", "new note.md");
  // The new blank follows the old one: raw inside angle brackets or where the author wrote it raw,
  // "%20" where the author used percent-encoding.
  expect_rewrites(plan, "c.md",
                  {
                      {"[x](<my note.md>)", "[x](<new note.md>)"},
                      {"[x](my%20note.md)", "[x](new%20note.md)"},
                      {"[x](my note.md)", "[x](new note.md)"},
                      {"[x](<my note.md> \"t\")", "[x](<new note.md> \"t\")"},
                      {"[[my note]]", "[[new note]]"},
                  });

  const std::vector<std::string> others = {"a.md", "c.md"};
  // The new name holds a non-ASCII letter, blanks, parentheses and "#". The "#" must be encoded
  // even in angle brackets, or the rest of the name would be read as a fragment. "%61" decodes to
  // "a", so the link is found, but it is an ASCII byte and therefore leaves the non-ASCII letter
  // raw.
  const Relocation odd = Relocation::of_note(others, "a.md", "\u00dcber (1) #2.md");
  expect_rewrites(odd, "c.md",
                  {
                      {"[x](a.md)", "[x](\u00dcber%20%281%29%20%232.md)"},
                      {"[x](<a.md>)", "[x](<\u00dcber (1) %232.md>)"},
                      {"[x](%61.md)", "[x](\u00dcber%20%281%29%20%232.md)"},
                  });
}

TEST(RewriteLinksTest, MovedNoteKeepsItsRelativeLinks) {
  const std::vector<std::string> notes = {"notes/n.md", "notes/t.md", "t.md"};
  const Relocation plan = Relocation::of_note(notes, "notes/n.md", "other/n.md");
  // The links are resolved from `notes/` for their old meaning and from `other/` for the new one.
  // "./t.md" loses its "./" because the target is now outside the note's folder. The bare "t"
  // would now reach the root `t.md`, so the next candidate, "notes/t", is taken.
  expect_rewrites(plan, "other/n.md",
                  {
                      {"[x](./t.md)", "[x](../notes/t.md)"},
                      {"[x](../t.md)", ""},  // still the same note
                      {"[[t]]", "[[notes/t]]"},
                      {"[x](t.md)", "[x](notes/t.md)"},
                      {"[[/t]] [[notes/t]]", ""},
                  });
}

TEST(RewriteLinksTest, SameNameInTwoFoldersGetsAPath) {
  const std::vector<std::string> notes = {"x/name.md", "a/name.md", "x/l.md"};
  const Relocation plan = Relocation::of_note(notes, "x/name.md", "y/name.md");
  // The bare name is tried first but no longer leads to the moved note, as `a/name.md` shares it,
  // so the full path is used. The "./" form stays relative and climbs out of `x/` instead.
  expect_rewrites(plan, "x/l.md",
                  {
                      {"[[name]]", "[[y/name]]"},
                      {"[t](name.md)", "[t](y/name.md)"},
                      {"[t](./name.md)", "[t](../y/name.md)"},
                  });
}

TEST(RewriteLinksTest, FolderRenameRewritesPathsButNotWorkingNames) {
  const std::vector<std::string> notes = {"Projects/plan.md", "Projects/sub/deep.md", "home.md"};
  const Relocation plan = Relocation::of_folder(notes, "Projects", "Work");
  // Bare names still lead to their notes after the folder rename and are left alone. Paths match
  // regardless of case, and a rewritten one takes the case of the new path.
  expect_rewrites(
      plan, "home.md",
      {
          {"[[plan]] [[deep|D]]", ""},
          {"[[Projects/plan]] [x](projects/sub/deep.md)", "[[Work/plan]] [x](Work/sub/deep.md)"},
          {"[[/projects/plan]]", "[[/Work/plan]]"},
      });
  // The linking note and its target moved together, so the relative path between them still holds.
  expect_rewrites(plan, "Work/sub/deep.md", {{"[x](../plan.md) [[../plan]]", ""}});
}

TEST(RewriteLinksTest, UnpointableLinkRaisesTheFlagWhileOthersAreRewritten) {
  // After the move the bare name "a" leads to b/a.md, and every spelling of
  // the new path holds "#", which a wiki link cannot carry.
  const std::vector<std::string> notes = {"a.md", "b/a.md", "c.md"};
  const Relocation plan = Relocation::of_note(notes, "a.md", "h#/a.md");
  const Rewritten r = rewrite(plan, "[[a]] and [x](a.md)\n", "c.md");
  // The inline link succeeds where the wiki link fails because its "#" can be written as "%23"; a
  // fragment is split off before decoding, so the encoded form stays part of the path.
  EXPECT_EQ(r.text, "[[a]] and [x](h%23/a.md)\n");
  EXPECT_TRUE(r.failed);
}

TEST(RewriteLinksTest, ImageLinksFollowFilesOnlyWithAFileRoot) {
  velmo::testing::ScratchFolder vault;
  // Files are written where they lie after the rename, under `Media/`, because an image link is
  // re-pointed only if the file exists at its new place.
  vault.write("Media/a.png", "png");
  vault.write("Media/my pic.png", "png");
  vault.write("notes/img/p.png", "png");
  const std::vector<std::string> notes = {"Assets/n.md", "home.md", "notes/m.md"};

  const Relocation rename = Relocation::of_folder(notes, "Assets", "Media");
  expect_rewrites(rename, "home.md", {{"![](Assets/a.png)", ""}});

  const Relocation plan = Relocation::of_folder(notes, "Assets", "Media").with_files(vault.path());
  // "gone.png" stays because no such file is on disk, and "/Assets/a.png" because image targets
  // starting with "/" are not re-pointed.
  expect_rewrites(plan, "home.md",
                  {
                      {"![](Assets/a.png)", "![](Media/a.png)"},
                      {"![alt [[x]]](assets/a.png \"t\")", "![alt [[x]]](Media/a.png \"t\")"},
                      {"![](<Assets/my pic.png>)", "![](<Media/my pic.png>)"},
                      {"![](Assets/my%20pic.png#x)", "![](Media/my%20pic.png#x)"},
                      {"![](Assets/gone.png) ![](/Assets/a.png) ![](https://x/a.png)", ""},
                  });
  // The note moved along with its folder: `a.png` yields the same relative path as before, and
  // `b.png` does not exist at the new place.
  expect_rewrites(plan, "Media/n.md", {{"![](a.png) ![](b.png)", ""}});

  const Relocation move =
      Relocation::of_note(notes, "notes/m.md", "other/m.md").with_files(vault.path());
  // Here the note moved and the image did not, so the path is recomputed from `other/`.
  // "../../p.png" climbs above the vault root from `notes/` and is left alone.
  expect_rewrites(move, "other/m.md",
                  {
                      {"![](img/p.png)", "![](../notes/img/p.png)"},
                      {"![](../../p.png) ![](img/none.png)", ""},
                  });
}

// The last component of the target never counts as common, so from "a" to "a" gives "../a", not an
// empty path. Empty components of the folder are ignored, which makes "/a//" equal to "a".
TEST(RelativePathTest, ClimbsToTheCommonFolder) {
  const struct {
    std::string_view from, to, rel;
  } cases[] = {
      {"", "a/b", "a/b"}, {"x/y", "z", "../../z"}, {"a", "a/b", "b"},    {"A/b", "a/c/d", "../c/d"},
      {"a", "a", "../a"}, {"a/b", "a/b/c", "c"},   {"/a//", "a/x", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relative_path(c.from, c.to), c.rel) << c.from << " " << c.to;
}

// "x%2A.md" makes blanks encoded even in angle brackets, as any "%" counts as the author encoding.
// Non-ASCII bytes need more: a "%" followed by two hex digits with a value of 0x80 or above. Thus
// "%c3" qualifies, "%20" does not, and the cut-off "%8" is ignored.
TEST(EncodeMdPathTest, FollowsTheAuthorsEncoding) {
  const struct {
    std::string_view path;
    bool angle;
    std::string_view authored, encoded;
  } cases[] = {
      {"a b.md", false, "x.md", "a%20b.md"},
      {"a b.md", false, "x y.md", "a b.md"},
      {"a b.md", true, "x.md", "a b.md"},
      {"a b.md", true, "x%2A.md", "a%20b.md"},
      {"(1)#%<>\\.md", false, "x", "%281%29%23%25%3C%3E%5C.md"},
      {"(1)#.md", true, "x", "(1)%23.md"},
      {"\x01\t\x7f", true, "x", "%01\t%7F"},
      {"\u00e9.md", false, "x%20y", "\u00e9.md"},
      {"\u00e9.md", false, "x%c3%a9", "%C3%A9.md"},
      {"\u00e9.md", false, "x%8", "\u00e9.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_md_path(c.path, c.angle, c.authored), c.encoded)
        << c.path << " / " << c.authored;
  }
}

// Random Markdown that never points at the moved note comes back byte for
// byte: line ends, "\r", a missing final newline, code and broken syntax.
TEST(RewriteLinksTest, RandomTextWithoutLinksToMovedNotesIsUntouched) {
  // `keep.md` exists in two folders, so the bare name is ambiguous. No piece below contains
  // "moved", so no joined text can name the moved note.
  const std::vector<std::string> notes = {"keep.md", "dir/other.md", "dir/note.md", "zz/keep.md",
                                          "moved.md"};
  // With this folder as file root, the second plan sends image links through the file lookup,
  // which the first plan skips.
  velmo::testing::ScratchFolder vault;
  vault.write("dir/pic.png", "png");
  const Relocation plans[] = {
      Relocation::of_note(notes, "moved.md", "elsewhere/gone.md"),
      Relocation::of_note(notes, "moved.md", "elsewhere/gone.md").with_files(vault.path()),
  };
  const std::vector<std::string_view> pieces = {
      "word ",
      "\u00e9t\u00e9 ",
      "[[keep]]",
      "[[keep|K]]",
      "[[dir/other#h]]",
      "[[/keep]]",
      "[[./other]]",
      "[[missing]]",
      "[t](keep.md)",
      "[t](../keep.md)",
      "[t](<other.md>)",
      "[t](other.md \"T\")",
      "[t](https://x.y)",
      "![](pic.png)",
      "![](dir/pic.png)",
      "![[keep]]",
      "`",
      "``",
      "```",
      "~~~",
      "\\",
      "[",
      "]",
      "(",
      ")",
      "<",
      ">",
      "#",
      "|",
      "!",
      "%20",
      "%",
      " ",
      "\t",
      "\n",
      "\r\n",
      "\r",
      "\n```\n",
      "\n~~~\n",
      "\n    ",
      "[[",
      "]]",
      "\xff",
  };
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distributions may give other values in another one.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = length(random); k > 0; --k) text += pieces[pick(random)];
    for (const Relocation& plan : plans) {
      const Rewritten r = rewrite(plan, text, "dir/note.md");
      // ASSERT stops at the first bad round, instead of reporting the same fault for many of the
      // 3000.
      ASSERT_EQ(r.text, text) << "round " << round;
      ASSERT_FALSE(r.failed) << text;
    }
  }
}

}  // namespace
}  // namespace velmo::vault
