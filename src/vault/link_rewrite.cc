#include "vault/link_rewrite.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "frontmatter/unicode_space.h"
#include "pathtext/path_text.h"
#include "vault/link_grammar.h"
#include "vault/link_key.h"
#include "vault/paths.h"

namespace velmo::vault {
namespace {

// A line of three or more backticks or tildes after leading white space
// opens or closes a fenced block; the fence character, or 0.
char fence_of(std::string_view line) {
  if (line.size() < 3) return 0;
  line = frontmatter::trim_start(line);
  if (line.size() < 3) return 0;
  const char c = line[0];
  if (c != '`' && c != '~') return 0;
  return (line[1] == c && line[2] == c) ? c : 0;
}

// Where `n` consecutive backticks first occur at or after `from`, or npos.
size_t find_backtick_run(std::string_view line, size_t from, size_t n) {
  size_t run = 0;
  for (size_t i = from; i < line.size(); ++i) {
    run = line[i] == '`' ? run + 1 : 0;
    if (run == n) return i + 1 - n;
  }
  return std::string_view::npos;
}

// Whether two note paths have the same link key.
bool same_note(std::string_view a, std::string_view b) {
  return a == b || link_key(a) == link_key(b);
}

bool has_forbidden_wiki_text(std::string_view s) {
  return s.find_first_of("|#") != std::string_view::npos ||
         s.find("[[") != std::string_view::npos || s.find("]]") != std::string_view::npos;
}

// Link texts nest ("[a [b](x)](y)"); a link inside another's text is
// rewritten down to this depth, and deeper ones are left as they stand, so
// crafted nesting costs neither the stack nor time beyond this factor.
constexpr int kMaxLinkNesting = 16;

class Rewriter {
 public:
  Rewriter(RewriteContext& context, std::string& out)
      : context_(context), plan_(context.plan), out_(out) {}

  // Scans `line` left to right, copying it to the output and replacing only
  // link targets.
  void rewrite_line(std::string_view line) {
    InlineLinkParser parser(line);
    Line at{line, parser};
    rewrite_range(at, 0, line.size(), 0);
  }

 private:
  // The line being rewritten and its parser of inline links.
  struct Line {
    std::string_view text;
    InlineLinkParser& parser;
  };

  // Rewrites the bytes [begin, end) of the line, which lie `depth` link
  // texts deep; nothing scanned here reaches past `end`.
  void rewrite_range(const Line& line, size_t begin, size_t end, int depth) {
    const std::string_view text = line.text;
    size_t i = begin;
    while (i < end) {
      const size_t mark = text.substr(0, end).find_first_of("\\`[!", i);
      if (mark == std::string_view::npos) {
        out_.append(text.substr(i, end - i));
        return;
      }
      out_.append(text.substr(i, mark - i));
      i = mark;
      switch (text[i]) {
        case '\\':  // an escaped character never starts anything
          out_.append(text.substr(i, std::min<size_t>(2, end - i)));
          i = std::min(i + 2, end);
          break;
        case '`':
          i = copy_code_span(text, i, end);
          break;
        case '!':
          i = rewrite_image(line, i, end);
          break;
        case '[':
          i = rewrite_bracket(line, i, end, depth);
          break;
      }
    }
  }

  size_t copy_code_span(std::string_view text, size_t i, size_t end) {
    size_t n = 0;
    while (i + n < end && text[i + n] == '`') ++n;
    const size_t close = find_backtick_run(text.substr(0, end), i + n, n);
    const size_t stop = close == std::string_view::npos ? i + n : close + n;
    out_.append(text.substr(i, stop - i));
    return stop;
  }

