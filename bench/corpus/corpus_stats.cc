/*
 * Measures notes already held in memory and turns the figures into text. measure_vault first
 * counts the notes under each name, since the wiki link pass needs that table to tell which names
 * are shared, then takes each note through text, word, link, tag and task measurement, adding
 * everything to one VaultStats. The per-note script figures and the running vocabulary split words
 * with the same for_each_word, so their idea of a word cannot drift apart. format_stats reads the
 * finished statistics without changing them.
 */
#include "corpus/corpus_stats.h"

#include <fmt/core.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "corpus/languages.h"
#include "frontmatter/front_matter.h"
#include "frontmatter/tags.h"
#include "search/tasks.h"
#include "vault/link_key.h"
#include "vault/link_resolver.h"
#include "vault/links.h"

namespace velmo::corpus {
namespace {

// Han, kana and the other ideographic blocks: written without spaces, so
// each character counts as a word.
bool is_cjk(UChar32 c) {
  // Hangul syllables lie outside these ranges, so Korean text is split at its spaces like other
  // alphabetic scripts.
  return (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf) ||
         (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) ||
         (c >= 0x20000 && c <= 0x2ffff);
}

// The mark categories keep a decomposed word whole: in "e" followed by U+0301 the accent is no
// letter, and without this test it would end the word.
bool is_word_char(UChar32 c) { return u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Judged by ranges alone: U+1F680 passes the first test and U+2705 the second, while a curly quote
// at U+201C passes neither.
bool is_emoji(UChar32 c) { return c >= 0x1f000 || (c >= 0x2600 && c <= 0x27bf); }

// The next code point of `text` from `at`, advancing it; U+FFFD for a bad
// sequence.
UChar32 next_code_point(std::string_view text, size_t& at) {
  // At most four bytes from `at`: texts of any length, no 32-bit offsets.
  const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size() - at, 4));
  int32_t i = 0;
  UChar32 c = 0;
  // Needs at least one byte left at `at`. The macro moves i forward even over a bad sequence,
  // which it reports as a negative c, so loops built on this function always make progress.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data() + at), i, length, c);
  at += static_cast<size_t>(i);
  return c < 0 ? 0xfffd : c;
}

// Calls `f` with each word of `text`, as WordCounter counts them.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  // npos means that no word is open. A word is handed out as a view into `text` once the character
  // after it has been seen.
  size_t start = std::string_view::npos;  // of the word being read
  for (size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    const size_t from = at;
    bool word_char;
    if (byte < 0x80) {
      ++at;
      // Setting bit 0x20 maps "A" to "Z" onto "a" to "z", so one range test covers both cases;
      // ASCII text never reaches the slower Unicode lookup.
      word_char = (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
    } else {
      const UChar32 c = next_code_point(text, at);
      if (is_cjk(c)) {
        // An open word ends where the CJK character begins: "book本" gives "book" and then "本".
        if (start != std::string_view::npos) f(text.substr(start, from - start));
        start = std::string_view::npos;
        f(text.substr(from, at - from));
        continue;
      }
      word_char = is_word_char(c);
    }
    if (word_char) {
      if (start == std::string_view::npos) start = from;
    } else if (start != std::string_view::npos) {
      f(text.substr(start, from - start));
      start = std::string_view::npos;
    }
  }
  // A word that runs to the end of the text has no separator after it to trigger the call above.
  if (start != std::string_view::npos) f(text.substr(start));
}

// Returns a view into the same bytes. Only spaces and tabs go; a carriage return or line feed
// stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view strip_md(std::string_view s) {
  // Longer than three bytes, so a name that is just ".md" is not reduced to nothing. The extension
  // matches in any letter case: "Plan.MD" becomes "Plan".
  if (s.size() > 3) {
    const std::string_view end = s.substr(s.size() - 3);
    if (end[0] == '.' && (end[1] | 0x20) == 'm' && (end[2] | 0x20) == 'd') s.remove_suffix(3);
  }
  return s;
}

