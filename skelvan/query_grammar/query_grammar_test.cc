/*
 * Pins down the lenient query parser by example: a table row holds a query, the printed form of
 * its tree and the problems it must report. The table tests hand their rows to expect_cases, which
 * compares printed text, so a change to debug_string or to the wording of a message breaks rows
 * just as a change in parsing does. In the printed trees `_` marks a clause with no occur, and
 * `sq` and `dq` mark single and double quotes. The later tests build their input in code to reach
 * the nesting limit, long texts and random ones.
 */
#include "skelvan/query_grammar/query_grammar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace skelvan::query_grammar {
namespace {

// "3:missing space; 5:expected word".
std::string errors_text(const std::vector<LenientError>& errors) {
  // Messages are joined in the order given, without sorting, so the tables also fix the order in
  // which problems are reported.
  std::string out;
  for (const LenientError& e : errors) {
    if (!out.empty()) out += "; ";
    out += std::to_string(e.position) + ":" + e.message;
  }
  return out;
}

// The views point at string literals, which outlive the test. Leaving out `errors` is itself a
// check: the row then demands that no problem at all is reported.
struct Case {
  std::string_view text;
  std::string_view tree;
  std::string_view errors = "";
};

// Uses EXPECT rather than ASSERT so that one bad row does not hide the rest. A failure is located
// in this helper and not at the row, which is why the query is added to the message.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const LenientParse parsed = parse_query_lenient(c.text);
    EXPECT_EQ(parsed.ast.debug_string(), c.tree) << "query: " << c.text;
    EXPECT_EQ(errors_text(parsed.errors), c.errors) << "query: " << c.text;
  }
}

