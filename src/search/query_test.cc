/*
 * Pins down how query text is read, by comparing parsed values with expected ones. The date cases
 * run at fixed instants with the local zone set to Berlin, so the expected bounds are plain Unix
 * seconds. A table goes through the language first; clock changes, the options, the debug form and
 * very long inputs follow, and the last tests call free_terms, archive_spelling and
 * folder_subtree_query directly. ParsedQuery's == covers all its fields, so a table case also
 * fails when a field it does not name is set.
 */
#include "search/query.h"

#include <gtest/gtest.h>

#include "skelvan/query/query.h"
#include "testing/scoped_time_zone.h"

namespace velmo::search::query {
namespace {

using velmo::testing::ScopedTimeZone;

// Wednesday 18 February 2026, 14:30 in Berlin.
constexpr int64_t kNow = 1771421400;
// Midnights in Berlin.
constexpr int64_t kMar1st2025 = 1740783600;
// 743 hours after kMar1st2025, not 744: the clock goes forward on the last Sunday of March, so the
// month is an hour short.
constexpr int64_t kApr1st2025 = 1743458400;
constexpr int64_t kJan1st2026 = 1767222000;
// The Monday of the week before: kFeb18th2026 is a Wednesday, and 9 days of 86400 seconds lie
// between the two.
constexpr int64_t kFeb9th2026 = 1770591600;
// Seven days before today's midnight, 1771369200 - 604800, whereas kSevenDaysAgo is kNow - 604800
// and keeps the time of day.
constexpr int64_t kFeb11th2026 = 1770764400;
constexpr int64_t kFeb17th2026 = 1771282800;
constexpr int64_t kFeb18th2026 = 1771369200;
constexpr int64_t kSevenDaysAgo = 1770816600;  // 11 February 2026, 14:30

// The fields a case sets; the others keep their defaults.
ParsedQuery expect(std::string free_text, auto&& set) {
  ParsedQuery q;
  q.free_text = std::move(free_text);
  set(q);
  return q;
}
const auto kNothingElse = [](ParsedQuery&) {};

TEST(ParsedQueryTest, TheLanguageInBerlin) {
  // parse() reads the local calendar, so the zone has to be set before the loop runs.
  ScopedTimeZone zone("Europe/Berlin");
  const struct {
    std::string_view text;
    ParsedQuery parsed;
  } cases[] = {
      // The title-only prefix: lower case and at the very start only.
      {"t: ideas", expect("ideas", [](auto& q) { q.mode = QueryMode::kTitleOnly; })},
      {"  t:plan  ", expect("plan", [](auto& q) { q.mode = QueryMode::kTitleOnly; })},
      {"T:ideas", expect("T:ideas", kNothingElse)},
      {"x t:ideas", expect("x t:ideas", kNothingElse)},
      // Tags: folded, each once; a lone "#" stays free text, an empty
      // "tag:" goes; operators in lower case only.
      {"#Work #work tag:work", expect("", [](auto& q) { q.tag_filters = {"work"}; })},
      {"#Café tag:Ideas #cafe", expect("",
                                       [](auto& q) {
                                         // Three operators, two filters: "#cafe" folds to the same
                                         // tag as "#Café", and the first one keeps its place.
                                         q.tag_filters = {"cafe", "ideas"};
                                       })},
      {"#", expect("#", kNothingElse)},
      {"tag: plan", expect("plan", kNothingElse)},
      {"Tag:x Since:today F:Inbox", expect("Tag:x Since:today F:Inbox", kNothingElse)},
      // Folders: quoted values take the words up to their closing quote, or
      // all of them; slashes trimmed; the legacy Archive spelling mended.
      {"f:\"Project Notes\" plan",
       expect("plan", [](auto& q) { q.folder_filter = "Project Notes"; })},
      {"plan f:\"Project  Notes and more",
       expect("plan", [](auto& q) { q.folder_filter = "Project Notes and more"; })},
      {"path:\"A B\"", expect("", [](auto& q) { q.folder_filter = "A B"; })},
      {"f:\"\" x", expect("x", kNothingElse)},
      {"f:/Inbox/", expect("", [](auto& q) { q.folder_filter = "Inbox"; })},
      {"f: x", expect("x", kNothingElse)},
      {"f:One path:Two", expect("", [](auto& q) { q.folder_filter = "Two"; })},
      {"f:.archive/2023", expect("", [](auto& q) { q.folder_filter = "Archive/2023"; })},
      {"f:archive", expect("", [](auto& q) { q.folder_filter = "archive"; })},
      // Calendar periods against rolling windows.
      {"since:last week", expect("", [](auto& q) { q.since = kFeb9th2026; })},
      {"since:LAST Week", expect("", [](auto& q) { q.since = kFeb9th2026; })},
      {"since:lastweek", expect("", [](auto& q) { q.since = kFeb11th2026; })},
      {"since:last Month", expect("", [](auto& q) { q.since = kJan1st2026; })},
      {"since:last fortnight", expect("fortnight", kNothingElse)},
      {"since:this", expect("", kNothingElse)},
      {"in:this year", expect("",
                              [](auto& q) {
                                // The two bounds lie 31536000 seconds, or 365 days, apart: the
                                // year's first midnight is in, and that of 1 January 2027 is the
                                // first instant out.
                                q.since = kJan1st2026;
                                q.before = 1798758000;
                              })},
      {"in:2025-03", expect("",
                            [](auto& q) {
                              // A month written as a date gives a start and an exclusive end, the
                              // first midnight of April.
                              q.since = kMar1st2025;
                              q.before = kApr1st2025;
                            })},
      {"in:7d", expect("", [](auto& q) { q.since = kSevenDaysAgo; })},
      // "march" in February is last year's March.
      {"since:march", expect("", [](auto& q) { q.since = kMar1st2025; })},
      {"since:mar", expect("", [](auto& q) { q.since = kMar1st2025; })},
      {"since:MARCH", expect("", [](auto& q) { q.since = kMar1st2025; })},
      {"since:ma", expect("", [](auto& q) { q.invalid_date = "ma"; })},
      {"since:soon", expect("", [](auto& q) { q.invalid_date = "soon"; })},
      {"since:", expect("", kNothingElse)},
      {"before:2024-03-01", expect("", [](auto& q) { q.before = 1709247600; })},
      // Each operator sets its own bounds; "in:" sets both or clears "before".
      {"before:today since:yesterday", expect("",
                                              [](auto& q) {
                                                q.since = kFeb17th2026;
                                                q.before = kFeb18th2026;
                                              })},
      {"since:today in:7d", expect("", [](auto& q) { q.since = kSevenDaysAgo; })},
      {"before:today in:7d", expect("", [](auto& q) { q.since = kSevenDaysAgo; })},
      // An unreadable date keeps the bounds already set.
      {"since:today since:soon since:2025-13", expect("",
                                                      [](auto& q) {
                                                        // Only the first of the three dates is readable;
                                                        // "soon" was kept too until "2025-13" replaced it.
                                                        q.since = kFeb18th2026;
                                                        q.invalid_date = "2025-13";
                                                      })},
      // Free text keeps its order and single spaces.
      {"  plan\t -draft  \"road map\" ", expect("plan -draft \"road map\"", kNothingElse)},
      {"", expect("", kNothingElse)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsedQuery::parse(c.text, {}, kNow), c.parsed) << c.text;
  }
}

TEST(ParsedQueryTest, AcrossTheClockChanges) {
  ScopedTimeZone zone("Europe/Berlin");
  // Monday 30 March 2026, 02:30: a day earlier, 02:30 did not exist.
  const ParsedQuery gap = ParsedQuery::parse("since:1d", {}, 1774830600);
  // The value is not moved to a nearby time that exists: `since` stays empty and the text is kept
  // as unreadable.
  EXPECT_EQ(gap.since, std::nullopt);
  EXPECT_EQ(gap.invalid_date, "1d");
  // Monday 26 October 2026, 02:30: a day earlier, 02:30 came twice; the
  // first (summer time) counts.
  const ParsedQuery overlap = ParsedQuery::parse("since:1d", {}, 1792978200);
  // This is 1792978200 - 90000, or 25 hours back, since the clock was set back an hour in between.
  // Taking the second 02:30 would give 1792891800.
  EXPECT_EQ(overlap.since, 1792888200);
  EXPECT_EQ(overlap.invalid_date, std::nullopt);
}

TEST(ParsedQueryTest, OptionsAndComposition) {
  SearchOpts opts;
  // Slashes have to be trimmed before the spelling is mended, or the first segment would be the
  // empty text before the slash.
  opts.folder = "/.Archive/";
  opts.include_archive = true;
  ParsedQuery q = ParsedQuery::parse("Cafe\u0301", opts, kNow);
  EXPECT_EQ(q.free_text, "Café");
  EXPECT_EQ(q.scope_folder, "Archive");
  EXPECT_TRUE(q.include_archive);

  // Nothing is left after trimming, and the scope must then be absent, not an empty string.
  opts.folder = "/";
  EXPECT_EQ(ParsedQuery::parse("x", opts, kNow).scope_folder, std::nullopt);
  // Non-breaking and ideographic spaces separate words too.
  EXPECT_EQ(ParsedQuery::parse("a\u00a0#b\u3000c", {}, kNow).free_text, "a c");
}

TEST(ParsedQueryTest, DebugFormNamesEveryFieldInOrder) {
  ScopedTimeZone zone("Europe/Berlin");
  SearchOpts opts;
  opts.folder = "Work";
  // Covers a mode, text with quotes and a backslash to be escaped, a tag, a folder and both
  // bounds, which lie 86400 seconds apart. No date is unreadable, so invalid_date shows the None
  // form.
  const ParsedQuery q = ParsedQuery::parse("t:plan \"a\\b\" #x f:Projects in:today", opts, kNow);
  EXPECT_EQ(q.debug_string(),
            "ParsedQuery { free_text: \"plan \\\"a\\\\b\\\"\", tag_filters: [\"x\"], "
            "folder_filter: Some(\"Projects\"), since: Some(1771369200), before: "
            "Some(1771455600), mode: TitleOnly, invalid_date: None, include_archive: false, "
            "scope_folder: Some(\"Work\") }");
}

TEST(ParsedQueryTest, LongHostileTextsReadWhole) {
  // An unclosed quoted folder takes every word after it, in one pass.
  std::string text = "f:\"a";
  // Each round adds a space and a "w", two bytes, to the one-byte value "a", which gives the 1 + 2
  // * 20000 below.
  for (int i = 0; i < 20000; ++i) text += " w";
  const ParsedQuery q = ParsedQuery::parse(text, {}, kNow);
  ASSERT_TRUE(q.folder_filter);
  EXPECT_EQ(q.folder_filter->size(), 1 + 2 * 20000);
  EXPECT_EQ(q.free_text, "");
  // Quotes by the thousand: each pair an empty phrase, dropped.
  EXPECT_EQ(free_terms(std::string(100000, '"')), std::vector<FreeTerm>{});
  // The first "-" negates and the other 99999 belong to the word with the x, the letter that keeps
  // the term from being dropped.
  EXPECT_EQ(free_terms(std::string(100000, '-') + "x").size(), 1u);
}

TEST(FreeTermsTest, WordsPhrasesAndNegation) {
  const auto term = [](std::string text, bool negated = false) {
    return FreeTerm{std::move(text), negated};
  };
  const struct {
    std::string_view free_text;
    std::vector<FreeTerm> terms;
  } cases[] = {
      {"-invoice \"road map\" -\"old plan\"",
       {term("invoice", true), term("road map"), term("old plan", true)}},
      {"plan review", {term("plan"), term("review")}},
      {"\"  padded  phrase \"", {term("padded  phrase")}},
      {"\"unclosed phrase", {term("unclosed phrase")}},
      {"\"x\"y", {term("x"), term("y")}},
      {"it\"s", {term("its")}},
      {"- lone -", {term("lone")}},
      {"--x", {term("-x", true)}},
      {"!!! -?? \"...\" #", {}},
      {"\"\"", {}},
      {"naïve 東京", {term("naïve"), term("東京")}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(free_terms(c.free_text), c.terms) << c.free_text;
  }
}

TEST(ArchiveSpellingTest, OnlyTheLegacyFirstSegment) {
  EXPECT_EQ(archive_spelling(".archive"), "Archive");
  EXPECT_EQ(archive_spelling(".ARCHIVE/2023"), "Archive/2023");
  EXPECT_EQ(archive_spelling(".Archive/x/.archive"), "Archive/x/.archive");
  EXPECT_EQ(archive_spelling("archive"), "archive");
  // The segment must be the whole name: ".archived" is one letter longer and is left alone.
  EXPECT_EQ(archive_spelling(".archived"), ".archived");
  EXPECT_EQ(archive_spelling("Notes/.archive"), "Notes/.archive");
}

TEST(FolderSubtreeQueryTest, PathsFromFolderSlashUpToFolderZero) {
  // The bounds are the bytes of "Pro/" (included) and "Pro0" (excluded).
  const std::string expected =
      "RangeQuery { field: \"path\", value_type: Str, lower_bound: Included([80, 114, 111, 47]), "
      "upper_bound: Excluded([80, 114, 111, 48]), limit: None }";
  // The call returns a pointer to the base type, so the test reads the bounds from the debug text:
  // 47 is "/" and 48 is "0".
  EXPECT_EQ(folder_subtree_query("Pro")->debug_string(), expected);
  // Slashes on either side, even doubled, give the same bounds.
  EXPECT_EQ(folder_subtree_query("//Pro/")->debug_string(), expected);
}

}  // namespace
}  // namespace velmo::search::query
