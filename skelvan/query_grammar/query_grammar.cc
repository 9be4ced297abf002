#include "skelvan/query_grammar/query_grammar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/query_grammar/clause_aggregation.h"

// The grammar is a hand-written recursive-descent reader over byte offsets.
// Every production takes the current offset by reference, moves it past what
// it read, and records problems in one list; a production that gives up
// restores the offset and cuts the list back to where it was. Everything the
// grammar tests is ASCII or one of a few multi-byte whitespace characters,
// so it walks bytes: the bytes of any other character are never special and
// are copied through unchanged.
namespace skelvan::query_grammar {
namespace {

// Separators and the blanks that productions skip.
bool is_spacing(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::array<bool, 256> kFieldSpecial = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("+^`:{}\"[]()!\\* ")) table[static_cast<uint8_t>(c)] = true;
  return table;
}();

// The characters that end a field name unless escaped by a backslash.
bool is_field_special(char c) { return kFieldSpecial[static_cast<uint8_t>(c)]; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The width in bytes of the Unicode White_Space character that starts at
// `at`, or 0. Only the lead byte of a character can match, so testing at a
// continuation byte is harmless.
size_t whitespace_width(std::string_view text, size_t at) {
  const auto b0 = static_cast<uint8_t>(text[at]);
  if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 < 0xC2 || b0 > 0xE3) return 0;
  const auto byte = [&](size_t k) -> int {
    return at + k < text.size() ? static_cast<uint8_t>(text[at + k]) : -1;
  };
  const int b1 = byte(1);
  if (b0 == 0xC2) return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  const int b2 = byte(2);
  switch (b0) {
    case 0xE1:  // U+1680
      return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
        return 3;
      }
      return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Whether everything from `from` on is whitespace.
bool is_blank(std::string_view text, size_t from) {
  while (from < text.size()) {
    const size_t width = whitespace_width(text, from);
    if (width == 0) return false;
    from += width;
  }
  return true;
}

constexpr double kBoostEpsilon = std::numeric_limits<double>::epsilon();

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), field_scan_budget_(4 * text.size() + 256) {}

  LenientParse run();

 private:
  size_t size() const { return text_.size(); }
  bool at_end(size_t pos) const { return pos >= text_.size(); }
  bool peek(size_t pos, char c) const { return pos < text_.size() && text_[pos] == c; }
  bool starts_with(size_t pos, std::string_view s) const {
    return text_.substr(pos).starts_with(s);
  }
  void error_at(size_t pos, const char* message) {
    errors_.push_back(LenientErrorInternal{size() - pos, message});
  }

  size_t skip_spacing(size_t pos) const {
    while (pos < size() && is_spacing(text_[pos])) ++pos;
    return pos;
  }
  // At least one spacing character, or "missing space" with nothing read.
  void space1(size_t& pos) {
    if (pos < size() && is_spacing(text_[pos])) {
      pos = skip_spacing(pos);
    } else {
      error_at(pos, kMissingSpace);
    }
  }

  UserInputAst query(size_t& pos, int depth);
  InfallibleClause clause(size_t& pos, int depth);
  std::optional<UserInputAst> boosted_leaf(size_t& pos, int depth);
  std::optional<double> boost(size_t& pos) const;
  std::optional<UserInputAst> leaf(size_t& pos, int depth);
  std::optional<UserInputAst> prefixed_leaf(size_t& pos, std::optional<size_t> field_end);
  UserInputAst term_group(size_t& pos);
  UserInputAst exists(size_t& pos);
  UserInputLeaf set(size_t& pos);
  UserInputLeaf range(size_t& pos);
  UserInputLeaf bracket_range(size_t& pos);
  std::optional<UserInputLiteral> term_or_phrase(size_t& pos, std::string_view stop);
  std::optional<UserInputLiteral> simple_term(size_t& pos, std::string_view stop);
  UserInputLiteral quoted_phrase(size_t& pos);
  std::optional<std::string> word(size_t& pos, std::string_view stop);
  void slop_or_prefix(size_t& pos, UserInputLiteral& literal) const;

  std::optional<size_t> field_name_end(size_t pos);
  std::string field_name(size_t from, size_t end) const;
  size_t field_run_end(size_t from);

  std::string_view text_;
  std::vector<LenientErrorInternal> errors_;  // in the order met
  // Bytes that field-name scans may still walk one by one before they switch
  // to run_ends_ (a run of name characters can span tabs and line breaks, so
  // rescanning it from every clause could take quadratic time).
  size_t field_scan_budget_;
  // For each offset, where a field-name run starting there ends; built on
  // first need once the budget is spent.
  std::vector<size_t> run_ends_;
};

