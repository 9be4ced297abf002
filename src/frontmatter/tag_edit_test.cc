/*
 * Tests the tag editor from three sides: a table of exact before-and-after texts, direct checks of
 * `tags_lines` and `verified`, and thousands of generated notes. The generated notes have no
 * expected text to compare with; instead `RandomNote` records which header lines it made as tags,
 * and the last test takes the edited text apart again and checks that nothing outside those lines
 * moved. A refusal is an accepted outcome there, so that test also counts edits and refusals.
 * `inner_lines` and `body_after_header` cut the note before and after the edit in the same way, so
 * the pieces can be compared directly.
 */
#include "frontmatter/tag_edit.h"

#include <gtest/gtest.h>

#include <random>

#include "frontmatter/block.h"
#include "frontmatter/front_matter.h"
#include "frontmatter/tags.h"
#include "frontmatter/unicode_space.h"

namespace velmo::frontmatter {
namespace {

using Tags = std::vector<std::string>;
// The byte-order mark as UTF-8 writes it, three bytes long, so it is stripped by its size and not
// as one character.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Makes a table row's `new_text` empty, which the loop reads as "set_tags must fail".
constexpr std::nullopt_t kRefused = std::nullopt;

// Rows call `set_tags` directly, without `clean_tags`, so the tags in a row must already be in
// cleaned form. Expected texts are compared byte for byte, which is what pins down quoting,
// terminators and blank lines.
TEST(TagEditTest, EditTable) {
  const struct {
    std::string_view name;
    std::string old_text;
    Tags tags;
    std::optional<std::string> new_text;  // none: refused
  } cases[] = {
      {"comment on the tags line moves to the new tags line",
       "---\ntitle: Plan\ntags: [a, b]  # topics\nstatus: open\n---\nbody",
       {"c"},
       "---\ntitle: Plan\ntags: # topics\n  - c\nstatus: open\n---\nbody"},
      {"removing the tags keeps their comment on its own line",
       "---\ntitle: Plan\ntags: [a, b]  # topics\nstatus: open\n---\nbody",
       {},
       "---\ntitle: Plan\n# topics\nstatus: open\n---\nbody"},
      {"comment at the start of the value",
       "---\ntags: #c\n  - a\n---\nb",
       {"z"},
       "---\ntags: #c\n  - z\n---\nb"},
      {"a hash inside quotes is not a comment",
       "---\ntags: \"x #y\"\n---\nb",
       {"z"},
       "---\ntags:\n  - z\n---\nb"},
      {"a comment after a tab on the tags line moves to the new tags line",
       "---\ntags: [a]\t# keep me\n---\nb",
       {"z"},
       "---\ntags: # keep me\n  - z\n---\nb"},
      {"a comment after a tab on an item line",
       "---\ntags:\n  - a\t# keep me\n---\nb",
       {"z"},
       kRefused},
      {"a real comment after a quoted hash",
       "---\ntags: 'x #y' # real\n---\nb",
       {"z"},
       "---\ntags: # real\n  - z\n---\nb"},
      {"items over several lines with a blank line between are replaced whole",
       "---\ntags:\n  - a\n\n  - b\ntitle: x\n---\nbody",
       {"z"},
       "---\ntags:\n  - z\ntitle: x\n---\nbody"},
      {"other keys, comments and order stay",
       "---\n# top comment\ntitle: x # trailing\ntags:\n- a\n- b\n\nlast: 1\n---\nbody",
       {"q"},
       "---\n# top comment\ntitle: x # trailing\ntags:\n  - q\n\nlast: 1\n---\nbody"},
      {"tags looking like numbers or booleans are quoted",
       "---\ntitle: x\n---\nb",
       {"2024", "true"},
       "---\ntitle: x\ntags:\n  - \"2024\"\n  - \"true\"\n---\nb"},
      {"a tag with a space and a hash is quoted",
       "---\ntags: [x]\n---\nb",
       {"a #b"},
       "---\ntags:\n  - 'a #b'\n---\nb"},
      {"CR LF header gets CR LF lines",
       "---\r\ntitle: x\r\ntags: [a]\r\n---\r\nbody\r\n",
       {"b", "c"},
       "---\r\ntitle: x\r\ntags:\r\n  - b\r\n  - c\r\n---\r\nbody\r\n"},
      {"a text of tags", "---\ntags: a, b\nz: 1\n---\nb", {"x"}, "---\ntags:\n  - x\nz: 1\n---\nb"},
      {"the same tags give the same text",
       "---\ntags:\n  - a\n---\nb",
       {"a"},
       "---\ntags:\n  - a\n---\nb"},
      {"no tags key and none wanted", "---\ntitle: x\n---\nb", {}, "---\ntitle: x\n---\nb"},
      {"an empty header gets the key", "---\n---\nb", {"a"}, "---\ntags:\n  - a\n---\nb"},
      {"a comment that is all that remains keeps the header",
       "---\ntags: [a] # c\n---\nb",
       {},
       "---\n# c\n---\nb"},
      {"removing all tags removes the header and the blank lines, not the mark",
       std::string(kBom) + "---\ntags: [a]\n---\n\n\nbody",
       {},
       std::string(kBom) + "body"},
      {"no header: one is added with a blank line before the text",
       "hello",
       {"a"},
       "---\ntags:\n  - a\n---\n\nhello"},
      {"no header: after the byte-order mark",
       std::string(kBom) + "hello\r\n",
       {"a"},
       std::string(kBom) + "---\r\ntags:\r\n  - a\r\n---\r\n\r\nhello\r\n"},
      {"no header, empty note: the header alone", "", {"a"}, "---\ntags:\n  - a\n---\n"},
      {"no header and no tags: unchanged", "text", {}, "text"},
      // Refusals.
      {"a comment line between items",
       "---\ntags:\n  - a\n  # c\n  - b\n---\nbody",
       {"z"},
       kRefused},
      {"a comment on an item line", "---\ntags:\n  - a # c\n---\nb", {"z"}, kRefused},
      {"an indented closing line", "---\ntags: [a]\n  ---\nb", {"a"}, kRefused},
      {"a repeated key", "---\ntitle: a\ntitle: b\n---\nx", {"a"}, kRefused},
      {"a space before the colon of tags", "---\ntags : [a]\n---\nb", {"c"}, kRefused},
      {"an unreadable header", "---\ntags: [a\n---\nb", {"c"}, kRefused},
      {"a tags line packed with possible comment starts",
       "---\ntags: '" +
           [] {
             // Yields "x #x #x #..." with 70 places where a "#" follows a space. All of them lie
             // inside the quotes, yet the edit is expected to be refused, unlike the row above
             // with a single quoted hash.
             std::string s;
             for (int i = 0; i < 70; ++i) s += "x #";
             return s;
           }() +
           "'\n---\nb",
       {"z"},
       kRefused},
      {"tags that have no tags line cannot be removed", "---\ntags : [a]\n---\nb", {}, kRefused},
      {"a header that is a list", "---\n- a\n---\nb", {"c"}, kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> result = set_tags(c.old_text, c.tags);
    // The ASSERT checks come before the result is dereferenced, and a failing one leaves the whole
    // test, so later rows do not run after it.
    if (c.new_text) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(*result, *c.new_text);
    } else {
      ASSERT_FALSE(result) << *result;
      EXPECT_EQ(result.error().code(), "MESSAGE");
      EXPECT_EQ(result.error().message(), kTagEditRefusal);
    }
  }
}

// A tag may hold " #" and is then written in quotes on an item line of its own. The next edit
// meets a "#" after a space on an item line and refuses, although the quotes make it part of the
// tag. On the "tags:" line itself a quoted hash is told apart from a comment, as the table shows.
TEST(TagEditTest, AQuotedHashTagBlocksTheNextEdit) {
  const Result<std::string> first = set_tags("---\ntitle: t\n---\nb", Tags{"x #y"});
  ASSERT_TRUE(first);
  EXPECT_EQ(parse_content(*first).front_matter->tags, Tags{"x #y"});
  EXPECT_FALSE(set_tags(*first, Tags{"z"}));
}

// "2" gets quotes because it would otherwise read back as a number. With no tags, just the key
// line with its comment comes out.
TEST(TagEditTest, TagsLines) {
  EXPECT_EQ(tags_lines(Tags{"a", "2"}, "\r\n", std::nullopt), "tags:\r\n  - a\r\n  - \"2\"\r\n");
  EXPECT_EQ(tags_lines(Tags{}, "\n", "# c"), "tags: # c\n");
}

// The second accepted text swaps two keys and adds blank lines before the body: key order and
// leading line breaks of the body do not count as changes. The refused ones differ from a good
// edit in one thing each: a lost comment, another key's value, an extra tag, a longer body and a
// header that no longer parses.
TEST(TagEditTest, VerifiedCatchesEveryOtherChange) {
  const std::string old_text = "---\n# keep\ntitle: x\ntags: [a]\n---\nbody";
  const Tags tags{"b"};
  EXPECT_TRUE(verified(old_text, "---\n# keep\ntitle: x\ntags: [b]\n---\nbody", tags));
  EXPECT_TRUE(verified(old_text, "---\n# keep\ntags: [b]\ntitle: x\n---\n\n\nbody", tags));
  EXPECT_FALSE(verified(old_text, "---\ntitle: x\ntags: [b]\n---\nbody", tags));          // comment
  EXPECT_FALSE(verified(old_text, "---\n# keep\ntitle: y\ntags: [b]\n---\nbody", tags));  // value
  EXPECT_FALSE(verified(old_text, "---\n# keep\ntitle: x\ntags: [b, c]\n---\nbody", tags));
  EXPECT_FALSE(verified(old_text, "---\n# keep\ntitle: x\ntags: [b]\n---\nbody!", tags));
  EXPECT_FALSE(verified(old_text, "---\n# keep\ntitle: x\ntags: [b\n---\nbody", tags));
}

// Random headers and tag requests: set_tags either refuses, or gives a text
// whose tags are the request, whose header lines other than the tags lines
// are unchanged, and whose body is unchanged.
class RandomNote {
 public:
  // The generator is kept by reference, so it must outlive the note, and successive notes continue
  // one random sequence instead of repeating it.
  explicit RandomNote(std::mt19937& rng) : rng_(rng) {}

