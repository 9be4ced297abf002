/*
 * Builds, copies, compares and renders the user query tree. The static factories wrap a clause,
 * leaf or boost into the tree's variant, and BoxedAst gives a boost a child that is copied in
 * depth, which keeps copied trees independent. Rendering starts from one string that append_ast
 * passes down: it recurses through clauses and boosts, hands leaves to append_leaf, and each
 * helper only appends.
 */
#include "skelvan/query_grammar/user_input_ast.h"

#include <type_traits>

#include "skelvan/common/debug_text.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::query_grammar {
namespace {

// The bare underscore can't be confused with a field that is itself named "_", since present text
// is quoted.
void append_optional_quoted(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_debug_quoted(out, *text);
  } else {
    out += '_';
  }
}

void append_bound(std::string& out, const UserInputBound& bound) {
  switch (bound.kind) {
    case UserInputBound::Kind::kInclusive:
      out += "Inclusive(";
      break;
    case UserInputBound::Kind::kExclusive:
      out += "Exclusive(";
      break;
    case UserInputBound::Kind::kUnbounded:
      out += "Unbounded";
      // Returns instead of breaking, because the shared tail would add a quoted value and a
      // closing parenthesis.
      return;
  }
  append_debug_quoted(out, bound.value);
  out += ')';
}

void append_literal(std::string& out, const UserInputLiteral& literal) {
  if (literal.field_name) {
    append_debug_quoted(out, *literal.field_name);
    out += ':';
  }
  // A bare word gets no marker, so the phrase `a` prints as "a" but as dq"a" when it was
  // double-quoted.
  if (literal.delimiter == Delimiter::kDoubleQuotes) out += "dq";
  if (literal.delimiter == Delimiter::kSingleQuotes) out += "sq";
  append_debug_quoted(out, literal.phrase);
  if (literal.slop != 0) {
    out += '~';
    out += std::to_string(literal.slop);
  }
  if (literal.prefix) out += '*';
}

void append_leaf(std::string& out, const UserInputLeaf& leaf) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, UserInputLiteral>) {
          append_literal(out, v);
        } else if constexpr (std::is_same_v<V, UserInputLeaf::All>) {
          out += '*';
        } else if constexpr (std::is_same_v<V, UserInputLeaf::Range>) {
          out += "Range(";
          append_optional_quoted(out, v.field);
          out += ", ";
          append_bound(out, v.lower);
          out += ", ";
          append_bound(out, v.upper);
          out += ')';
        } else if constexpr (std::is_same_v<V, UserInputLeaf::Set>) {
          out += "Set(";
          append_optional_quoted(out, v.field);
          out += ", [";
          for (size_t i = 0; i < v.elements.size(); ++i) {
            if (i > 0) out += ", ";
            append_debug_quoted(out, v.elements[i]);
          }
          out += "])";
        } else {
          // Reached by elimination: a new alternative added to the variant would land in this
          // branch.
          out += "Exists(";
          append_debug_quoted(out, v.field);
          out += ')';
        }
      },
      leaf.value);
}

void append_ast(std::string& out, const UserInputAst& ast) {
  if (const auto* clause = ast.as_clause()) {
    out += "Clause[";
    for (size_t i = 0; i < clause->pairs.size(); ++i) {
      const UserInputPair& pair = clause->pairs[i];
      if (i > 0) out += ", ";
      out += '(';
      out += pair.occur ? occur_name(*pair.occur) : "_";
      out += ", ";
      append_ast(out, pair.ast);
      out += ')';
    }
    out += ']';
  } else if (const auto* leaf = ast.as_leaf()) {
    append_leaf(out, *leaf);
  } else {
    // Boost is the only alternative left here, hence the dereference without a test.
    const auto& boost = *ast.as_boost();
    out += "Boost(";
    append_ast(out, *boost.inner);
    out += ", ";
    out += debug_f64(boost.factor);
    out += ')';
  }
}

}  // namespace

// Edits the alternative in place and then moves the whole leaf out, so the leaf it is called on is
// used up.
UserInputLeaf UserInputLeaf::set_field(std::optional<std::string> field) && {
  std::visit(
      [&field](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, UserInputLiteral>) {
          v.field_name = std::move(field);
        } else if constexpr (std::is_same_v<V, Range> || std::is_same_v<V, Set>) {
          v.field = std::move(field);
        } else if constexpr (std::is_same_v<V, Exists>) {
          // Must come before the dereference below, which is undefined for an absent optional.
          SKELVAN_CHECK(field.has_value(), "Exist query without a field isn't allowed");
          v.field = std::move(*field);
        }
      },
      value);
  return std::move(*this);
}

BoxedAst::BoxedAst(UserInputAst ast) : ast_(std::make_unique<UserInputAst>(std::move(ast))) {}
// REQUIRES: `other` still holds a tree, as its pointer is dereferenced without a test.
BoxedAst::BoxedAst(const BoxedAst& other) : ast_(std::make_unique<UserInputAst>(*other.ast_)) {}
BoxedAst& BoxedAst::operator=(const BoxedAst& other) {
  // The new tree is complete before the old one is released, so the assignment also works when
  // `other` lies inside this box's own subtree.
  if (this != &other) ast_ = std::make_unique<UserInputAst>(*other.ast_);
  return *this;
}
// Defined here because unique_ptr needs the complete UserInputAst to delete it, and the header
// only declares that type before BoxedAst.
BoxedAst::~BoxedAst() = default;

UserInputAst UserInputAst::empty_clause() { return UserInputAst{Clause{}}; }

UserInputAst UserInputAst::clause(std::vector<UserInputPair> pairs) {
  return UserInputAst{Clause{std::move(pairs)}};
}

UserInputAst UserInputAst::single(std::optional<Occur> occur, UserInputAst ast) {
  std::vector<UserInputPair> pairs;
  // Pushed rather than given as a braced list, whose elements could only be copied, duplicating
  // the whole subtree.
  pairs.push_back(UserInputPair{occur, std::move(ast)});
  return clause(std::move(pairs));
}

UserInputAst UserInputAst::leaf(UserInputLeaf leaf) { return UserInputAst{std::move(leaf)}; }

UserInputAst UserInputAst::boost(UserInputAst ast, double factor) {
  return UserInputAst{Boost{BoxedAst(std::move(ast)), factor}};
}

std::string UserInputAst::debug_string() const {
  std::string out;
  append_ast(out, *this);
  return out;
}

bool operator==(const UserInputAst& a, const UserInputAst& b) {
  // Equal indexes are what allow the branches below to dereference b's pointer after testing only
  // a's.
  if (a.node.index() != b.node.index()) return false;
  if (const auto* clause = a.as_clause()) return clause->pairs == b.as_clause()->pairs;
  if (const auto* leaf = a.as_leaf()) return *leaf == *b.as_leaf();
  const auto& x = *a.as_boost();
  const auto& y = *b.as_boost();
  // Factors compare exactly, with no tolerance, and a NaN factor makes a tree unequal even to
  // itself.
  return x.factor == y.factor && *x.inner == *y.inner;
}

}  // namespace skelvan::query_grammar