LenientParse Parser::run() {
  if (is_blank(text_, 0)) return {UserInputAst::empty_clause(), {}};
  size_t pos = 0;
  UserInputAst ast = query(pos, 0);
  if (!is_blank(text_, pos)) error_at(pos, kUnparsedEnd);

  LenientParse result{std::move(ast), {}};
  result.errors.reserve(errors_.size());
  for (LenientErrorInternal& e : errors_) {
    result.errors.push_back(LenientError{size() - e.remaining, std::move(e.message)});
  }
  // At the top level only, a pair written without a role around a clause of
  // one pair becomes that pair: "NOT a b" reads as (MustNot, a), (_, b).
  if (auto* clause = result.ast.as_clause()) {
    for (UserInputPair& pair : clause->pairs) {
      const auto* inner = pair.ast.as_clause();
      if (pair.occur.has_value() || inner == nullptr || inner->pairs.size() != 1) continue;
      UserInputPair lifted = std::move(pair.ast.as_clause()->pairs.front());
      pair = std::move(lifted);
    }
  }
  return result;
}

// Clauses separated by spacing, aggregated into one tree. The list ends at
// the first clause (after the first) that reads nothing; its separator is
// left unread.
UserInputAst Parser::query(size_t& pos, int depth) {
  pos = skip_spacing(pos);
  std::vector<InfallibleClause> clauses;
  clauses.push_back(clause(pos, depth));
  for (;;) {
    const size_t before = pos;
    const size_t mark = errors_.size();
    space1(pos);
    const size_t clause_start = pos;
    InfallibleClause next = clause(pos, depth);
    if (pos == clause_start) {
      pos = before;
      errors_.resize(mark);
      break;
    }
    clauses.push_back(std::move(next));
  }
  Aggregated aggregated = aggregate_infallible_expressions(std::move(clauses));
  if (aggregated.error) errors_.push_back(std::move(*aggregated.error));
  pos = skip_spacing(pos);
  return std::move(aggregated.ast);
}

InfallibleClause Parser::clause(size_t& pos, int depth) {
  InfallibleClause result;
  if (starts_with(pos, "AND ")) {
    result.op = BinaryOperand::kAnd;
    pos += 4;
  } else if (starts_with(pos, "OR ")) {
    result.op = BinaryOperand::kOr;
    pos += 3;
  }
  pos = skip_spacing(pos);
  if (peek(pos, '-')) {
    result.occur = Occur::kMustNot;
    ++pos;
  } else if (peek(pos, '+')) {
    result.occur = Occur::kMust;
    ++pos;
  }
  result.ast = boosted_leaf(pos, depth);
  return result;
}

std::optional<UserInputAst> Parser::boosted_leaf(size_t& pos, int depth) {
  std::optional<UserInputAst> ast = leaf(pos, depth);
  const std::optional<double> factor = boost(pos);
  if (ast && factor && std::abs(*factor - 1.0) > kBoostEpsilon) {
    return UserInputAst::boost(std::move(*ast), *factor);
  }
  return ast;
}

// "^" and digits, optionally "." and digits; anything else leaves "^" unread.
std::optional<double> Parser::boost(size_t& pos) const {
  if (!peek(pos, '^')) return std::nullopt;
  const size_t start = pos + 1;
  size_t end = start;
  while (end < size() && is_digit(text_[end])) ++end;
  if (end == start) return std::nullopt;
  if (peek(end, '.') && end + 1 < size() && is_digit(text_[end + 1])) {
    end += 2;
    while (end < size() && is_digit(text_[end])) ++end;
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + end, value);
  if (ec == std::errc::result_out_of_range) {
    // Too many digits for a double: the nearest value is infinity for a
    // large number and zero for a tiny one.
    const std::string_view digits = text_.substr(start, end - start);
    const bool whole_part_zero =
        digits.substr(0, digits.find('.')).find_first_not_of('0') == std::string_view::npos;
    value = whole_part_zero ? 0.0 : std::numeric_limits<double>::infinity();
  }
  pos = end;
  return value;
}