  std::string text;                // the note
  // Runs parallel to `is_tags_line`: `add_lines` pushes to both, so an index means the same line
  // in each.
  std::vector<std::string> inner;  // the header's inner lines, with terminators
  std::vector<bool> is_tags_line;  // per inner line: part of the generated tags block
  bool has_header = false;

  // Appends to the fields without clearing them, so call it once per object. One terminator is
  // drawn for the whole note.
  void build() {
    const std::string term = pick(2) ? "\n" : "\r\n";
    if (pick(5) == 0) text += kBom;
    has_header = pick(5) != 0;
    if (has_header) {
      if (pick(4) == 0) text += term;
      const size_t items = pick(6);
      // With 3 other items the draw is 0 to 4: 0 to 2 put the tags block before that item, 3 puts
      // it after the last, and 4 is not reached by the loop, which stops at 3.
      const size_t tags_at = pick(items + 2);  // items + 1: no tags block
      for (size_t i = 0; i <= items; ++i) {
        if (i == tags_at) add_lines(kTagsBlocks[pick(std::size(kTagsBlocks))], term, true);
        if (i < items) add_lines(kOtherLines[pick(std::size(kOtherLines))], term, false);
      }
      text += "---" + term;
      for (const std::string& line : inner) text += line;
      // About one header in eight gets an indented closing line, a form that `set_tags` refuses.
      text += pick(8) == 0 ? "  ---" : "---";
      text += term;
      if (pick(3) == 0) text += term;
    }
    for (size_t i = pick(4); i > 0; --i) {
      text += kBodyLines[pick(std::size(kBodyLines))];
      text += term;
    }
  }