// A keyword counts only with a plain space right after it: `a AND\tb` is three words, while `a AND
// ` takes the keyword and reports the missing operand at 6. The stray operator in `AND a` is
// reported at the end of the text, 5, not where it stands. A lone clause collapses to its leaf, so
// `+a` prints as `"a"`, but `-a` keeps its Clause because MustNot needs one to hold it.
TEST(QueryGrammarTest, ClausesSignsAndKeywords) {
  const Case cases[] = {
      {"", "Clause[]"},
      {"   ", "Clause[]"},
      {"a", R"("a")"},
      {"+a", R"("a")"},
      {"-a", R"(Clause[(MustNot, "a")])"},
      {"a b", R"(Clause[(_, "a"), (_, "b")])"},
      {" \t a \r\n b \n", R"(Clause[(_, "a"), (_, "b")])"},
      {"a -b", R"(Clause[(_, "a"), (MustNot, "b")])"},
      {"- a", R"(Clause[(MustNot, "a")])"},
      {"NOT a", R"(Clause[(MustNot, "a")])"},
      {"NOT a b", R"(Clause[(MustNot, "a"), (_, "b")])"},
      {"NOT  NOT a", R"(Clause[(MustNot, Clause[(MustNot, "a")])])"},
      {"not a", R"(Clause[(_, "not"), (_, "a")])"},
      {"a and b", R"(Clause[(_, "a"), (_, "and"), (_, "b")])"},
      {"a AND\tb", R"(Clause[(_, "a"), (_, "AND"), (_, "b")])"},
      {"a AND(b)", R"(Clause[(_, "a"), (_, "AND(b")])", "7:unparsed end of query"},
      {"a AND", R"(Clause[(_, "a"), (_, "AND")])"},
      {"a AND ", R"("a")", "6:expected word"},
      {"AND a", R"("a")", "5:Found unexpeted boolean operator before term"},
      {"NOT", R"("NOT")", "0:parsed keyword NOT as term. It should be quoted"},
      {"a NOT", R"(Clause[(_, "a"), (_, "NOT")])",
       "2:parsed keyword NOT as term. It should be quoted"},
      {"\"NOT\"", R"(dq"NOT")"},
      {"a NOT ", R"("a")", "6:expected word"},
      {"+", "Clause[]", "1:expected word"},
      {"-", "Clause[]", "1:expected word"},
  };
  expect_cases(cases);
}

// AND binds tighter than OR, so `a OR b AND c` nests the Must pair inside a Should. Signs outrank
// the operator: `+a OR b` keeps Must on a, and `a AND -b` keeps MustNot in the same Clause. Under
// OR an excluded clause is wrapped in a Clause of its own, so that it can be a Should alternative
// and still negative. Beside an unmarked clause, as in `a b AND c`, the whole AND group becomes
// one Should.
TEST(QueryGrammarTest, AndOrAggregation) {
  const Case cases[] = {
      {"a AND b", R"(Clause[(Must, "a"), (Must, "b")])"},
      {"a OR b", R"(Clause[(Should, "a"), (Should, "b")])"},
      {"a AND b OR c", R"(Clause[(Should, Clause[(Must, "a"), (Must, "b")]), (Should, "c")])"},
      {"a OR b AND c", R"(Clause[(Should, "a"), (Should, Clause[(Must, "b"), (Must, "c")])])"},
      {"a AND b AND c OR d OR e",
       R"(Clause[(Should, Clause[(Must, "a"), (Must, "b"), (Must, "c")]), (Should, "d"), )"
       R"((Should, "e")])"},
      {"a b AND c", R"(Clause[(_, "a"), (Should, Clause[(Must, "b"), (Must, "c")])])"},
      {"a AND b c", R"(Clause[(Should, Clause[(Must, "a"), (Must, "b")]), (_, "c")])"},
      {"a b OR c", R"(Clause[(_, "a"), (Should, "b"), (Should, "c")])"},
      {"a OR -b", R"(Clause[(Should, "a"), (Should, Clause[(MustNot, "b")])])"},
      {"-a OR b", R"(Clause[(Should, Clause[(MustNot, "a")]), (Should, "b")])"},
      {"a AND -b", R"(Clause[(Must, "a"), (MustNot, "b")])"},
      {"-a AND b", R"(Clause[(MustNot, "a"), (Must, "b")])"},
      {"+a OR b", R"(Clause[(Must, "a"), (Should, "b")])"},
      {"a AND (b OR c)", R"(Clause[(Must, "a"), (Must, Clause[(Should, "b"), (Should, "c")])])"},
      {"a OR", R"(Clause[(_, "a"), (_, "OR")])"},
      {"OR a", R"("a")", "4:Found unexpeted boolean operator before term"},
      {"AND a OR b", R"(Clause[(Must, "a"), (Should, "b")])",
       "10:Found unexpeted boolean operator before term"},
      // Inside parentheses the message still points at the end of the text.
      {"(OR a) b", R"(Clause[(_, "a"), (_, "b")])",
       "8:Found unexpeted boolean operator before term"},
      {"a OR - b", R"(Clause[(Should, "a"), (Should, Clause[(MustNot, "b")])])"},
  };
  expect_cases(cases);
}

// The first unescaped colon ends the field name, so `a:b:c` is field a with the word `b:c`. A
// backslash is dropped before a space or a plus in a name but kept in `a\b`; in `a\:b` it stops
// the colon from ending a name, and the text stays a word with its backslash. A space before the
// colon also prevents a field. `*` and `~2` are plain text after a bare word; they are suffixes
// only after a quoted phrase.
TEST(QueryGrammarTest, FieldsAndWords) {
  const Case cases[] = {
      {"title:foo", R"("title":"foo")"},
      {"title: foo", R"("title":"foo")"},
      {"a:b:c", R"("a":"b:c")"},
      {"10:30", R"("10":"30")"},
      {"title :foo", R"(Clause[(_, "title"), (_, ":foo")])",
       "6:parsed possible invalid field as term"},
      {R"(my\ field:x)", R"("my field":"x")"},
      {R"(a\:b)", R"("a\\:b")", "0:parsed possible invalid field as term"},
      {R"(\+a:b)", R"("+a":"b")"},
      {R"(a\b:c)", R"("a\\b":"c")"},
      {R"(\a:b)", R"("\\a:b")", "0:parsed possible invalid field as term"},
      {"-a:b", R"(Clause[(MustNot, "a":"b")])"},
      {"--a:b", R"(Clause[(MustNot, "-a:b")])", "1:parsed possible invalid field as term"},
      {"f:NOT", R"("f":"NOT")"},
      {"f:", "Clause[]", "2:expected word"},
      {"ab*", R"("ab*")"},
      {"ab~2", R"("ab~2")"},
      {"a(b\"c]{d", R"("a(b\"c]{d")"},
      {"caf\xC3\xA9 na\xC3\xAFve", "Clause[(_, \"caf\xC3\xA9\"), (_, \"na\xC3\xAFve\")]"},
  };
  expect_cases(cases);
}

// The slop must fit 32 unsigned bits: 4294967295 is accepted, while 4294967296 is left unread and
// becomes a word of its own, with the missing space reported at 5, where the `~` stands. Inside
// quotes a backslash gives the next character literally, even for `\x`, but one at the very end of
// the text is kept. An unclosed phrase runs to the end and is reported there.
TEST(QueryGrammarTest, QuotedPhrases) {
  const Case cases[] = {
      {"'a b'~2", R"(sq"a b"~2)"},
      {"\"a b\"~2", R"(dq"a b"~2)"},
      {"'a b'*", R"(sq"a b"*)"},
      {"\"a b\"~4294967295", R"(dq"a b"~4294967295)"},
      {"\"a b\"~4294967296", R"(Clause[(_, dq"a b"), (_, "~4294967296")])", "5:missing space"},
      {"\"a\"~", R"(Clause[(_, dq"a"), (_, "~")])", "3:missing space"},
      {"'abc", R"(sq"abc")", R"(4:missing delimiter \')"},
      {"\"abc", R"(dq"abc")", R"(4:missing delimiter \")"},
      {R"('a\'b')", R"(sq"a'b")"},
      {R"("a\"b\\c\x")", R"(dq"a\"b\\cx")"},
      {"\"ab\\", R"(dq"ab\\")", R"(4:missing delimiter \")"},
      {"'a'b", R"(Clause[(_, sq"a"), (_, "b")])", "3:missing space"},
      {"f:\"x y\"", R"("f":dq"x y")"},
      {"''", R"(sq"")"},
  };
  expect_cases(cases);
}

// A factor of 1 adds no Boost node, so `a^1` equals `a`. The number must begin with a digit:
// `a^.5` leaves everything from the `^` unread, while `a^2.` takes 2 and reads the dot as a
// separate word. The boost applies after the whole leaf, so in `NOT a^2` it wraps the negation and
// not just a.
TEST(QueryGrammarTest, ParenthesesAndBoosts) {
  const Case cases[] = {
      {"(a)(b)", R"(Clause[(_, "a"), (_, "b")])", "3:missing space"},
      {"a^2", R"(Boost("a", 2.0))"},
      {"a^1", R"("a")"},
      {"a^1.0", R"("a")"},
      {"a^0.5", R"(Boost("a", 0.5))"},
      {"(a b)^0.5", R"(Boost(Clause[(_, "a"), (_, "b")], 0.5))"},
      {"a^", R"("a")", "1:unparsed end of query"},
      {"a^.5", R"("a")", "1:unparsed end of query"},
      {"a^2.", R"(Clause[(_, Boost("a", 2.0)), (_, ".")])", "3:missing space"},
      {"NOT a^2", R"(Boost(Clause[(MustNot, "a")], 2.0))"},
      {"f:(a b)^3", R"(Boost(Clause[(_, "f":"a"), (_, "f":"b")], 3.0))"},
      {"(a", R"("a")", "2:expected ')'"},
      {"( a  ", R"("a")", "5:expected ')'"},
      {"a)", R"("a")", "1:unparsed end of query"},
      {"()", "Clause[]", "1:expected word"},
      {"(-a)", R"(Clause[(MustNot, "a")])"},
      {"((a))", R"("a")"},
      {"^2", "Clause[]", "0:expected word"},
  };
  expect_cases(cases);
}

// The closing bracket must touch the upper bound: in `f:[a TO b ]` the range is reported unclosed
// at 9, taken as inclusive, and `]` becomes a word. `TO` needs a space after it, so `f:[a TO]`
// reads it as the upper bound. A bound that cannot be read becomes Unbounded, which is how `f:>`
// ends up open on both sides.
TEST(QueryGrammarTest, Ranges) {
  // The row for `f:>5)` uses the raw string delimiter `x` because its expected text contains `)"`,
  // which would otherwise end the literal early.
  const Case cases[] = {
      {"f:[a TO b]", R"(Range("f", Inclusive("a"), Inclusive("b")))"},
      {"f:{a TO b]", R"(Range("f", Exclusive("a"), Inclusive("b")))"},
      {"f:[* TO 5}", R"(Range("f", Unbounded, Exclusive("5")))"},
      {"f:[ a  TO  * ]", R"(Clause[(_, Range("f", Inclusive("a"), Unbounded)), (_, "]")])",
       "12:missing range delimiter"},
      {"f:[a TO b", R"(Range("f", Inclusive("a"), Inclusive("b")))", "9:missing range delimiter"},
      {"f:[a b]", R"(Range("f", Inclusive("a"), Inclusive("b")))", "5:missing keyword TO"},
      {"f:[TO b]", R"(Range("f", Unbounded, Inclusive("b")))", "6:missing keyword TO"},
      {"f:[a TO]", R"(Range("f", Inclusive("a"), Inclusive("TO")))", "5:missing keyword TO"},
      {"f:[a TO b ]", R"(Clause[(_, Range("f", Inclusive("a"), Inclusive("b"))), (_, "]")])",
       "9:missing range delimiter"},
      {"[a]", R"(Range(_, Inclusive("a"), Unbounded))",
       "2:missing space; 2:missing keyword TO; 2:expected word"},
      {"[a TO", R"(Range(_, Inclusive("a"), Unbounded))",
       "5:expected word; 5:missing range delimiter"},
      {"f:>=5", R"(Range("f", Inclusive("5"), Unbounded))"},
      {"f:<=5", R"(Range("f", Unbounded, Inclusive("5")))"},
      {"f:<5", R"(Range("f", Unbounded, Exclusive("5")))"},
      {"f:> 5", R"(Range("f", Exclusive("5"), Unbounded))"},
      {"f:>", R"(Range("f", Unbounded, Unbounded))", "3:expected word"},
      {">5", R"(Range(_, Exclusive("5"), Unbounded))"},
      {"f:>5)", R"x(Range("f", Exclusive("5)"), Unbounded))x"},
      {"f: [1 TO 2] g", R"(Clause[(_, Range("f", Inclusive("1"), Inclusive("2"))), (_, "g")])"},
  };
  expect_cases(cases);
}