std::optional<UserInputAst> Parser::leaf(size_t& pos, int depth) {
  if (peek(pos, '*')) {
    ++pos;
    return UserInputAst::leaf(UserInputLeaf{UserInputLeaf::All{}});
  }
  const bool nests = peek(pos, '(') || starts_with(pos, "NOT ");
  if (nests && depth >= kMaxNestingDepth) {
    // Deeper nesting reads as text (a word such as "((a", or the word NOT),
    // which keeps the stack and the tree's depth bounded.
    error_at(pos, kNestedTooDeep);
  } else if (peek(pos, '(')) {
    ++pos;
    UserInputAst inner = query(pos, depth + 1);
    if (peek(pos, ')')) {
      ++pos;
    } else {
      error_at(pos, kExpectedParen);
    }
    return inner;
  } else if (nests) {
    pos = skip_spacing(pos + 4);
    std::optional<UserInputAst> negated = leaf(pos, depth + 1);
    if (!negated) return std::nullopt;
    return UserInputAst::single(Occur::kMustNot, std::move(*negated));
  }

  const std::optional<size_t> field_end = field_name_end(pos);
  if (field_end) {
    const size_t after = skip_spacing(*field_end);
    if (peek(after, '(')) return term_group(pos);
    if (peek(after, '*')) return exists(pos);
  }
  return prefixed_leaf(pos, field_end);
}

// An optional field prefix, then a set, a range or a term.
std::optional<UserInputAst> Parser::prefixed_leaf(size_t& pos, std::optional<size_t> field_end) {
  const size_t start = pos;
  std::optional<std::string> field;
  if (field_end) {
    field = field_name(pos, *field_end);
    pos = *field_end;
  }
  pos = skip_spacing(pos);

  std::optional<UserInputLeaf> value;
  const size_t in_bracket = skip_spacing(pos + 2);
  if (starts_with(pos, "IN") && peek(in_bracket, '[')) {
    pos = in_bracket + 1;
    value = set(pos);
  } else if (pos < size() && std::string_view("{[><").find(text_[pos]) != std::string_view::npos) {
    value = range(pos);
  } else {
    pos = skip_spacing(pos);
    if (auto literal = term_or_phrase(pos, ")^")) value = UserInputLeaf{std::move(*literal)};
  }
  if (!value) return std::nullopt;

  UserInputLeaf leaf = std::move(*value).set_field(std::move(field));
  if (const auto* literal = std::get_if<UserInputLiteral>(&leaf.value);
      literal && !literal->field_name && literal->delimiter == Delimiter::kNone) {
    if (literal->phrase.find(':') != std::string::npos) error_at(start, kPossibleInvalidField);
    if (literal->phrase == "NOT") error_at(start, kKeywordNotAsTerm);
  }
  return UserInputAst::leaf(std::move(leaf));
}

// `field:( a -b "c d"~2 )`: literals of one field with optional signs.
UserInputAst Parser::term_group(size_t& pos) {
  const std::optional<size_t> field_end = field_name_end(pos);
  SKELVAN_CHECK(field_end.has_value(), "precondition failed");
  const std::string field = field_name(pos, *field_end);
  pos = skip_spacing(*field_end);
  SKELVAN_CHECK(peek(pos, '('), "precondition failed");
  pos = skip_spacing(pos + 1);

  std::vector<UserInputPair> pairs;
  for (bool first = true;; first = false) {
    const size_t step_start = pos;
    const size_t mark = errors_.size();
    if (!first) space1(pos);
    if (at_end(pos)) {
      errors_.resize(mark);
      error_at(size(), kMissingGroupParen);
      break;
    }
    if (peek(pos, ')')) {
      errors_.resize(mark);
      ++pos;
      break;
    }
    std::optional<Occur> occur;
    if (peek(pos, '-')) {
      occur = Occur::kMustNot;
      ++pos;
    } else if (peek(pos, '+')) {
      occur = Occur::kMust;
      ++pos;
    }
    std::optional<UserInputLiteral> literal = term_or_phrase(pos, ")^");
    if (!first && pos == step_start) {
      // Neither a separator nor an element could read on (a "^", or a
      // blank that is not spacing): the group ends here unclosed.
      errors_.resize(mark);
      error_at(pos, kMissingGroupParen);
      break;
    }
    if (literal) {
      UserInputLeaf leaf = UserInputLeaf{std::move(*literal)}.set_field(field);
      pairs.push_back(UserInputPair{occur, UserInputAst::leaf(std::move(leaf))});
    }
  }
  return UserInputAst::clause(std::move(pairs));
}

// `field:*`; what follows the "*" is left to the caller.
UserInputAst Parser::exists(size_t& pos) {
  const std::optional<size_t> field_end = field_name_end(pos);
  SKELVAN_CHECK(field_end.has_value(), "precondition failed");
  std::string field = field_name(pos, *field_end);
  pos = skip_spacing(*field_end);
  SKELVAN_CHECK(peek(pos, '*'), "precondition failed");
  ++pos;
  return UserInputAst::leaf(UserInputLeaf{UserInputLeaf::Exists{std::move(field)}});
}