  // At "!": an image link when an inline link parses at the "[" after it.
  size_t rewrite_image(const Line& line, size_t i, size_t end) {
    const std::string_view text = line.text;
    if (i + 1 >= end || text[i + 1] != '[') {
      out_ += '!';
      return i + 1;
    }
    const auto span = line.parser.parse(i + 1, end);
    if (!span) {
      out_ += '!';
      return i + 1;
    }
    // The alt text is copied as it is, never scanned for links.
    out_.append(text.substr(i, span->destination_begin - i));
    const std::string_view d =
        text.substr(span->destination_begin, span->destination_end - span->destination_begin);
    if (auto replaced = decide_image(d)) {
      out_ += *replaced;
    } else {
      out_ += d;
    }
    out_.append(text.substr(span->destination_end, span->end - span->destination_end));
    return span->end;
  }

  // At "[": a wiki link, else an inline link, else a plain character.
  size_t rewrite_bracket(const Line& line, size_t i, size_t end, int depth) {
    const std::string_view text = line.text;
    if (i + 1 < end && text[i + 1] == '[') {
      const size_t close = line.parser.find_wiki_close(i + 2, end);
      if (close != std::string_view::npos) {
        rewrite_wiki(text.substr(i + 2, close - i - 2));
        return close + 2;
      }
    }
    const auto span = line.parser.parse(i, end);
    if (!span) {
      out_ += '[';
      return i + 1;
    }
    out_ += '[';
    if (depth + 1 < kMaxLinkNesting) {
      rewrite_range(line, span->text_begin, span->text_end, depth + 1);
    } else {
      out_.append(text.substr(span->text_begin, span->text_end - span->text_begin));
    }
    out_.append(text.substr(span->text_end, span->destination_begin - span->text_end));
    const std::string_view d =
        text.substr(span->destination_begin, span->destination_end - span->destination_begin);
    if (auto replaced = decide_inline(d)) {
      out_ += *replaced;
    } else {
      out_ += d;
    }
    out_.append(text.substr(span->destination_end, span->end - span->destination_end));
    return span->end;
  }

  void rewrite_wiki(std::string_view inner) {
    const WikiLinkParts parts = split_wikilink(inner);
    const size_t hash = parts.target.find('#');
    std::optional<std::string> replaced;
    std::string_view fragment;
    if (hash != std::string_view::npos) {
      fragment = parts.target.substr(hash);
      std::string handed(parts.target.substr(0, hash));
      handed += parts.rest;
      replaced = decide_wiki(handed);
    } else {
      replaced = decide_wiki(inner);
    }
    out_ += "[[";
    if (!replaced) {
      out_ += inner;
    } else if (hash != std::string_view::npos) {
      const WikiLinkParts now = split_wikilink(*replaced);
      out_ += now.target;
      out_ += fragment;
      out_ += now.rest;
    } else {
      out_ += *replaced;
    }
    out_ += "]]";
  }

  // Whether `spelling`, written in the note where it now lies, leads to
  // `new_target`; a spelling with a "/" must lead there as a path, not
  // through the file-name fallback.
  bool leads_to(std::string_view spelling, std::string_view new_target) const {
    const auto found = plan_.new_resolver().resolve_via(spelling, context_.current_path);
    if (!found || !same_note(found->path, new_target)) return false;
    return spelling.find('/') == std::string_view::npos || found->found_by != FoundBy::kFileName;
  }

  // The spellings to try for a link whose `target` found its note in the
  // way `found_by` and that must now lead to `new_target`, closest to the
  // author's form first.
  std::vector<std::string> candidates(std::string_view target, FoundBy found_by,
                                      std::string_view new_target) const {
    const std::string stem(strip_md_extension(new_target));
    const std::string rooted = "/" + stem;
    if (target.starts_with('/')) return {rooted, stem, rooted};
    if (target.starts_with("./") || target.starts_with("../") || found_by == FoundBy::kRelative) {
      std::string rel = relative_path(parent_of(context_.current_path), stem);
      std::string dotted = rel.starts_with("../") ? rel : "./" + rel;
      // An author who wrote "./" keeps it while the link stays in its folder.
      if (target.starts_with("./")) return {std::move(dotted), std::move(rel), stem, rooted};
      return {std::move(rel), std::move(dotted), stem, rooted};
    }
    if (target.find('/') == std::string_view::npos) {
      return {std::string(pathtext::last_component(stem)), stem, rooted};
    }
    return {stem, rooted};
  }

