/*
 * Pins the behaviour of the query tree and of the occur helpers it prints with. The leaf tests
 * check which parts set_field replaces and which it leaves alone, the copy test changes and then
 * destroys a source tree to show that its copy stands alone, and a table of trees fixes the debug
 * texts. Many checks compare that text, so a change of rendering shows up in several tests.
 */
#include "skelvan/query_grammar/user_input_ast.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "skelvan/query_grammar/occur.h"

namespace skelvan::query_grammar {
namespace {

// A bare-word leaf: delimiter, slop and prefix keep their defaults, so it renders as just the
// quoted phrase, after its field if one is given.
UserInputLeaf word(std::string phrase, std::optional<std::string> field = std::nullopt) {
  return UserInputLeaf{UserInputLiteral::make(std::move(field), std::move(phrase))};
}

TEST(OccurTest, DebugTextsAndCodes) {
  EXPECT_EQ(occur_name(Occur::kShould), "Should");
  EXPECT_EQ(occur_name(Occur::kMust), "Must");
  EXPECT_EQ(occur_name(Occur::kMustNot), "MustNot");
  // The numeric values are pinned as well as the names, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(Occur::kShould), 0);
  EXPECT_EQ(static_cast<int>(Occur::kMust), 1);
  EXPECT_EQ(static_cast<int>(Occur::kMustNot), 2);
}

TEST(OccurTest, PairListDebugText) {
  const std::vector<std::pair<Occur, int>> pairs = {{Occur::kMust, 1}, {Occur::kMustNot, 22}};
  std::string out;
  append_occur_pairs_debug(out, std::span<const std::pair<Occur, int>>(pairs),
                           [](std::string& o, int x) { o += std::to_string(x); });
  EXPECT_EQ(out, "[(Must, 1), (MustNot, 22)]");
  out.clear();
  // An empty span still prints its brackets, and the value printer is never needed.
  append_occur_pairs_debug(out, std::span<const std::pair<Occur, int>>(), [](std::string&, int) {});
  EXPECT_EQ(out, "[]");
}

TEST(UserInputAstTest, FixedCodes) {
  EXPECT_EQ(static_cast<int>(Delimiter::kSingleQuotes), 0);
  EXPECT_EQ(static_cast<int>(Delimiter::kDoubleQuotes), 1);
  EXPECT_EQ(static_cast<int>(Delimiter::kNone), 2);
  EXPECT_EQ(static_cast<int>(UserInputBound::Kind::kInclusive), 0);
  EXPECT_EQ(static_cast<int>(UserInputBound::Kind::kExclusive), 1);
  EXPECT_EQ(static_cast<int>(UserInputBound::Kind::kUnbounded), 2);
  EXPECT_EQ(UserInputLeaf{}.value.index(), 0u);  // Literal is the first alternative
}

TEST(UserInputLeafTest, SetFieldOnLiteralReplacesOrClearsTheField) {
  UserInputLeaf literal{UserInputLiteral::make("old", "a b", Delimiter::kDoubleQuotes, 3, true)};
  // set_field can only be called on an rvalue, so a temporary copy is used up and `literal` stays
  // whole for the second case below.
  const UserInputLeaf replaced = UserInputLeaf(literal).set_field("title");
  const auto& r = std::get<UserInputLiteral>(replaced.value);
  EXPECT_EQ(r.field_name, "title");
  EXPECT_EQ(r.phrase, "a b");
  EXPECT_EQ(r.delimiter, Delimiter::kDoubleQuotes);
  EXPECT_EQ(r.slop, 3u);
  EXPECT_TRUE(r.prefix);

  // An absent field clears the old one; it does not mean "keep what is there".
  const UserInputLeaf cleared = UserInputLeaf(literal).set_field(std::nullopt);
  EXPECT_EQ(std::get<UserInputLiteral>(cleared.value).field_name, std::nullopt);
}

TEST(UserInputLeafTest, SetFieldOnOtherLeaves) {
  EXPECT_EQ(UserInputLeaf{UserInputLeaf::All{}}.set_field("f"),
            UserInputLeaf{UserInputLeaf::All{}});

  // The repeated "c" shows that the elements are neither sorted nor merged when the field changes.
  const UserInputLeaf set =
      UserInputLeaf{UserInputLeaf::Set{"old", {"c", "a", "c"}}}.set_field("tags");
  EXPECT_EQ(std::get<UserInputLeaf::Set>(set.value), (UserInputLeaf::Set{"tags", {"c", "a", "c"}}));

  // Starts without a field, so this covers filling in an absent one, with both bounds left as they
  // were.
  const UserInputLeaf range =
      UserInputLeaf{UserInputLeaf::Range{std::nullopt, UserInputBound::inclusive("1"),
                                         UserInputBound::exclusive("9")}}
          .set_field("n");
  EXPECT_EQ(
      std::get<UserInputLeaf::Range>(range.value),
      (UserInputLeaf::Range{"n", UserInputBound::inclusive("1"), UserInputBound::exclusive("9")}));

  const UserInputLeaf exists = UserInputLeaf{UserInputLeaf::Exists{"a"}}.set_field("b");
  EXPECT_EQ(std::get<UserInputLeaf::Exists>(exists.value).field, "b");
}

TEST(UserInputLeafDeathTest, ExistsWithoutFieldStops) {
  // The statement runs in a child process, so the abort doesn't end the test run; the text is
  // matched against what the child writes to standard error.
  EXPECT_DEATH(UserInputLeaf{UserInputLeaf::Exists{"a"}}.set_field(std::nullopt),
               "Exist query without a field isn't allowed");
}

TEST(UserInputAstTest, DeepCopySurvivesItsSource) {
  std::vector<UserInputPair> pairs;
  pairs.push_back({Occur::kMust, UserInputAst::leaf(word("a", "f"))});
  pairs.push_back({std::nullopt, UserInputAst::leaf(word("b"))});
  // Held by pointer so that the source can be destroyed outright further down, while the copy is
  // still in use.
  auto source = std::make_unique<UserInputAst>(
      UserInputAst::boost(UserInputAst::clause(std::move(pairs)), 2.5));
  const std::string expected = R"(Boost(Clause[(Must, "f":"a"), (_, "b")], 2.5))";
  ASSERT_EQ(source->debug_string(), expected);

  UserInputAst copy = *source;
  EXPECT_EQ(copy, *source);
  // The copy shares nothing: changing or destroying the source leaves it.
  (*source->as_boost()->inner).as_clause()->pairs.clear();
  // The source's clause is now empty while the copy still has two pairs, so a shared subtree would
  // make them equal and fail here.
  EXPECT_NE(copy, *source);
  source.reset();
  EXPECT_EQ(copy.debug_string(), expected);

  UserInputAst assigned = UserInputAst::empty_clause();
  // The target holds a Clause and the source a Boost, so this assignment also switches the
  // variant's alternative.
  assigned = copy;
  EXPECT_EQ(assigned, copy);
}

TEST(UserInputAstTest, DebugTexts) {
  // Each row pairs a tree with its exact text. For example, the phrase a"b in single quotes with
  // slop 2 must print as sq"a\"b"~2 after its field, with the inner quote escaped, and a boost
  // factor of 1 must print as 1.0.
  const struct {
    UserInputAst ast;
    std::string_view text;
  } cases[] = {
      {UserInputAst::empty_clause(), "Clause[]"},
      {UserInputAst::leaf(UserInputLeaf{UserInputLeaf::All{}}), "*"},
      {UserInputAst::leaf(
           UserInputLeaf{UserInputLiteral::make("my field", "a\"b", Delimiter::kSingleQuotes, 2)}),
       R"("my field":sq"a\"b"~2)"},
      {UserInputAst::leaf(UserInputLeaf{
           UserInputLiteral::make(std::nullopt, "ab", Delimiter::kDoubleQuotes, 0, true)}),
       R"(dq"ab"*)"},
      {UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Range{
           std::nullopt, UserInputBound::unbounded(), UserInputBound::exclusive("5")}}),
       R"(Range(_, Unbounded, Exclusive("5")))"},
      {UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Set{"f", {"a", "b c"}}}),
       R"(Set("f", ["a", "b c"]))"},
      {UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Exists{"f"}}), R"(Exists("f"))"},
      {UserInputAst::single(Occur::kMustNot, UserInputAst::boost(UserInputAst::leaf(word("x")), 1)),
       R"(Clause[(MustNot, Boost("x", 1.0))])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ast.debug_string(), c.text);
}

}  // namespace
}  // namespace skelvan::query_grammar
