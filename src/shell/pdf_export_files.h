// The files of one PDF export: the target the person chose, checked before
// anything is written; the hidden temporary file beside it that each print
// goes to, and the measuring file beside that; and the move of a finished
// temporary onto the target.
//
//   Notes.pdf  <-rename-  .Notes.pdf.velmo-export-4242.pdf
//                         ..Notes.pdf.velmo-export-4242.pdf.measure.pdf
//
// Every name that begins with ".", holds ".velmo-export-" and ends in ".pdf"
// is a temporary of some export; one left behind by an export that never
// finished is cleared by the next export into that folder.
#ifndef VELMO_SHELL_PDF_EXPORT_FILES_H_
#define VELMO_SHELL_PDF_EXPORT_FILES_H_

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::shell::pdf_export {

// The target `path` names, or why it is refused: "the path isn't absolute";
// "it can only be written to a .pdf file" (no file name, another
// extension, or a NUL byte); "its folder doesn't exist"; "a folder has
// that name"; "the file there is a link" (a link is never followed). An
// existing file is accepted, to be replaced.
std::expected<std::filesystem::path, std::string> checked_out_path(std::string_view path);

// Removes every temporary of an export (regular files only) in the folder
// of `target`. Failures to list or remove are ignored.
void clear_stale_temps(const std::filesystem::path& target);

// Whether `name` is the name of an export's temporary or measuring file.
bool is_export_temp_name(std::string_view name);

// ".<target's name>.velmo-export-<pid>.pdf" beside `target`, the name read
// as UTF-8 with ill-formed bytes replaced. Of a long name only the start
// is kept, so that the measuring file's name too stays within 255 bytes.
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// ".<temporary's name>.measure.pdf" beside the temporary `temp`.
std::filesystem::path measure_sibling(const std::filesystem::path& temp);

// Whether the file at `path` holds "%%EOF" within its last 64 bytes: the
// mark that a printed PDF is complete.
bool has_end_marker(const std::filesystem::path& path);

// Ends an export whose render ended with `rendered`: a failed render's
// temporary is removed and its text kept; a finished one is flushed to the
// storage device and renamed onto `target`, and a failure there removes
// the temporary and answers the system's text.
std::expected<void, std::string> finish(const std::filesystem::path& temp,
                                        const std::filesystem::path& target,
                                        const std::expected<void, std::string>& rendered);

}  // namespace velmo::shell::pdf_export

#endif  // VELMO_SHELL_PDF_EXPORT_FILES_H_
