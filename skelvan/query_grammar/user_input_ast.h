// The user query syntax tree: what a person wrote in the search box, read by
// the lenient grammar and not yet checked against any schema. Field names,
// range bounds and set elements are the text as written.
//
// Every node owns its children and strings: copying a tree copies all of it,
// and two trees never share anything.
#ifndef SKELVAN_QUERY_GRAMMAR_USER_INPUT_AST_H_
#define SKELVAN_QUERY_GRAMMAR_USER_INPUT_AST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "skelvan/query_grammar/occur.h"

namespace skelvan::query_grammar {

// How a literal was written.
enum class Delimiter : uint8_t {
  kSingleQuotes = 0,  // 'a phrase'
  kDoubleQuotes = 1,  // "a phrase"
  kNone = 2,          // a bare word
};

// A word or phrase, optionally led by a field name.
struct UserInputLiteral {
  std::optional<std::string> field_name;  // the field written before the term
  // A bare word exactly as written (backslashes included); a quoted phrase
  // with every backslash escape resolved.
  std::string phrase;
  Delimiter delimiter = Delimiter::kNone;
  uint32_t slop = 0;    // the "~n" after a quoted phrase, else 0
  bool prefix = false;  // a quoted phrase followed by "*"

  // A literal with every member given.
  static UserInputLiteral make(std::optional<std::string> field_name, std::string phrase,
                               Delimiter delimiter = Delimiter::kNone, uint32_t slop = 0,
                               bool prefix = false) {
    return UserInputLiteral{std::move(field_name), std::move(phrase), delimiter, slop, prefix};
  }

  friend bool operator==(const UserInputLiteral&, const UserInputLiteral&) = default;
};

// One end of a range, as written.
struct UserInputBound {
  enum class Kind : uint8_t { kInclusive = 0, kExclusive = 1, kUnbounded = 2 };

  Kind kind = Kind::kUnbounded;
  std::string value;  // empty when unbounded

  static UserInputBound inclusive(std::string value) {
    return {Kind::kInclusive, std::move(value)};
  }
  static UserInputBound exclusive(std::string value) {
    return {Kind::kExclusive, std::move(value)};
  }
  static UserInputBound unbounded() { return {}; }

  friend bool operator==(const UserInputBound&, const UserInputBound&) = default;
};

// A leaf of the tree.
struct UserInputLeaf {
  struct All {  // every document
    friend bool operator==(const All&, const All&) = default;
  };
  struct Range {
    std::optional<std::string> field;
    UserInputBound lower;
    UserInputBound upper;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct Set {
    std::optional<std::string> field;
    std::vector<std::string> elements;  // as written, in order, duplicates kept
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Exists {
    std::string field;  // always present
    friend bool operator==(const Exists&, const Exists&) = default;
  };

  // Alternatives in their declared order.
  std::variant<UserInputLiteral, All, Range, Set, Exists> value;

  // The leaf with its field replaced by `field` (the old one is discarded);
  // `All` is returned unchanged. REQUIRES: `field` is present for `Exists`
  // (aborts with "Exist query without a field isn't allowed").
  UserInputLeaf set_field(std::optional<std::string> field) &&;

  friend bool operator==(const UserInputLeaf&, const UserInputLeaf&) = default;
};

struct UserInputAst;

// An owning pointer to a subtree that copies deeply.
class BoxedAst {
 public:
  explicit BoxedAst(UserInputAst ast);
  BoxedAst(const BoxedAst& other);
  BoxedAst& operator=(const BoxedAst& other);
  BoxedAst(BoxedAst&&) noexcept = default;
  BoxedAst& operator=(BoxedAst&&) noexcept = default;
  ~BoxedAst();

  const UserInputAst& operator*() const { return *ast_; }
  UserInputAst& operator*() { return *ast_; }
  const UserInputAst* operator->() const { return ast_.get(); }
  UserInputAst* operator->() { return ast_.get(); }

 private:
  std::unique_ptr<UserInputAst> ast_;  // never null, except after a move
};

// One entry of a clause: an optional role and a subtree. An absent occur
// means none was written; the query parser supplies its default.
struct UserInputPair;

struct UserInputAst {
  // An ordered list of (occur, tree) pairs; empty for a query of nothing.
  struct Clause {
    std::vector<UserInputPair> pairs;
  };
  // A subtree weighted by a factor (the grammar never writes 1).
  struct Boost {
    BoxedAst inner;
    double factor;
  };

  std::variant<Clause, UserInputLeaf, Boost> node;

  // The empty `Clause`.
  static UserInputAst empty_clause();
  static UserInputAst clause(std::vector<UserInputPair> pairs);
  // The `Clause` holding the one pair (occur, ast).
  static UserInputAst single(std::optional<Occur> occur, UserInputAst ast);
  static UserInputAst leaf(UserInputLeaf leaf);
  static UserInputAst boost(UserInputAst ast, double factor);

  const Clause* as_clause() const { return std::get_if<Clause>(&node); }
  Clause* as_clause() { return std::get_if<Clause>(&node); }
  const UserInputLeaf* as_leaf() const { return std::get_if<UserInputLeaf>(&node); }
  const Boost* as_boost() const { return std::get_if<Boost>(&node); }
  Boost* as_boost() { return std::get_if<Boost>(&node); }

  // A one-line rendering for tests and diagnostics, for example
  // `Clause[(_, "a"), (MustNot, "f":dq"b c"~2)]`. Literals print their phrase
  // quoted, led by dq or sq when written in double or single quotes, then
  // "~n" for a slop and "*" for the prefix flag; a field prints quoted before
  // a colon; "_" stands for an absent occur or field. Other leaves print as
  // `*`, `Exists("f")`, `Range(_, Inclusive("a"), Unbounded)` and
  // `Set("f", ["a", "b"])`; a boost as `Boost(tree, 2.0)`.
  std::string debug_string() const;

  friend bool operator==(const UserInputAst& a, const UserInputAst& b);
};

struct UserInputPair {
  std::optional<Occur> occur;
  UserInputAst ast;

  friend bool operator==(const UserInputPair&, const UserInputPair&) = default;
};

}  // namespace skelvan::query_grammar

#endif  // SKELVAN_QUERY_GRAMMAR_USER_INPUT_AST_H_
