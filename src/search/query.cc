/*
 * Turns the text of a search into filters and free text, and free text into terms. parse()
 * composes and trims the text, takes off a leading "t:", cuts the rest at white space, rejoins the
 * pieces that belong together and offers each token to a QueryReader. The reader writes operators
 * into the ParsedQuery, and what it declines is appended to the free text, which free_terms() can
 * split into words and phrases. An unreadable date is kept in the result, and an empty operator
 * value is dropped.
 */
#include "search/query.h"

#include <fmt/format.h>

#include <algorithm>

#include "frontmatter/unicode_space.h"
#include "pathtext/path_text.h"
#include "search/dates.h"
#include "search/fold.h"
#include "search/schema.h"
#include "skelvan/common/debug_text.h"
#include "skelvan/query/range_query.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search::query {
namespace {

using frontmatter::trim;
using frontmatter::white_space_at;
using pathtext::trim_slashes;

constexpr std::string_view kTitleOnlyPrefix = "t:";
constexpr std::string_view kDateOperators[] = {"since:", "before:", "in:"};

std::string lower(std::string_view text) {
  std::string out;
  skelvan::tokenizer::to_lowercase_unicode(text, out);
  return out;
}

// The runs of `text` between runs of white space.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    // white_space_at gives the byte length of the space at i, or 0, so a non-breaking space, two
    // bytes long, is stepped over whole.
    if (const size_t n = white_space_at(text, i)) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && white_space_at(text, i) == 0) ++i;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The length of the folder operator that opens a quoted value at the start
// of `word` ("f:" or "path:" followed by a double quote), or 0.
size_t quoted_folder_operator(std::string_view word) {
  if (word.size() >= 3 && word.starts_with("f:\"")) return 2;
  if (word.size() >= 6 && word.starts_with("path:\"")) return 5;
  return 0;
}

// Whether `word` is a date operator directly followed by "this" or "last".
bool is_relative_date_start(std::string_view word) {
  for (std::string_view op : kDateOperators) {
    if (!word.starts_with(op)) continue;
    // The whole rest must be the word, so "since:last-week" and "since:lastweek" are left as they
    // are.
    const std::string rest = lower(word.substr(op.size()));
    return rest == "this" || rest == "last";
  }
  return false;
}

bool is_calendar_unit(std::string_view word) {
  const std::string unit = lower(word);
  return unit == "week" || unit == "month" || unit == "year";
}

// The words regrouped into tokens: a quoted folder value takes the words up
// to its closing quote (or all that remain), and "since:last" + "week"
// becomes "since:last-week".
std::vector<std::string> join_tokens(const std::vector<std::string_view>& words) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (const size_t op = quoted_folder_operator(word)) {
      std::string value(word.substr(op + 1));
      // The closing quote counts only at the end of a word: f:"A"b c" gives the value A"b c. Words
      // are rejoined with one space, whatever stood between them.
      while (!value.ends_with('"') && i + 1 < words.size()) {
        value += ' ';
        value += words[++i];
      }
      if (value.ends_with('"')) value.pop_back();
      // The token leaves without its outer quotes but with its spaces, as f:Project Notes, so
      // tokens must not be cut at white space again.
      tokens.push_back(std::string(word.substr(0, op)) + value);
    } else if (is_relative_date_start(word) && i + 1 < words.size() &&
               is_calendar_unit(words[i + 1])) {
      tokens.push_back(fmt::format("{}-{}", word, words[++i]));
    } else {
      tokens.emplace_back(word);
    }
  }
  return tokens;
}

// Writes operators into a ParsedQuery owned by the caller, which must outlive the reader. Tokens
// have to come in input order, because a later folder or date replaces an earlier one.
class QueryReader {
 public:
  QueryReader(ParsedQuery& query, int64_t now) : query_(query), now_(now) {}

