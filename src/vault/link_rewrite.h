// Rewriting the links of one note's text after a relocation, so that they
// go on pointing at the same notes and files. Only link targets that need it
// change, each in the spelling closest to the author's (bare name, path,
// relative path, ".md" or not, angle brackets, percent-encoding); every other
// byte of the text stays as it was.
#ifndef VELMO_VAULT_LINK_REWRITE_H_
#define VELMO_VAULT_LINK_REWRITE_H_

#include <string>
#include <string_view>

#include "vault/relocate.h"

namespace velmo::vault {

// The rewriting of one note under one plan.
struct RewriteContext {
  // The context for the note now at `current_path`: its old path is the
  // plan's new-to-old entry for it when the note itself moved, else the same.
  static RewriteContext for_note(const Relocation& plan, std::string_view current_path);

  const Relocation& plan;    // outlives the context
  std::string old_path;      // where the note was before the change
  std::string current_path;  // where the note is now
  // Raised when a link to a moved note could not be re-pointed: no spelling
  // leads from the note back to it. Such a link is left as it was.
  bool failed = false;
};

// `text` with its links brought up to date; `text` itself, byte for byte,
// when no link needs it. Line ends, a missing final newline and "\r" are
// kept. Lines of fenced blocks (three or more backticks or tildes after
// leading white space, closed only by the same character) and code spans are
// copied untouched; nothing else (indented code, HTML) is told apart. Wiki
// and inline links resolve through the plan's resolvers; image links
// ("![..](..)") are re-pointed as files only when the plan has a file root.
// Never fails: a link that cannot be re-pointed stays and raises `failed`.
std::string rewrite_links_in_content(std::string_view text, RewriteContext& context);

// The spelling of `to_path` from the folder `from_folder`: one ".." for each
// component of the folder past their common leading components (compared by
// link key, never counting the last component of `to_path`), then the rest
// of `to_path`. From "" it is `to_path`; from "x/y" to "z" it is "../../z".
std::string relative_path(std::string_view from_folder, std::string_view to_path);

// `path` written as a link destination in the manner of `authored`, the
// destination as its author wrote it: "#", "%", "<", ">", "\" and control
// bytes always percent-encoded (upper-case hex); "(" and ")" unless in angle
// brackets; blanks encoded when the author encoded something, raw in angle
// brackets or when the author wrote raw spaces, else encoded; non-ASCII
// characters encoded only when the author encoded a non-ASCII byte.
std::string encode_md_path(std::string_view path, bool in_angle_brackets,
                           std::string_view authored);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_LINK_REWRITE_H_