  // Cleaning is needed because `set_tags` expects cleaned tags, and the test compares the tags
  // read back with this very list. It can be shorter than the draw: "work" and "Work" count as one
  // tag, and "" is dropped.
  Tags request() {
    Tags tags;
    for (size_t i = pick(4); i > 0; --i) tags.emplace_back(kTagPool[pick(std::size(kTagPool))]);
    return clean_tags(tags);
  }

 private:
  // Ordinary lines are mixed with ones that spoil the header, such as an unclosed bracket, or a
  // second "title" when two such entries are drawn. Entries containing a line break become several
  // header lines.
  static constexpr std::string_view kOtherLines[] = {
      "title: Plan",
      "status: open # note",
      "# a comment",
      "  # indented comment",
      "",
      "count: 3",
      "nested:\n  key: v",
      "quote: \"x #y\"",
      "list:\n  - q",
      "url: http://x.y/#f",
      "created_at: 2024-01-01 10:00:00",
      "empty:",
      "tags : [w]",
      "title: dup",
      "bad: [unclosed",
      "n: 1.50",
      "flow: {a: 1, b: [2]}",
      "\ttab: 1",
      "key: 'unterminated",
      "-x: 1",
      "? complex\n: v",
      "a: &x 1\nb: *x",
      "multi: |\n  one\n  two",
  };
  static constexpr std::string_view kTagsBlocks[] = {
      "tags: [a, b]",
      "tags: a, b # c",
      "tags:\n  - a\n  - b",
      "tags:\n- x\n\n- y",
      "tags: [\"q #r\"] # cm",
      "tags:\n  - a # c",
      "tags:",
      "tags: []",
      "tags: \"2024\"",
      "tags:\n  - a\n  # mid\n  - b",
      "tags: # lead\n  - k",
      "tags: &t [a]",
      "tags:\n    - deep",
      "tags: !!seq [a]",
      "tags: [a, [b]]",
  };
  // "---" and "tags: fake" are here on purpose: a note generated without a header can draw "---",
  // "tags: fake", "---" and so start with a block after all.
  static constexpr std::string_view kBodyLines[] = {
      "", "# Heading", "text", "---", "tags: fake", "  indented", "\xEF\xBB\xBFmark",
  };
  static constexpr std::string_view kTagPool[] = {
      "work",          "Work",       "2024",           "true",  "a #b",  "x: y",  "- z",
      "\xC3\xBCmlaut", "#hash",      "  spaced  out ", "null",  "",      "yes",   "[brackets]",
      "'single'",      "\"double\"", "back\\slash",    "*star", "!bang", "|pipe",
  };