// Sets keep order and duplicates, so `[a a]` holds two entries. A field group puts its field on
// each member, accepts signs, and reads `AND` as a plain word. Unlike `(a)`, a group with one
// member keeps its Clause. A quote opens a phrase only at the start of a member: `a'b'` is one
// word, but `'a'b` is a phrase and a word with a missing space between them.
TEST(QueryGrammarTest, SetsExistenceAndGroups) {
  const Case cases[] = {
      {"f:IN [a b]", R"(Set("f", ["a", "b"]))"},
      {"f:IN[]", R"(Set("f", []))"},
      {"IN [a", R"(Set(_, ["a"]))", "5:missing ]"},
      {"IN [", R"(Set(_, []))", "4:missing ]"},
      {"f:IN ['a b' c]", R"(Set("f", ["a b", "c"]))"},
      {"f:IN [a a]", R"(Set("f", ["a", "a"]))"},
      {"f:IN [ ]", R"(Set("f", []))", "6:expected word"},
      {"f:IN ['a''b']", R"(Set("f", ["a", "b"]))", "9:missing space"},
      {"INDIA", R"("INDIA")"},
      {"f:*", R"(Exists("f"))"},
      {"f: *", R"(Exists("f"))"},
      {"*", "*"},
      {"f:*abc", R"(Clause[(_, Exists("f")), (_, "abc")])", "3:missing space"},
      {"f:(a -b)", R"(Clause[(_, "f":"a"), (MustNot, "f":"b")])"},
      {"f:(a b", R"(Clause[(_, "f":"a"), (_, "f":"b")])", "6:missing )"},
      {"f:(a AND b)", R"(Clause[(_, "f":"a"), (_, "f":"AND"), (_, "f":"b")])"},
      {"f:( +a 'b c'~1 \"d\"* )",
       R"(Clause[(Must, "f":"a"), (_, "f":sq"b c"~1), (_, "f":dq"d"*)])"},
      {"f:()", "Clause[]"},
      {"f:(", "Clause[]", "3:missing )"},
      {"f:(a'b')", R"(Clause[(_, "f":"a'b'")])"},
      {"f:('a'b)", R"(Clause[(_, "f":sq"a"), (_, "f":"b")])", "6:missing space"},
  };
  expect_cases(cases);
}