std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Bytes, words, scripts and emoji of one note. Words decide whether a note
// is written with accents or in another script: curly quotes and emoji in an
// English note do not make it one, nor does a link to a note named so.
void measure_text(std::string_view text, VaultStats& stats) {
  uint64_t non_ascii = 0;
  bool emoji = false;
  for (size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const size_t from = at;
    // The call must run for every character, as it also advances `at`; |= does not short-circuit,
    // so it still runs once an emoji has been found. The bytes passed over are then counted, for
    // example 2 for "é" and 4 for U+1F680.
    emoji |= is_emoji(next_code_point(text, at));
    non_ascii += at - from;
  }
  uint64_t words = 0;
  uint64_t other_words = 0;
  for_each_word(text, [&](std::string_view word) {
    ++words;
    other_words += !is_ascii(word);
  });
  stats.bytes += text.size();
  stats.non_ascii_bytes += non_ascii;
  // Whole-number percentages: of 40 words, 4 outside ASCII give 400 >= 400 and count, 3 do not.
  // The test for more than zero keeps out a note without words, where 0 >= 0 would hold. A note at
  // 50% is counted on both lines.
  stats.notes_non_ascii_throughout += other_words > 0 && other_words * 100 >= words * 10;
  stats.notes_other_script += other_words > 0 && other_words * 100 >= words * 50;
  stats.notes_with_emoji += emoji;
}

// Fills `notes_by_name`, which measure_wiki_links reads later, so it has to run over all paths
// before any link is measured. Folders are dropped from the key: "Plan.md" and "projects/Plan.md"
// count 2 under one name.
void measure_names(const std::vector<std::string>& paths, VaultStats& stats,
                   std::unordered_map<std::string, uint32_t>& notes_by_name) {
  for (const std::string& path : paths) {
    ++notes_by_name[vault::link_key(strip_md(last_component(path)))];
  }
  stats.distinct_names = notes_by_name.size();
  for (const auto& [name, count] : notes_by_name) {
    // Names with a single note add nothing, so most_notes_per_name stays 0 when no name is shared.
    // Names held by 3 and by 2 notes give 2 names, 5 notes and a maximum of 3.
    if (count < 2) continue;
    ++stats.names_in_several_notes;
    stats.notes_sharing_name += count;
    stats.most_notes_per_name = std::max<uint64_t>(stats.most_notes_per_name, count);
  }
}

// The wiki links of `body` as written, each resolved and compared with the
// name of the note it resolves to. Matches what the app's pattern "[[", a
// run without "]", "]]" finds, line by line.
void measure_wiki_links(std::string_view body, std::string_view path,
                        const vault::LinkResolver& resolver,
                        const std::unordered_map<std::string, uint32_t>& notes_by_name,
                        VaultStats& stats) {
  for (size_t at = body.find("[["); at != std::string_view::npos; at = body.find("[[", at)) {
    const size_t close = body.find_first_of("]\n", at + 2);
    // Not a link if nothing closes it, the line ends first, or the "]" stands alone. The search
    // then resumes one byte on, so in "[[a] [[b]]" the second link is still found.
    if (close == std::string_view::npos || body[close] == '\n' || close + 1 >= body.size() ||
        body[close + 1] != ']') {
      ++at;
      continue;
    }
    std::string_view target = body.substr(at + 2, close - at - 2);
    // Moved past the link before any `continue` below; otherwise a skipped link would be found
    // again without end.
    at = close + 2;
    const size_t bar = target.find('|');
    if (bar != std::string_view::npos) {
      target = target.substr(0, bar);
      // A bar escaped as "\|", as inside a Markdown table, leaves its backslash at the end of the
      // target.
      if (target.ends_with('\\')) target.remove_suffix(1);
    }
    // A link to a heading alone, such as "[[#Goals]]", becomes empty here and is left out of the
    // counts.
    target = target.substr(0, target.find('#'));
    if (trim(target).empty()) continue;
    ++stats.wiki_links;
    // Tested before trimming and before resolving, so "[[Plan |x]]" counts, and so does a link
    // that leads nowhere.
    stats.wiki_trailing_space += target.ends_with(' ') || target.ends_with('\t');
    const auto resolved = resolver.resolve_via(target, path);
    if (!resolved) continue;
    ++stats.wiki_resolved;
    const std::string_view written = strip_md(last_component(trim(target)));
    const std::string_view name = strip_md(last_component(resolved->path));
    if (resolved->found_by == vault::FoundBy::kFileName) {
      // Looks up the name of the note that was reached, not the one written, and counts the link
      // only if at least one other note has that name.
      const auto it = notes_by_name.find(vault::link_key(name));
      stats.wiki_ranked += it != notes_by_name.end() && it->second > 1;
    }
    // The order sorts each link into at most one group. Identical bytes count nowhere, a
    // difference that vanishes in NFC is one of form, and what is left goes to letter case,
    // including a link that differs in both. Trimming comes first, so "[[Plan ]]" to "Plan" is in
    // neither group.
    if (written == name) continue;
    if (to_nfc(written) == to_nfc(name)) {
      ++stats.wiki_other_form;
    } else {
      ++stats.wiki_other_case;
    }
  }
}