  // Both bounds are inclusive, so pick(4) gives 0 to 3. `n` must be at least 1, since 0 would wrap
  // around to the largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void add_lines(std::string_view item, const std::string& term, bool tags) {
    size_t start = 0;
    while (true) {
      const size_t lf = item.find('\n', start);
      // On the last piece `lf` is npos and the length is huge, which substr cuts to the end of the
      // item. An empty item thus still adds one line holding just the terminator.
      inner.push_back(std::string(item.substr(start, lf - start)) + term);
      is_tags_line.push_back(tags);
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
  }

  std::mt19937& rng_;
};

std::vector<std::string> inner_lines(std::string_view text) {
  std::vector<std::string> lines;
  const std::optional<ByteRange> range = block_inner(text);
  if (!range) return lines;
  std::string_view inner = text.substr(range->start, range->end - range->start);
  while (!inner.empty()) {
    // For "a: 1\n" the line feed is at 4 and the line takes 5 bytes. Without a line feed, npos
    // loses to size() - 1 and the rest is taken whole; the loop condition keeps that subtraction
    // from wrapping. A carriage return stays with its line, so changed terminators show up as
    // changed lines.
    const size_t end = std::min(inner.find('\n'), inner.size() - 1) + 1;
    lines.emplace_back(inner.substr(0, end));
    inner.remove_prefix(end);
  }
  return lines;
}

// Without a header the whole text counts as body. The result is a view into `text`, which must
// outlive it.
std::string_view body_after_header(std::string_view text) {
  std::string_view body = text.substr(header_len(text).value_or(0));
  while (body.starts_with(kBom)) body.remove_prefix(kBom.size());
  while (body.starts_with('\r') || body.starts_with('\n')) body.remove_prefix(1);
  return body;
}

TEST(TagEditTest, RandomEditsChangeOnlyTheTags) {
  // A fixed seed repeats the same notes on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20240611);
  int edited = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    RandomNote note(rng);
    note.build();
    const Tags tags = note.request();
    SCOPED_TRACE(testing::PrintToString(note.text) + " <- " + testing::PrintToString(tags));
    const Result<std::string> result = set_tags(note.text, tags);
    if (!result) {
      EXPECT_EQ(result.error().message(), kTagEditRefusal);
      ++refused;
      continue;
    }
    ++edited;
    const std::string& out = *result;

    // The tags read back as the request.
    const ParsedContent parsed = parse_content(out);
    // A missing header and a missing tags key both count as an empty list, since removing all tags
    // may leave either.
    const Tags read = parsed.front_matter ? parsed.front_matter->tags.value_or(Tags{}) : Tags{};
    EXPECT_EQ(read, tags);

    // The body is unchanged.
    if (!find_block(note.text)) {
      // With no block in the old note, all of it is body. The leading marks and line breaks are
      // stripped here because a newly added header is followed by a blank line.
      std::string_view old_body = note.text;
      while (old_body.starts_with(kBom)) old_body.remove_prefix(kBom.size());
      while (old_body.starts_with('\r') || old_body.starts_with('\n')) old_body.remove_prefix(1);
      EXPECT_EQ(body_after_header(out), old_body);
      continue;
    }
    EXPECT_EQ(body_after_header(out), body_after_header(note.text));
    // The whole header went, or the block was made by body lines.
    if (!find_block(out) || !note.has_header) continue;

    // Outside a contiguous run of tags lines, the header's lines are unchanged.
    const std::vector<std::string> before = inner_lines(note.text);
    const std::vector<std::string> after = inner_lines(out);
    // The common lines at the start and at the end are matched off, leaving one changed stretch in
    // the middle of each header.
    size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
      ++prefix;
    }
    size_t suffix = 0;
    // Subtracting `prefix` keeps a line from being matched twice. Going from {t, a, a} to {t, a},
    // the prefix is 2 and the new side has nothing left, so the suffix stays 0 and one old line
    // counts as removed.
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
      ++suffix;
    }
    for (size_t i = prefix; i < before.size() - suffix; ++i) {
      // The size check guards the lookup, because `before` comes from parsing the text and not
      // from the generator's own list.
      const bool generated = i < note.is_tags_line.size() && note.is_tags_line[i];
      EXPECT_TRUE(generated || is_blank(before[i])) << "removed: " << before[i];
    }
    for (size_t i = prefix; i < after.size() - suffix; ++i) {
      const std::string_view line = after[i];
      // A line starting with "#" is allowed because removing the key leaves its comment on a line
      // of its own.
      EXPECT_TRUE(line.starts_with("tags:") || line.starts_with("  - ") || line.starts_with("#"))
          << "added: " << line;
    }
    // What stands before the opening "---", a byte-order mark or a blank line, must survive the
    // edit.
    EXPECT_EQ(out.substr(0, out.find("---")), note.text.substr(0, note.text.find("---")));
  }
  // Refused rounds check little more than the message, so a `set_tags` that refused everything
  // would pass without these floors.
  EXPECT_GT(edited, 1000);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace velmo::frontmatter