// Blanks such as U+00A0 or a vertical tab neither separate clauses nor belong to a word. They pass
// silently when only blanks remain, but before more text they stop the parse, and the rest is
// dropped with one message. In `f:(a^2 b)` the group likewise ends at the `^`, so the boost wraps
// the group and b loses its field.
TEST(QueryGrammarTest, BlanksThatAreNotSpacing) {
  // Some literals are split after `\xA0` because a hex escape takes in every hex digit that
  // follows, and the letters a and b are hex digits.
  const Case cases[] = {
      {"\xC2\xA0", "Clause[]"},
      {"\xE3\x80\x80 \v\f\xC2\x85", "Clause[]"},
      {"\xC2\xA0"
       "a",
       "Clause[]", "0:expected word; 0:unparsed end of query"},
      {"a\xC2\xA0"
       "b",
       R"("a")", "1:unparsed end of query"},
      {"a \xE2\x80\xAF", R"("a")"},
      {"a\vb", R"("a")", "1:unparsed end of query"},
      // A field group or a set stops at such a blank and reports itself
      // unclosed there; the rest is left to the clauses around it.
      {"f:(a\xC2\xA0"
       "b)",
       R"(Clause[(_, "f":"a")])", "4:missing ); 4:unparsed end of query"},
      {"f:IN [a\xC2\xA0"
       "b] c",
       R"(Set("f", ["a"]))", "7:missing ]; 7:unparsed end of query"},
      {"f:(a^2 b)", R"(Clause[(_, Boost(Clause[(_, "f":"a")], 2.0)), (_, "b")])",
       "4:missing ); 8:unparsed end of query"},
  };
  expect_cases(cases);
}