  // The first candidate, spelled with ".md" when the author's target had
  // it, that leads to `new_target` and that `acceptable` admits.
  template <class Acceptable>
  std::optional<std::string> retarget(std::string_view target, FoundBy found_by,
                                      std::string_view new_target, Acceptable acceptable) const {
    const bool with_md = has_md_extension(target);
    for (std::string& spelling : candidates(target, found_by, new_target)) {
      if (with_md) spelling += ".md";
      if (acceptable(spelling) && leads_to(spelling, new_target)) return std::move(spelling);
    }
    return std::nullopt;
  }

  // The new target of a link that pointed at a note: the note's new path.
  // None when the target pointed at no note, or still leads to it.
  struct Retargeting {
    FoundBy found_by;
    std::string_view new_target;
  };
  std::optional<Retargeting> needs_retargeting(std::string_view target) const {
    const auto old = plan_.old_resolver().resolve_via(target, context_.old_path);
    if (!old) return std::nullopt;
    const std::string_view new_target = plan_.new_path_of(old->path);
    if (leads_to(target, new_target)) return std::nullopt;
    // A path that already reached a note that did not move only through its
    // file name, and still does: this change did not break it, so it is not
    // this change's to rewrite (a rename would otherwise touch unrelated
    // notes all over the vault).
    if (new_target == old->path && old->found_by == FoundBy::kFileName) {
      const auto now = plan_.new_resolver().resolve_via(target, context_.current_path);
      if (now && now->found_by == FoundBy::kFileName && same_note(now->path, new_target)) {
        return std::nullopt;
      }
    }
    return Retargeting{old->found_by, new_target};
  }

  // `t`: a wiki link's inner text without the target's fragment.
  std::optional<std::string> decide_wiki(std::string_view t) {
    const WikiLinkParts parts = split_wikilink(t);
    const std::string_view target = frontmatter::trim(parts.target);
    const auto retargeting = needs_retargeting(target);
    if (!retargeting) return std::nullopt;
    auto spelling = retarget(target, retargeting->found_by, retargeting->new_target,
                             [](std::string_view s) { return !has_forbidden_wiki_text(s); });
    if (!spelling) {
      context_.failed = true;
      return std::nullopt;
    }
    *spelling += parts.rest;
    return spelling;
  }

  // A destination without its angle brackets and fragment.
  struct Destination {
    bool angle = false;
    std::string_view path;      // as written, not decoded
    std::string_view fragment;  // from the first "#", or empty
  };
  static Destination split_destination(std::string_view d) {
    Destination out;
    if (d.size() >= 2 && d.front() == '<' && d.back() == '>') {
      out.angle = true;
      d = d.substr(1, d.size() - 2);
    }
    const size_t hash = d.find('#');
    if (hash != std::string_view::npos) {
      out.fragment = d.substr(hash);
      d = d.substr(0, hash);
    }
    out.path = d;
    return out;
  }

  static std::string spell_destination(const Destination& d, std::string_view spelling) {
    std::string encoded = encode_md_path(spelling, d.angle, d.path);
    encoded += d.fragment;
    return d.angle ? "<" + encoded + ">" : encoded;
  }

  // `d`: an inline link's destination, angle brackets included.
  std::optional<std::string> decide_inline(std::string_view d) {
    const Destination dest = split_destination(d);
    if (frontmatter::trim(dest.path).empty() || is_external_link(dest.path)) return std::nullopt;
    const std::string target = percent_decode(dest.path);
    const auto retargeting = needs_retargeting(target);
    if (!retargeting) return std::nullopt;
    auto spelling = retarget(target, retargeting->found_by, retargeting->new_target,
                             [](std::string_view) { return true; });
    if (!spelling) {
      context_.failed = true;
      return std::nullopt;
    }
    return spell_destination(dest, *spelling);
  }