  // Applies `token` when it is an operator; false for free text.
  bool take_operator(std::string_view token) {
    if (token.starts_with('#') || token.starts_with("tag:")) {
      const bool hash = token.starts_with('#');
      // Skips 1 byte for "#" or 4 for "tag:". Folding comes before the duplicate test, so "#Work
      // tag:work" adds one filter.
      const std::string tag = folded_tag(token.substr(hash ? 1 : 4));
      if (!tag.empty()) {
        if (std::ranges::find(query_.tag_filters, tag) == query_.tag_filters.end()) {
          query_.tag_filters.push_back(tag);
        }
        return true;
      }
      // An empty "tag:" says nothing; a lone "#" is left to the tests below
      // and ends as free text.
      if (!hash) return true;
    }
    for (std::string_view op : {std::string_view("path:"), std::string_view("f:")}) {
      if (!token.starts_with(op)) continue;
      const std::string_view folder = trim_slashes(token.substr(op.size()));
      // An empty value, or one of slashes alone, leaves an earlier folder in place: "f:One f:/"
      // still filters by One.
      if (!folder.empty()) query_.folder_filter = archive_spelling(folder);
      return true;
    }
    for (std::string_view op : kDateOperators) {
      if (!token.starts_with(op)) continue;
      take_date(op, token.substr(op.size()));
      return true;
    }
    return false;
  }

 private:
  void take_date(std::string_view op, std::string_view value) {
    // The local calendar is read only for a query that has a date.
    if (!local_now_read_) {
      // The result may be empty, so a flag of its own records that the conversion was tried and
      // keeps a failed one from being repeated.
      local_now_ = dates::local_date_time(now_);
      local_now_read_ = true;
    }
    std::optional<dates::Period> period;
    // Without a local time no period is read, and the value ends in invalid_date unless it is
    // empty, "this" or "last".
    if (local_now_) period = dates::parse_period(value, *local_now_);
    if (period) {
      const std::optional<int64_t> start = dates::to_unix_seconds(period->start);
      std::optional<int64_t> end;
      if (period->end) end = dates::to_unix_seconds(*period->end);
      // A start or end that the local clock skips cannot be read.
      if (start && (end || !period->end)) {
        if (op == "since:") {
          query_.since = start;
        } else if (op == "before:") {
          // "before:" stops at the period's start: "before:2025-03" leaves March itself out.
          query_.before = start;
        } else {
          query_.since = start;
          // An open-ended period such as "7d" has no end, so this also clears a bound set by an
          // earlier "before:".
          query_.before = end;
        }
        return;
      }
    } else {
      if (value.empty()) return;
      // "since:last" whose unit did not follow.
      const std::string word = lower(value);
      if (word == "this" || word == "last") return;
    }
    query_.invalid_date = std::string(value);
  }

  ParsedQuery& query_;
  int64_t now_;                                    // Unix seconds
  bool local_now_read_ = false;                    // whether local_now_ was computed
  std::optional<dates::LocalDateTime> local_now_;  // none when out of the zone's range
};

void append_optional_text(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  skelvan::append_debug_quoted(out, *value);
  out += ')';
}

void append_optional_seconds(std::string& out, const std::optional<int64_t>& value) {
  out += value ? fmt::format("Some({})", *value) : "None";
}

bool has_alphanumeric(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    char32_t c;
    at += skelvan::tokenizer::decode_utf8(text, at, c);
    if (skelvan::tokenizer::is_alphanumeric(c)) return true;
  }
  return false;
}

}  // namespace

std::string_view mode_name(QueryMode mode) {
  return mode == QueryMode::kTitleOnly ? "TitleOnly" : "All";
}

ParsedQuery ParsedQuery::parse(std::string_view text, const SearchOpts& opts, int64_t now) {
  ParsedQuery query;
  // `rest` is a view into `composed`, which has to live until the tokens are made. Composing first
  // makes an "e" with a combining accent the same as a typed "é".
  const std::string composed = compose(text);
  std::string_view rest = trim(composed);
  if (rest.starts_with(kTitleOnlyPrefix)) {
    query.mode = QueryMode::kTitleOnly;
    rest = trim(rest.substr(kTitleOnlyPrefix.size()));
  }

  QueryReader reader(query, now);
  for (const std::string& token : join_tokens(split_at_white_space(rest))) {
    if (reader.take_operator(token)) continue;
    if (!query.free_text.empty()) query.free_text += ' ';
    query.free_text += token;
  }

  query.include_archive = opts.include_archive.value_or(false);
  if (opts.folder) {
    // Slashes go first: in "/.Archive" the first segment would be empty and the legacy name would
    // not be seen.
    std::string scope = archive_spelling(trim_slashes(*opts.folder));
    if (!scope.empty()) query.scope_folder = std::move(scope);
  }
  return query;
}