TEST(QueryGrammarTest, ErrorDebugText) {
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ((LenientError{3, "missing space"}).debug_string(),
            R"(LenientError { position: 3, message: "missing space" })");
  EXPECT_EQ(parse_to_ast_lenient("a b").ast, parse_query_lenient("a b").ast);
}

TEST(QueryGrammarTest, DeepNestingIsReadAsText) {
  const std::string parens = std::string(100, '(') + "a" + std::string(100, ')');
  const LenientParse nested = parse_query_lenient(parens);
  // The first 64 parentheses nest; the other 36 and the a form one word that stops at the first
  // `)`, offset 101. Closing 64 levels moves on to 165, where the surplus begins.
  EXPECT_EQ(nested.ast.debug_string(), "\"" + std::string(36, '(') + "a\"");
  EXPECT_EQ(errors_text(nested.errors), "64:query nested too deeply; 165:unparsed end of query");

  std::string nots;
  for (int i = 0; i < 100; ++i) nots += "NOT ";
  nots += "a";
  const LenientParse negated = parse_query_lenient(nots);
  // Each `NOT ` is four bytes, so the limit of 64 is met at offset 256.
  EXPECT_EQ(errors_text(negated.errors),
            "256:query nested too deeply; 256:parsed keyword NOT as term. It should be quoted");
  // 64 NOTs around the word NOT, then 35 around a.
  const auto* top = negated.ast.as_clause();
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->pairs.size(), 2u);
  EXPECT_EQ(top->pairs[0].occur, Occur::kMustNot);
  std::string innermost = "\"a\"";
  // The outermost of the 35 negations is the MustNot on the pair itself, which leaves 34 to build
  // here.
  for (int i = 0; i < 34; ++i) innermost = "Clause[(MustNot, " + innermost + ")]";
  EXPECT_EQ(top->pairs[1].occur, Occur::kMustNot);
  EXPECT_EQ(top->pairs[1].ast.debug_string(), innermost);
}

