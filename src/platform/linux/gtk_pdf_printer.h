// GtkPdfPrinter: PDF printing on WebKitGTK. Each document is laid out in a
// web view inside an offscreen window (never on screen) the size of the
// printable area of the user's default paper (the locale's, LC_PAPER), and
// printed through GTK's "Print to File" printer with margins of
// kPdfMarginPoints. The view refuses every navigation after loading its
// document and every new window. Printed pages are read back with poppler.
#ifndef VELMO_PLATFORM_LINUX_GTK_PDF_PRINTER_H_
#define VELMO_PLATFORM_LINUX_GTK_PDF_PRINTER_H_

#include "platform/pdf_printing.h"

namespace velmo::platform {

class GtkPdfPrinter final : public PdfPrinter {
 public:
  // Touches nothing of GTK until first used.
  GtkPdfPrinter() = default;

  bool on_main_thread() const override;
  std::chrono::steady_clock::time_point now() const override;
  // Turns the default main context once, waiting at most `step` for work.
  void turn(std::chrono::milliseconds step) override;
  std::expected<std::unique_ptr<PdfLayout>, std::string> lay_out(std::string_view html) override;
  std::vector<std::string> page_texts(const std::string& path) const override;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_LINUX_GTK_PDF_PRINTER_H_