// The elements of `IN [ ... ]`, read after the "[".
UserInputLeaf Parser::set(size_t& pos) {
  UserInputLeaf::Set result;
  if (at_end(pos)) {
    error_at(size(), kMissingBracket);
    return UserInputLeaf{std::move(result)};
  }
  if (peek(pos, ']')) {
    ++pos;
    return UserInputLeaf{std::move(result)};
  }
  const auto element = [&] {
    if (auto literal = simple_term(pos, "]")) result.elements.push_back(std::move(literal->phrase));
  };
  element();
  for (;;) {
    const size_t step_start = pos;
    const size_t mark = errors_.size();
    space1(pos);
    if (at_end(pos)) {
      errors_.resize(mark);
      error_at(size(), kMissingBracket);
      break;
    }
    if (peek(pos, ']')) {
      errors_.resize(mark);
      ++pos;
      break;
    }
    element();
    if (pos == step_start) {
      // A blank that is not spacing stops the elements: the set ends here.
      errors_.resize(mark);
      error_at(pos, kMissingBracket);
      break;
    }
  }
  return UserInputLeaf{std::move(result)};
}

// A comparison (">=5", "<a") or a bracket range, at "{", "[", ">" or "<".
UserInputLeaf Parser::range(size_t& pos) {
  struct Comparison {
    std::string_view op;
    bool lower;      // the bound is the lower one
    bool inclusive;  // the bound is included
  };
  static constexpr Comparison kComparisons[] = {
      {">=", true, true}, {"<=", false, true}, {">", true, false}, {"<", false, false}};
  for (const Comparison& c : kComparisons) {
    if (!starts_with(pos, c.op)) continue;
    pos += c.op.size();
    UserInputLeaf::Range result;
    if (std::optional<std::string> bound = word(pos, "")) {
      (c.lower ? result.lower : result.upper) = c.inclusive
                                                    ? UserInputBound::inclusive(std::move(*bound))
                                                    : UserInputBound::exclusive(std::move(*bound));
    }
    return UserInputLeaf{std::move(result)};
  }
  return bracket_range(pos);
}

// "[" or "{", lower word, "TO", upper word, "]" or "}", repairing what is
// missing.
UserInputLeaf Parser::bracket_range(size_t& pos) {
  const char open = pos < size() ? text_[pos] : '\0';
  SKELVAN_CHECK(open == '[' || open == '{', "precondition failed");
  pos = skip_spacing(pos + 1);
  std::optional<std::string> lower = word(pos, "]}");
  space1(pos);
  const bool has_to = starts_with(pos, "TO") && (pos + 2 == size() || is_spacing(text_[pos + 2]));
  if (has_to) {
    pos = skip_spacing(pos + 2);
  } else {
    error_at(pos, kMissingKeywordTo);
  }
  std::optional<std::string> upper = word(pos, "]}");
  char close = '\0';
  if (peek(pos, ']') || peek(pos, '}')) {
    close = text_[pos++];
  } else {
    error_at(pos, kMissingRangeDelimiter);
  }

  UserInputLeaf::Range result;
  if (lower && *lower != "*" && !(*lower == "TO" && !has_to)) {
    result.lower = open == '[' ? UserInputBound::inclusive(std::move(*lower))
                               : UserInputBound::exclusive(std::move(*lower));
  }
  if (upper && *upper != "*") {
    result.upper = close == '}' ? UserInputBound::exclusive(std::move(*upper))
                                : UserInputBound::inclusive(std::move(*upper));
  }
  return UserInputLeaf{std::move(result)};
}

std::optional<UserInputLiteral> Parser::term_or_phrase(size_t& pos, std::string_view stop) {
  std::optional<UserInputLiteral> literal = simple_term(pos, stop);
  if (literal) slop_or_prefix(pos, *literal);
  return literal;
}

std::optional<UserInputLiteral> Parser::simple_term(size_t& pos, std::string_view stop) {
  if (peek(pos, '"') || peek(pos, '\'')) return quoted_phrase(pos);
  std::optional<std::string> text = word(pos, stop);
  if (!text) return std::nullopt;
  UserInputLiteral literal;
  literal.phrase = std::move(*text);
  return literal;
}

