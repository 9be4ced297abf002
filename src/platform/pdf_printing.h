// PDF printing: an HTML document laid out in a web view that is never shown
// and printed to PDF files, one page after another, with margins of
// kPdfMarginPoints on the user's default paper; and the text of a printed
// file's pages, read back.
//
// Nothing here waits: a caller starts work (a load, a script, a print),
// then turns the main loop in short steps and looks again, with its own
// time limits on now(). linux/ implements it on WebKitGTK, GTK's printing
// and poppler; fake/ lays documents out by a test's script, on a clock that
// moves only when the loop is turned.
//
// Threads: the main thread only (on_main_thread() may be asked anywhere).
#ifndef VELMO_PLATFORM_PDF_PRINTING_H_
#define VELMO_PLATFORM_PDF_PRINTING_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::platform {

// Every page's margin, each way, in points (1/72 inch).
inline constexpr double kPdfMarginPoints = 54;

// What a script left as its value: a whole number, or none (not a number,
// or the script threw).
using ScriptAnswer = std::optional<std::int64_t>;

// One document, laid out at the paper's printable width. Destroying it
// closes its view; answers still under way are then never delivered.
class PdfLayout {
 public:
  virtual ~PdfLayout() = default;

  // Whether the document is still loading.
  virtual bool is_loading() const = 0;
  // Runs `script` in the document; `done` is called once, on the main
  // thread during a later turn of the loop, with its answer. A script that
  // never settles never calls it.
  virtual void evaluate(std::string_view script, std::function<void(ScriptAnswer)> done) = 0;
  // Starts printing the whole document into a PDF file at `path` (an
  // absolute path). Fails when no print can start.
  // REQUIRES: !printing().
  virtual std::expected<void, std::string> start_print(const std::string& path) = 0;
  // Whether the print last started has not ended yet. The file it writes
  // may still be incomplete for a while after it ended.
  virtual bool printing() const = 0;
};

class PdfPrinter {
 public:
  virtual ~PdfPrinter() = default;

  // Whether the caller is on the thread that runs the main loop.
  virtual bool on_main_thread() const = 0;
  // The clock the waits are measured on.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Runs the main loop until something was handled, or `step` has passed.
  virtual void turn(std::chrono::milliseconds step) = 0;

  // Makes the hidden view and starts loading `html` into it, with no base
  // address: the document may reach nothing but what it holds and web
  // images; it never navigates away or opens a window.
  virtual std::expected<std::unique_ptr<PdfLayout>, std::string> lay_out(std::string_view html) = 0;

  // The text of each page of the PDF file at `path`, in page order; no
  // pages for a file that cannot be read as a PDF.
  virtual std::vector<std::string> page_texts(const std::string& path) const = 0;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_PDF_PRINTING_H_
