#include "skelvan/query_grammar/clause_aggregation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skelvan::query_grammar {
namespace {

constexpr auto kAnd = BinaryOperand::kAnd;
constexpr auto kOr = BinaryOperand::kOr;
constexpr auto kMust = Occur::kMust;
constexpr auto kMustNot = Occur::kMustNot;

struct Written {
  std::optional<BinaryOperand> op;
  std::optional<Occur> occur;
  const char* word;  // nullptr: a clause whose tree could not be read
};

std::vector<InfallibleClause> clauses(std::initializer_list<Written> written) {
  std::vector<InfallibleClause> out;
  for (const Written& s : written) {
    InfallibleClause c{s.op, s.occur, std::nullopt};
    if (s.word != nullptr) {
      UserInputLiteral literal;
      literal.phrase = s.word;
      c.ast = UserInputAst::leaf(UserInputLeaf{std::move(literal)});
    }
    out.push_back(std::move(c));
  }
  return out;
}

TEST(ClauseAggregationTest, OperatorsAndPrecedence) {
  const struct {
    std::vector<InfallibleClause> input;
    std::string_view tree;
  } cases[] = {
      // a AND b / a OR b / a b
      {clauses({{{}, {}, "a"}, {kAnd, {}, "b"}}), R"(Clause[(Must, "a"), (Must, "b")])"},
      {clauses({{{}, {}, "a"}, {kOr, {}, "b"}}), R"(Clause[(Should, "a"), (Should, "b")])"},
      {clauses({{{}, {}, "a"}, {{}, {}, "b"}}), R"(Clause[(_, "a"), (_, "b")])"},
      // a AND b OR c / a OR b AND c
      {clauses({{{}, {}, "a"}, {kAnd, {}, "b"}, {kOr, {}, "c"}}),
       R"(Clause[(Should, Clause[(Must, "a"), (Must, "b")]), (Should, "c")])"},
      {clauses({{{}, {}, "a"}, {kOr, {}, "b"}, {kAnd, {}, "c"}}),
       R"(Clause[(Should, "a"), (Should, Clause[(Must, "b"), (Must, "c")])])"},
      // a AND b AND c OR d OR e
      {clauses({{{}, {}, "a"}, {kAnd, {}, "b"}, {kAnd, {}, "c"}, {kOr, {}, "d"}, {kOr, {}, "e"}}),
       R"(Clause[(Should, Clause[(Must, "a"), (Must, "b"), (Must, "c")]), (Should, "d"), )"
       R"((Should, "e")])"},
      // a b AND c / a AND b c / a b OR c
      {clauses({{{}, {}, "a"}, {{}, {}, "b"}, {kAnd, {}, "c"}}),
       R"(Clause[(_, "a"), (Should, Clause[(Must, "b"), (Must, "c")])])"},
      {clauses({{{}, {}, "a"}, {kAnd, {}, "b"}, {{}, {}, "c"}}),
       R"(Clause[(Should, Clause[(Must, "a"), (Must, "b")]), (_, "c")])"},
      {clauses({{{}, {}, "a"}, {{}, {}, "b"}, {kOr, {}, "c"}}),
       R"(Clause[(_, "a"), (Should, "b"), (Should, "c")])"},
      // Excluded clauses joined by OR become alternatives of their own.
      {clauses({{{}, {}, "a"}, {kOr, kMustNot, "b"}}),
       R"(Clause[(Should, "a"), (Should, Clause[(MustNot, "b")])])"},
      {clauses({{{}, kMustNot, "a"}, {kOr, {}, "b"}}),
       R"(Clause[(Should, Clause[(MustNot, "a")]), (Should, "b")])"},
      // Next to AND, or with no operator, they stay plain exclusions.
      {clauses({{{}, {}, "a"}, {kAnd, kMustNot, "b"}}), R"(Clause[(Must, "a"), (MustNot, "b")])"},
      {clauses({{{}, kMustNot, "a"}, {kAnd, {}, "b"}}), R"(Clause[(MustNot, "a"), (Must, "b")])"},
      {clauses({{{}, kMustNot, "a"}, {{}, {}, "b"}}), R"(Clause[(MustNot, "a"), (_, "b")])"},
      // OR then AND after it: the clause is required in the new group.
      {clauses({{{}, {}, "a"}, {kOr, kMustNot, "b"}, {kAnd, {}, "c"}}),
       R"(Clause[(Should, "a"), (Should, Clause[(MustNot, "b"), (Must, "c")])])"},
      // A written occur wins over the one the operator gives.
      {clauses({{{}, kMust, "a"}, {kOr, {}, "b"}}), R"(Clause[(Must, "a"), (Should, "b")])"},
      // One group of one pair: the tree alone, unless it is excluded.
      {clauses({{{}, {}, "a"}}), R"("a")"},
      {clauses({{{}, kMust, "a"}}), R"("a")"},
      {clauses({{{}, kMustNot, "a"}}), R"(Clause[(MustNot, "a")])"},
      // Clauses without a tree vanish with their operator and occur.
      {clauses({{{}, kMust, nullptr}}), "Clause[]"},
      {clauses({}), "Clause[]"},
      {clauses({{{}, {}, "a"}, {kAnd, kMustNot, nullptr}, {kOr, {}, "b"}}),
       R"(Clause[(Should, "a"), (Should, "b")])"},
  };
  for (const auto& c : cases) {
    Aggregated result = aggregate_infallible_expressions(c.input);
    EXPECT_EQ(result.ast.debug_string(), c.tree);
    EXPECT_EQ(result.error, std::nullopt) << c.tree;
  }
}

TEST(ClauseAggregationTest, LeadingOperatorIsReportedAtTheEnd) {
  Aggregated or_first = aggregate_infallible_expressions(clauses({{kOr, {}, "a"}}));
  EXPECT_EQ(or_first.ast.debug_string(), R"("a")");
  ASSERT_TRUE(or_first.error.has_value());
  EXPECT_EQ(*or_first.error,
            (LenientErrorInternal{0, "Found unexpeted boolean operator before term"}));

  // AND a OR b: the AND clause opens the first group.
  Aggregated and_first =
      aggregate_infallible_expressions(clauses({{kAnd, {}, "a"}, {kOr, {}, "b"}}));
  EXPECT_EQ(and_first.ast.debug_string(), R"(Clause[(Must, "a"), (Should, "b")])");
  EXPECT_TRUE(and_first.error.has_value());

  // The first clause that counts is the first one with a tree.
  Aggregated after_gap =
      aggregate_infallible_expressions(clauses({{{}, {}, nullptr}, {kAnd, {}, "a"}}));
  EXPECT_TRUE(after_gap.error.has_value());
  Aggregated no_tree = aggregate_infallible_expressions(clauses({{kAnd, {}, nullptr}}));
  EXPECT_FALSE(no_tree.error.has_value());
}

}  // namespace
}  // namespace skelvan::query_grammar
