// Laying a document out and printing it to a PDF file, on the main thread,
// with the document's own script splitting long tables between pages.
//
// A document with long tables carries a pagination object, __velmoTables.
// Asked to mark, it puts an invisible mark "⟦key⟧" at the header row of
// each table it may split (key "T.h") and at the start and end of its body
// rows ("T.R", "T.R.e"), and answers how many tables it marked. Each
// measuring pass then prints the document, reads back on which page each
// mark first shows, and hands that map to the script, which moves rows to
// fresh pages (repeating the header) and answers whether it changed
// anything. When it is done, the marks come off and the final print goes
// to the output.
//
// Every wait turns the main loop in short steps and gives up after its own
// limit, counted in whole seconds: a script that never answers ends the
// splitting, it never fails the export.
#ifndef VELMO_SHELL_PDF_EXPORT_RENDER_H_
#define VELMO_SHELL_PDF_EXPORT_RENDER_H_

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pdf_printing.h"

namespace velmo::shell::pdf_export {

// The scripts run in the document.
inline constexpr std::string_view kMarkScript = "window.__velmoTables ? __velmoTables.mark() : 0";
inline constexpr std::string_view kUnmarkScript = "__velmoTables.unmark(), 0";

// Measuring passes at most, per export.
inline constexpr int kMaxSplitPasses = 60;

// The limits of the waits: each gives up once more whole seconds than its
// limit have passed.
inline constexpr std::chrono::seconds kLoadLimit{20};
inline constexpr std::chrono::seconds kScriptLimit{9};
inline constexpr std::chrono::seconds kPrintLimit{120};
inline constexpr std::chrono::seconds kPrintedFileLimit{30};
// The loop's steps while waiting: for scripts, and for everything else.
inline constexpr std::chrono::milliseconds kScriptStep{10};
inline constexpr std::chrono::milliseconds kStep{50};
// Steps turned after the load, for the document's first layout to settle.
inline constexpr int kSettleSteps = 6;

// Mark key -> the first page (from 1) whose text holds the mark.
using PagesMap = std::map<std::string, int>;

// Whether `key` has one of the mark shapes "T.h", "T.R" or "T.R.e" (T and
// R one or more ASCII digits).
bool is_mark_key(std::string_view key);

// The marks on the pages `page_texts` (page 1 first), each at the first
// page that holds it. Whitespace that text extraction puts inside a mark
// is ignored; text between brackets that is no key is skipped.
PagesMap marks_by_page(const std::vector<std::string>& page_texts);

// `pages` as the JSON object the split script takes: keys in byte order,
// `{"0.1":2,"0.h":1}`.
std::string pages_json(const PagesMap& pages);

// "__velmoTables.split(<pages_json>)".
std::string split_script(const PagesMap& pages);

// Runs `script` in `layout` and waits for its answer: none when it is no
// number or does not come within kScriptLimit. Main thread.
platform::ScriptAnswer eval_js(platform::PdfPrinter& printer, platform::PdfLayout& layout,
                               std::string_view script);

// What a render did, for those who measure it.
struct RenderReport {
  int measuring_passes = 0;
};

// Lays `html` out and prints it to `output` (replacing any file there),
// through measuring passes when the document marks tables; the measuring
// file lies beside `output` and is gone at the end. Fails with "not on the
// main thread", "the note took too long to lay out", "printing took too
// long", "no PDF was written", or the printer's own text.
std::expected<RenderReport, std::string> render(platform::PdfPrinter& printer,
                                                std::string_view html,
                                                const std::filesystem::path& output);

}  // namespace velmo::shell::pdf_export

#endif  // VELMO_SHELL_PDF_EXPORT_RENDER_H_
