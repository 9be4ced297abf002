// PDF export: the two commands and the state they share.
//
//   export_pdf {html, path}   (asynchronous) prints the document `html`
//       to the PDF file `path`: the path is checked, the folder's stale
//       temporaries cleared, the document rendered on the main thread into
//       a hidden temporary beside the target (pdf_export_render.h), and the
//       finished file renamed onto the target. A failed export leaves the
//       target as it was. Answers null.
//   reveal_last_export {}     (synchronous) shows the last exported file in
//       the file manager. Answers null.
//
// Failures are MESSAGE errors "Couldn't export the PDF: <why>"; revealing
// before any export is "Nothing has been exported yet.", and a reveal the
// desktop cannot carry out is an IO_ERROR.
#ifndef VELMO_SHELL_PDF_EXPORT_H_
#define VELMO_SHELL_PDF_EXPORT_H_

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "platform/desktop.h"
#include "platform/page_services.h"
#include "platform/pdf_printing.h"
#include "runtime/command.h"

namespace velmo::shell::pdf_export {

// The text of a render whose outcome never came back (the loop ended first).
inline constexpr std::string_view kClosedChannel = "receiving on a closed channel";

// MESSAGE "Couldn't export the PDF: <why>".
AppError err(std::string_view why);

// The exporter, a managed state of the app.
class PdfExport {
 public:
  // `desktop` runs the renders on its main thread through `printer`;
  // `opener` reveals files. Either may be null: exports, or reveals, then
  // fail. All must outlive this object.
  PdfExport(platform::Desktop& desktop, platform::PdfPrinter* printer, platform::Opener* opener);

  // Exports `html` to the checked `target`, waiting (on the calling thread,
  // never the main one) for the render. One export runs at a time: a second
  // waits here for the first, so renders never nest in each other's turns
  // of the loop and never share a temporary. Answers why it failed.
  std::expected<void, std::string> export_to(std::string html, const std::filesystem::path& target);

  // The target of the last export that succeeded.
  std::optional<std::filesystem::path> last_export() const;
  // Shows `path` in the file manager; IO_ERROR when that cannot be done.
  std::expected<void, AppError> reveal(const std::filesystem::path& path) const;

  // The event loop has ended: renders posted to it never run, and exports
  // waiting for one give up with kClosedChannel.
  void close() { closed_ = true; }

 private:
  platform::Desktop& desktop_;
  platform::PdfPrinter* printer_;  // none: exports fail
  platform::Opener* opener_;       // none: reveals fail
  std::mutex export_mu_;           // held by the one export under way
  mutable std::mutex last_mu_;     // guards last_
  std::optional<std::filesystem::path> last_;
  std::atomic<bool> closed_{false};
};

runtime::CommandOutcome export_pdf(runtime::CommandCall& call);
runtime::CommandOutcome reveal_last_export(runtime::CommandCall& call);

}  // namespace velmo::shell::pdf_export

#endif  // VELMO_SHELL_PDF_EXPORT_H_