// Where an inline tag ends: white space, ASCII punctuation other than the
// tag's own "/", "-" and "_", or punctuation of other scripts.
bool ends_tag(UChar32 c) {
  if (c < 0x80) {
    // The comparison with a space takes in control characters, so the carriage return of a CRLF
    // line is not made part of a tag.
    return c <= ' ' || (std::string_view(",.;:!?()[]{}\"'`<>|*=~#").find(static_cast<char>(c)) !=
                        std::string_view::npos);
  }
  return !is_word_char(c);
}

// "#tag" in the text: after the start of a line or white space, outside
// fenced code and wiki links, not all digits.
void collect_inline_tags(std::string_view body, std::vector<std::string>& tags) {
  // Carried from line to line: a fence that is never closed hides the tags in the rest of the
  // note.
  bool fenced = false;
  while (!body.empty()) {
    const size_t eol = body.find('\n');
    std::string_view line = body.substr(0, eol);
    // The last line may lack a line feed; the whole rest is removed then, which ends the loop.
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    const std::string_view lead = trim(line);
    if (lead.starts_with("```") || lead.starts_with("~~~")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    for (size_t hash = line.find('#'); hash != std::string_view::npos;
         hash = line.find('#', hash + 1)) {
      if (hash > 0 && line[hash - 1] != ' ' && line[hash - 1] != '\t') continue;
      const size_t open = line.rfind("[[", hash);
      // Compares with the first "]]" after the nearest "[[". In "[[a]] #b" it lies before the hash
      // and the tag counts; in "[[a #b]]" it lies after. If there is none, npos is greater than
      // any position and the hash is skipped too.
      if (open != std::string_view::npos && line.find("]]", open) > hash) continue;
      size_t end = hash + 1;
      // `end` takes over `at` only after a character was accepted, since the break skips that
      // step. For "#ab c" it goes 1, 2, 3 and stays at 3 although the space has been read, giving
      // "ab".
      for (size_t at = end; at < line.size(); end = at) {
        if (ends_tag(next_code_point(line, at))) break;
      }
      const std::string_view tag = line.substr(hash + 1, end - hash - 1);
      // The empty case is a heading: in "# Plan" the space ends the tag at once.
      if (tag.empty() ||
          std::all_of(tag.begin(), tag.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      tags.emplace_back(tag);
    }
  }
}

// Adds the tags of one note, while `spellings` gathers over the whole vault: normal form to the
// set of forms written.
void measure_tags(const std::vector<std::string>& tags, VaultStats& stats,
                  std::map<std::string, std::set<std::string>>& spellings) {
  for (std::string_view tag : tags) {
    while (tag.starts_with('#')) tag.remove_prefix(1);
    if (tag.empty()) continue;
    ++stats.tag_uses;
    const bool capitals = vault::lower_case(tag) != tag;
    const bool nested = tag.find('/') != std::string_view::npos;
    const bool non_ascii = !is_ascii(tag);
    stats.tag_capitals += capitals;
    stats.tag_nested += nested;
    stats.tag_non_ascii += non_ascii;
    // The other three kinds overlap, so a nested tag with capitals counts in both and the shares
    // can add up to more than 100%.
    stats.tag_plain += !capitals && !nested && !non_ascii;
    spellings[frontmatter::normalize_tag(tag)].emplace(tag);
  }
}

std::string share(uint64_t part, uint64_t whole) {
  // No share exists of nothing, so a dash replaces a division by zero. Otherwise 2 of 4 prints as
  // "50.00%".
  if (whole == 0) return "-";
  return fmt::format("{:.2f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

}  // namespace

// Each text is split on its own, so no word runs from one into the next, while the counts and the
// curve carry on.
void WordCounter::add(std::string_view text) {
  for_each_word(text, [this](std::string_view word) { count(word); });
}

void WordCounter::count(std::string_view word) {
  if (tokens_ == limit_) return;
  if (!is_ascii(word)) {
    lowered_ = vault::lower_case(word);
  } else {
    lowered_.assign(word);
    for (char& c : lowered_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // The scratch string is copied into the set only for a word not seen before.
  if (!seen_.contains(lowered_)) seen_.insert(lowered_);
  ++tokens_;
  // Checked after the word is entered, so the token that lands on a mark is included. Tokens rise
  // by one at a time, so no mark is jumped over or recorded twice.
  for (uint64_t mark : kMarks) {
    if (tokens_ == mark) curve_.emplace_back(tokens_, seen_.size());
  }
}

// Needs paths and texts in step: texts[i] belongs to paths[i]. The order of notes matters for the
// vocabulary curve.
VaultStats measure_vault(const VaultNotes& notes) {
  VaultStats stats;
  stats.notes = notes.paths.size();
  std::unordered_map<std::string, uint32_t> notes_by_name;
  measure_names(notes.paths, stats, notes_by_name);
  // Built from all paths up front, so a link to a note further down the list resolves as well.
  const vault::LinkResolver resolver(notes.paths);
  std::map<std::string, std::set<std::string>> spellings;
  std::vector<std::string> tags;
  for (size_t i = 0; i < notes.paths.size(); ++i) {
    const std::string& text = notes.texts[i];
    const std::string& path = notes.paths[i];
    // Text and words are measured on the whole note, header included; links, inline tags and tasks
    // are taken from the parsed body.
    measure_text(text, stats);
    stats.words.add(text);

    const frontmatter::ParsedContent content = frontmatter::parse_content(text);
    measure_wiki_links(content.body, path, resolver, notes_by_name, stats);
    for (const vault::ParsedLink& link :
         vault::extract_links_from_content(content.body, resolver, path)) {
      ++stats.links;
      stats.links_resolved += link.resolved.has_value();
    }
    tags.clear();
    // This assignment replaces the contents of `tags`, so inline tags have to be appended after
    // it.
    if (content.front_matter && content.front_matter->tags) tags = *content.front_matter->tags;
    collect_inline_tags(content.body, tags);
    measure_tags(tags, stats, spellings);
    // Notes without tasks enter a 0, which the median and percentiles rely on.
    stats.tasks_per_note.push_back(
        static_cast<uint32_t>(search::extract_tasks_from_content(content.body).size()));
  }
  stats.distinct_tags = spellings.size();
  for (const auto& [normal, forms] : spellings) stats.tags_in_several_spellings += forms.size() > 1;
  return stats;
}

std::string format_word_stats(const WordCounter& words) {
  std::string out =
      fmt::format("words      {} tokens, {} distinct\n", words.tokens(), words.distinct());
  for (const auto& [tokens, distinct] : words.curve()) {
    out += fmt::format("  distinct in the first {:>9} tokens: {}\n", tokens, distinct);
  }
  for (const auto& [tokens, distinct] : words.curve()) {
    // Appears only if the count got as far as the million mark; shorter texts print no such line.
    if (tokens == 1'000'000)
      out += fmt::format("  distinct words per million tokens: {}\n", distinct);
  }
  return out;
}

std::string format_stats(const VaultStats& s) {
  std::string out;
  out += fmt::format("text       {} notes, {} bytes, {} outside ASCII ({})\n", s.notes, s.bytes,
                     s.non_ascii_bytes, share(s.non_ascii_bytes, s.bytes));
  out +=
      fmt::format("  notes with accents or other scripts throughout (>= 10% of words): {} ({})\n",
                  s.notes_non_ascii_throughout, share(s.notes_non_ascii_throughout, s.notes));
  out += fmt::format("  notes in another script (>= 50% of words): {} ({})\n", s.notes_other_script,
                     share(s.notes_other_script, s.notes));
  out += fmt::format("  notes with emoji: {} ({})\n", s.notes_with_emoji,
                     share(s.notes_with_emoji, s.notes));

  out += fmt::format("names      {} distinct by link key\n", s.distinct_names);
  out += fmt::format("  names in several folders: {} ({} of names)\n", s.names_in_several_notes,
                     share(s.names_in_several_notes, s.distinct_names));
  out += fmt::format("  notes sharing their name: {} ({} of notes), at most {} per name\n",
                     s.notes_sharing_name, share(s.notes_sharing_name, s.notes),
                     s.most_notes_per_name);

  out += fmt::format("links      {} found, {} resolved ({})\n", s.links, s.links_resolved,
                     share(s.links_resolved, s.links));
  out += fmt::format("  wiki links: {}, resolved {} ({})\n", s.wiki_links, s.wiki_resolved,
                     share(s.wiki_resolved, s.wiki_links));
  // Divided by all wiki links, not just resolved ones, as are the three lines that follow.
  out += fmt::format("  ranked among notes of one name: {} ({} of wiki links)\n", s.wiki_ranked,
                     share(s.wiki_ranked, s.wiki_links));
  out += fmt::format("  spelled in other letter case: {} ({})\n", s.wiki_other_case,
                     share(s.wiki_other_case, s.wiki_links));
  out += fmt::format("  spelled in other normal form: {} ({})\n", s.wiki_other_form,
                     share(s.wiki_other_form, s.wiki_links));
  out += fmt::format("  with trailing spaces: {} ({})\n", s.wiki_trailing_space,
                     share(s.wiki_trailing_space, s.wiki_links));

  out +=
      fmt::format("tags       {} uses, {} distinct by normal form\n", s.tag_uses, s.distinct_tags);
  out += fmt::format("  plain lower-case ASCII: {} ({})\n", s.tag_plain,
                     share(s.tag_plain, s.tag_uses));
  out +=
      fmt::format("  with capitals: {} ({})\n", s.tag_capitals, share(s.tag_capitals, s.tag_uses));
  out += fmt::format("  nested: {} ({})\n", s.tag_nested, share(s.tag_nested, s.tag_uses));
  out += fmt::format("  outside ASCII: {} ({})\n", s.tag_non_ascii,
                     share(s.tag_non_ascii, s.tag_uses));
  out +=
      fmt::format("  tags written in several spellings: {} ({} of tags)\n",
                  s.tags_in_several_spellings, share(s.tags_in_several_spellings, s.distinct_tags));

  // A sorted copy: quantiles need order, while the caller's vector stays in note order.
  std::vector<uint32_t> tasks = s.tasks_per_note;
  std::sort(tasks.begin(), tasks.end());
  uint64_t total = 0;
  for (uint32_t t : tasks) total += t;
  const auto quantile = [&](size_t per_mille) {
    // For the four counts 0, 0, 0, 2 the median is index 4 * 500 / 1000 = 2, so 0, and the 90th
    // percentile index 3, so 2. The cap keeps 1000 per mille on the last element.
    return tasks.empty() ? 0u : tasks[std::min(tasks.size() - 1, tasks.size() * per_mille / 1000)];
  };
  out += fmt::format(
      "tasks      {} in all, {:.2f} per note; median {}, 90th percentile {}, 99th {}, "
      "most {}\n",
      total, tasks.empty() ? 0.0 : static_cast<double>(total) / tasks.size(), quantile(500),
      quantile(900), quantile(990), tasks.empty() ? 0 : tasks.back());
  // Both ends are inclusive and the ranges meet without gap or overlap, so each note falls in
  // exactly one and the lines add up to the note count. UINT32_MAX marks the open end, printed as
  // "20+".
  constexpr std::pair<uint32_t, uint32_t> kBuckets[] = {{0, 0}, {1, 1},   {2, 4},
                                                        {5, 9}, {10, 19}, {20, UINT32_MAX}};
  for (const auto& [lo, hi] : kBuckets) {
    const uint64_t n =
        std::count_if(tasks.begin(), tasks.end(), [&](uint32_t t) { return t >= lo && t <= hi; });
    const std::string range = lo == hi           ? fmt::format("{}", lo)
                              : hi == UINT32_MAX ? fmt::format("{}+", lo)
                                                 : fmt::format("{}-{}", lo, hi);
    out += fmt::format("  notes with {:>5} tasks: {} ({})\n", range, n, share(n, tasks.size()));
  }
  out += format_word_stats(s.words);
  return out;
}

}  // namespace velmo::corpus