  // `d`: an image link's destination. Re-pointed as a file path, never
  // through the resolvers, and only when the plan knows the vault root.
  std::optional<std::string> decide_image(std::string_view d) const {
    const auto& root = plan_.file_root();
    if (!root) return std::nullopt;
    const Destination dest = split_destination(d);
    const std::string decoded = percent_decode(dest.path);
    const std::string_view target = frontmatter::trim(decoded);
    if (target.empty() || target.front() == '/' || is_external_link(target)) return std::nullopt;

    const auto resolved = resolve_relative(parent_of(context_.old_path), target);
    if (!resolved || resolved->empty()) return std::nullopt;
    const std::string& file_old = *resolved;

    const std::string file_new = plan_.new_file_path(file_old);
    if (context_.old_path == context_.current_path && file_new == file_old) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*root / file_new, ec)) return std::nullopt;
    const std::string rel = relative_path(parent_of(context_.current_path), file_new);
    if (rel == target) return std::nullopt;
    return spell_destination(dest, rel);
  }

  RewriteContext& context_;
  const Relocation& plan_;
  std::string& out_;  // the rewritten text so far
};

}  // namespace

RewriteContext RewriteContext::for_note(const Relocation& plan, std::string_view current_path) {
  return RewriteContext{plan, std::string(plan.old_path_of(current_path)),
                        std::string(current_path), false};
}

std::string rewrite_links_in_content(std::string_view text, RewriteContext& context) {
  std::string out;
  out.reserve(text.size() + 64);
  Rewriter rewriter(context, out);
  char fence = 0;  // the open fenced block's character, or 0 outside one
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line =
        text.substr(0, newline == std::string_view::npos ? text.size() : newline + 1);
    text.remove_prefix(line.size());
    const char fence_here = fence_of(line);
    if (fence != 0) {
      if (fence_here == fence) fence = 0;
      out += line;
    } else if (fence_here != 0) {
      fence = fence_here;
      out += line;
    } else if (line.find('[') == std::string_view::npos) {
      out += line;  // no link can start in it
    } else {
      rewriter.rewrite_line(line);
    }
  }
  return out;
}

std::string relative_path(std::string_view from_folder, std::string_view to_path) {
  const std::vector<std::string_view> from = pathtext::non_empty_parts(from_folder);
  const std::vector<std::string_view> to = pathtext::split_at_slash(to_path);
  const size_t limit = std::min(from.size(), to.size() - 1);
  size_t common = 0;
  while (common < limit &&
         (from[common] == to[common] || link_key(from[common]) == link_key(to[common]))) {
    ++common;
  }
  std::vector<std::string_view> parts(from.size() - common, "..");
  parts.insert(parts.end(), to.begin() + static_cast<std::ptrdiff_t>(common), to.end());
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out;
}

std::string encode_md_path(std::string_view path, bool in_angle_brackets,
                           std::string_view authored) {
  const bool author_encoded = authored.find('%') != std::string_view::npos;
  const bool author_spaced = authored.find(' ') != std::string_view::npos;
  bool author_encoded_non_ascii = false;
  for (size_t i = 0; i + 2 < authored.size(); ++i) {
    if (authored[i] != '%') continue;
    const char hi = authored[i + 1];
    const bool high_byte =
        (hi >= '8' && hi <= '9') || (hi >= 'a' && hi <= 'f') || (hi >= 'A' && hi <= 'F');
    if (high_byte && std::isxdigit(static_cast<unsigned char>(authored[i + 2]))) {
      author_encoded_non_ascii = true;
      break;
    }
  }

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + 8);
  for (const char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    bool encode;
    if (ch == '#' || ch == '%' || ch == '<' || ch == '>' || ch == '\\') {
      encode = true;
    } else if (ch == '(' || ch == ')') {
      encode = !in_angle_brackets;
    } else if (ch == ' ' || ch == '\t') {
      encode = author_encoded || (!in_angle_brackets && !author_spaced);
    } else if (b < 0x20 || b == 0x7F) {
      encode = true;
    } else if (b >= 0x80) {
      encode = author_encoded_non_ascii;
    } else {
      encode = false;
    }
    if (encode) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace velmo::vault