// A phrase between quotes, escapes resolved; an unclosed one runs to the end.
UserInputLiteral Parser::quoted_phrase(size_t& pos) {
  const char quote = text_[pos];
  const char specials[] = {quote, '\\', '\0'};
  UserInputLiteral literal;
  literal.delimiter = quote == '"' ? Delimiter::kDoubleQuotes : Delimiter::kSingleQuotes;
  std::string& phrase = literal.phrase;
  size_t p = pos + 1;
  for (;;) {
    const size_t k = text_.find_first_of(specials, p);
    if (k == std::string_view::npos) {
      phrase.append(text_.substr(p));
      p = size();
      error_at(size(), quote == '"' ? kMissingDoubleQuote : kMissingSingleQuote);
      break;
    }
    phrase.append(text_.substr(p, k - p));
    if (text_[k] == quote) {
      p = k + 1;
      break;
    }
    if (k + 1 < size()) {
      // The character after a backslash stands for itself; the bytes after
      // its first one are copied by the next round.
      phrase += text_[k + 1];
      p = k + 2;
    } else {
      phrase += '\\';
      p = k + 1;
    }
  }
  pos = p;
  return literal;
}

// Spacing, then one or more characters that are neither whitespace nor in
// `stop`; the text read exactly. "expected word" where it began otherwise.
std::optional<std::string> Parser::word(size_t& pos, std::string_view stop) {
  const size_t begin = skip_spacing(pos);
  size_t end = begin;
  while (end < size() && stop.find(text_[end]) == std::string_view::npos &&
         whitespace_width(text_, end) == 0) {
    ++end;
  }
  if (end == begin) {
    error_at(pos, kExpectedWord);
    return std::nullopt;
  }
  pos = end;
  return std::string(text_.substr(begin, end - begin));
}

// "*" (prefix) or "~" and a slop that fits in 32 bits; else nothing read.
void Parser::slop_or_prefix(size_t& pos, UserInputLiteral& literal) const {
  if (peek(pos, '*')) {
    literal.prefix = true;
    ++pos;
    return;
  }
  if (!peek(pos, '~')) return;
  size_t end = pos + 1;
  uint64_t value = 0;
  bool fits = true;
  while (end < size() && is_digit(text_[end])) {
    value = value * 10 + static_cast<uint64_t>(text_[end] - '0');
    if (value > std::numeric_limits<uint32_t>::max()) {
      fits = false;
      value = 0;  // keeps the sum small while the digits run on
    }
    ++end;
  }
  if (end == pos + 1 || !fits) return;
  literal.slop = static_cast<uint32_t>(value);
  pos = end;
}

// Where the field name and colon starting at `pos` end, or none. The first
// character may not be "-" nor a backslash that escapes nothing.
std::optional<size_t> Parser::field_name_end(size_t pos) {
  if (at_end(pos)) return std::nullopt;
  const char c = text_[pos];
  size_t next;
  if (c == '\\') {
    if (pos + 1 >= size() || !is_field_special(text_[pos + 1])) return std::nullopt;
    next = pos + 2;
  } else if (is_field_special(c) || c == '-') {
    return std::nullopt;
  } else {
    next = pos + 1;
  }
  const size_t end = field_run_end(next);
  if (end < size() && text_[end] == ':') return end + 1;
  return std::nullopt;
}

// Where a run of name characters from `from` stops: at the first field-special
// character that no backslash escapes (a backslash before anything else
// stays a backslash).
size_t Parser::field_run_end(size_t from) {
  const size_t n = size();
  if (run_ends_.empty()) {
    size_t i = from;
    while (i < n && field_scan_budget_ > 0) {
      --field_scan_budget_;
      const char c = text_[i];
      if (c == '\\') {
        i += i + 1 < n && is_field_special(text_[i + 1]) ? 2 : 1;
      } else if (is_field_special(c)) {
        return i;
      } else {
        ++i;
      }
    }
    if (i >= n) return n;
    // The budget is spent: from here on every scan is a table look-up.
    run_ends_.resize(n + 1);
    run_ends_[n] = n;
    for (size_t k = n; k-- > 0;) {
      const char ck = text_[k];
      if (ck == '\\') {
        run_ends_[k] =
            k + 1 < n && is_field_special(text_[k + 1]) ? run_ends_[k + 2] : run_ends_[k + 1];
      } else {
        run_ends_[k] = is_field_special(ck) ? k : run_ends_[k + 1];
      }
    }
  }
  return run_ends_[std::min(from, n)];
}

// The name between `from` and the colon before `end`, escapes resolved.
std::string Parser::field_name(size_t from, size_t end) const {
  const size_t colon = end - 1;
  std::string name;
  name.reserve(colon - from);
  for (size_t i = from; i < colon; ++i) {
    if (text_[i] == '\\' && i + 1 < colon && is_field_special(text_[i + 1])) ++i;
    name += text_[i];
  }
  return name;
}

}  // namespace

LenientParse parse_query_lenient(std::string_view text) { return Parser(text).run(); }

LenientParse parse_to_ast_lenient(std::string_view text) { return parse_query_lenient(text); }

}  // namespace skelvan::query_grammar