std::string ParsedQuery::debug_string() const {
  std::string out = "ParsedQuery { free_text: ";
  skelvan::append_debug_quoted(out, free_text);
  out += ", tag_filters: [";
  for (size_t i = 0; i < tag_filters.size(); ++i) {
    if (i > 0) out += ", ";
    skelvan::append_debug_quoted(out, tag_filters[i]);
  }
  out += "], folder_filter: ";
  append_optional_text(out, folder_filter);
  out += ", since: ";
  append_optional_seconds(out, since);
  out += ", before: ";
  append_optional_seconds(out, before);
  out += ", mode: ";
  out += mode_name(mode);
  out += ", invalid_date: ";
  append_optional_text(out, invalid_date);
  out += include_archive ? ", include_archive: true" : ", include_archive: false";
  out += ", scope_folder: ";
  append_optional_text(out, scope_folder);
  out += " }";
  return out;
}

std::vector<FreeTerm> free_terms(std::string_view free_text) {
  std::vector<FreeTerm> terms;
  const std::string_view t = free_text;
  size_t i = 0;
  const auto at_space_or_end = [&](size_t at) { return at >= t.size() || white_space_at(t, at); };
  while (i < t.size()) {
    if (const size_t n = white_space_at(t, i)) {
      i += n;
      continue;
    }
    FreeTerm term;
    if (t[i] == '-') {
      // Consumes a single "-", so "--x" is the negated word "-x". The test that follows also keeps
      // t[i] within range for the quote check.
      ++i;
      // A "-" standing alone negates nothing.
      if (at_space_or_end(i)) continue;
      term.negated = true;
    }
    if (t[i] == '"') {
      const size_t close = t.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? t.size() : close;
      // When the opening quote is the last character, i + 1 equals t.size(), which substr accepts,
      // and the phrase is empty.
      term.text = std::string(trim(t.substr(i + 1, end - i - 1)));
      // No white space is needed after a closing quote: "x"y gives the terms x and y.
      i = close == std::string_view::npos ? t.size() : close + 1;
    } else {
      while (!at_space_or_end(i)) {
        if (t[i] != '"') term.text += t[i];
        ++i;
      }
    }
    if (has_alphanumeric(term.text)) terms.push_back(std::move(term));
  }
  return terms;
}

std::string archive_spelling(std::string_view folder) {
  constexpr std::string_view kLegacy = ".archive";
  const size_t slash = folder.find('/');
  const std::string_view first = folder.substr(0, slash);
  const bool legacy =
      first.size() == kLegacy.size() && std::ranges::equal(first, kLegacy, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
      });
  if (!legacy) return std::string(folder);
  return "Archive" + std::string(folder.substr(first.size()));
}

std::unique_ptr<skelvan::query::Query> folder_subtree_query(std::string_view folder) {
  using skelvan::query::Bound;
  // Both bounds add their own byte after the name, so a slash left at the end would give "Pro//"
  // and miss "Pro/a". A folder of slashes alone gives the range from "/" to "0", not every path.
  const std::string trimmed(trim_slashes(folder));
  // "0" is the byte after "/": the range holds exactly the paths that
  // begin with the folder's name and a slash.
  return std::make_unique<skelvan::query::RangeQuery>(skelvan::query::RangeQuery::new_str_bounds(
      "path", Bound<std::string>::included(trimmed + "/"),
      Bound<std::string>::excluded(trimmed + "0")));
}

}  // namespace velmo::search::query
