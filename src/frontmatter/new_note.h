// The text stored for a new note: its content with a `created_at` stamp in
// the frontmatter, added with the least change to the text.
#ifndef VELMO_FRONTMATTER_NEW_NOTE_H_
#define VELMO_FRONTMATTER_NEW_NOTE_H_

#include <string>
#include <string_view>

namespace velmo::frontmatter {

// stamp_created_at with the current local time ("%Y-%m-%d %H:%M:%S").
std::string new_note_content(std::string_view text);

// `text` with the line "created_at: " + `when`:
// - a header with a line starting "created_at:" at its first column keeps
//   the text unchanged;
// - another header gets the line as its last inner line;
// - a text without a header gets "---", the line, "---" and one blank line
//   before it (no blank line when the text is empty), after its byte-order
//   mark if it has one.
// Lines added end in CR LF when the inspected text (the header, or the whole
// text without one) holds a CR LF, else in LF.
std::string stamp_created_at(std::string_view text, std::string_view when);

// The line terminator of an edit decided on `inspected`: "\r\n" when it
// holds the pair CR LF anywhere, else "\n".
std::string_view line_terminator(std::string_view inspected);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_NEW_NOTE_H_