TEST(QueryGrammarTest, LongRunsOfNameCharacters) {
  // Tabs separate clauses but do not end a field name, so every clause's
  // look for a field runs to the end of the text.
  std::string tabbed;
  for (int i = 0; i < 3000; ++i) tabbed += "a\t";
  const LenientParse words = parse_query_lenient(tabbed + "b");
  ASSERT_NE(words.ast.as_clause(), nullptr);
  EXPECT_EQ(words.ast.as_clause()->pairs.size(), 3001u);
  EXPECT_TRUE(words.errors.empty());

  std::string escaped;
  for (int i = 0; i < 3000; ++i) escaped += "\\\\a\t";
  const LenientParse backslashes = parse_query_lenient(escaped);
  ASSERT_NE(backslashes.ast.as_clause(), nullptr);
  ASSERT_EQ(backslashes.ast.as_clause()->pairs.size(), 3000u);
  // The word keeps both of its backslashes, and debug_string doubles each one, hence four in the
  // expected text.
  EXPECT_EQ(backslashes.ast.as_clause()->pairs.back().ast.debug_string(), R"("\\\\a")");

  // The colon at the end makes the whole text one field name.
  const LenientParse one_field = parse_query_lenient(tabbed + "f:x");
  const auto* leaf = one_field.ast.as_leaf();
  ASSERT_NE(leaf, nullptr);
  // The tabs remain part of the field name, since only the colon ends it.
  EXPECT_EQ(std::get<UserInputLiteral>(leaf->value).field_name, tabbed + "f");
}

// Any text gives a tree, every position lies inside the text, and the same
// text gives the same answer.
TEST(QueryGrammarTest, RandomTextsNeverFail) {
  // Mixes syntax fragments with blanks that are not spacing and with bytes that are not valid
  // UTF-8 alone, so that random joins also give broken sequences.
  static constexpr std::string_view kPieces[] = {"a",
                                                 "bc",
                                                 " ",
                                                 "\t",
                                                 "\n",
                                                 "(",
                                                 ")",
                                                 "[",
                                                 "]",
                                                 "{",
                                                 "}",
                                                 "\"",
                                                 "'",
                                                 "\\",
                                                 ":",
                                                 "*",
                                                 "^",
                                                 "^2",
                                                 "~3",
                                                 "-",
                                                 "+",
                                                 "AND ",
                                                 "OR ",
                                                 "NOT ",
                                                 "TO ",
                                                 "IN ",
                                                 ">=",
                                                 "<",
                                                 "f:",
                                                 "\xC2\xA0",
                                                 "\xE2\x80\x80",
                                                 "\xFF",
                                                 "\xC3",
                                                 "1.5",
                                                 "!",
                                                 "`",
                                                 ",",
                                                 "é",
                                                 "\r",
                                                 "\v",
                                                 "IN[",
                                                 "f:(",
                                                 "x:*"};
  // The fixed seed repeats the same texts on each run with one standard library; the distributions
  // may draw differently in another.
  std::mt19937 rng(20261213);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Most rounds stay short, at up to 24 pieces; the last 100 allow up to 4000, to reach deep
    // nesting and long scans.
    const int length = std::uniform_int_distribution<int>(0, round < 2900 ? 24 : 4000)(rng);
    for (int i = 0; i < length; ++i) {
      text += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(rng)];
    }
    const LenientParse parsed = parse_query_lenient(text);
    for (const LenientError& e : parsed.errors) {
      // Equality is allowed because a problem may lie at the end of the text, as for `+`, whose
      // missing word is at 1.
      EXPECT_LE(e.position, text.size()) << text;
      EXPECT_FALSE(e.message.empty());
    }
    const LenientParse again = parse_query_lenient(text);
    EXPECT_EQ(parsed.ast, again.ast) << text;
    EXPECT_EQ(parsed.errors, again.errors) << text;
    // Even an empty tree prints as `Clause[]`, so an empty string here would mean a node that
    // prints nothing.
    EXPECT_FALSE(parsed.ast.debug_string().empty());
  }
}

}  // namespace
}  // namespace skelvan::query_grammar
