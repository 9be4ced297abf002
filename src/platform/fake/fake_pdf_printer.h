// FakePdfPrinter: PDF printing without a web engine. A document behaves as
// the test's FakeDocument says: how long it loads, what each script
// answers, what each print puts on its pages and how long it runs. The
// clock stands still until the loop is turned, and each turn moves it on
// by the step asked for, so waits of many seconds take no time.
//
// A print writes a small stand-in file: "%PDF-fake\n", the pages' texts
// separated by form feeds, then "\n%%EOF\n" (left out when the document
// says so); page_texts() reads such files back and answers no pages for
// anything else.
//
// Its main thread is the thread that made it. The printer must outlive its
// layouts.
#ifndef VELMO_PLATFORM_FAKE_FAKE_PDF_PRINTER_H_
#define VELMO_PLATFORM_FAKE_FAKE_PDF_PRINTER_H_

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pdf_printing.h"

namespace velmo::platform::fake {

struct FakeDocument {
  // Turns of the loop until the document has loaded; negative: never.
  int load_turns = 1;
  // What `script` answers, delivered on the next turn; none: the script
  // never settles. Unset: every script answers no number.
  std::function<std::optional<ScriptAnswer>(std::string_view script)> answer;
  // The page texts of the print numbered `print` (from 0, counting every
  // print of every layout). Unset: one empty page.
  std::function<std::vector<std::string>(int print)> pages;
  // Turns a print runs before it ends and writes its file; negative: never.
  int print_turns = 1;
  // Whether printed files end with the end-of-file marker.
  bool complete_files = true;
};

class FakePdfPrinter final : public PdfPrinter {
 public:
  explicit FakePdfPrinter(FakeDocument document);
  ~FakePdfPrinter() override;

  bool on_main_thread() const override;
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void turn(std::chrono::milliseconds step) override;
  std::expected<std::unique_ptr<PdfLayout>, std::string> lay_out(std::string_view html) override;
  std::vector<std::string> page_texts(const std::string& path) const override;

  // --- for tests ---

  // How documents laid out from now on behave; a test may change it
  // between renders.
  FakeDocument& document() { return document_; }

  // Every script evaluated, in order.
  const std::vector<std::string>& scripts() const { return scripts_; }
  // The path of every print started, in order.
  const std::vector<std::string>& prints() const { return prints_; }
  // Every document laid out, in order.
  const std::vector<std::string>& documents() const { return documents_; }
  // Layouts made and not yet destroyed.
  int open_layouts() const { return static_cast<int>(layouts_.size()); }
  // Time the clock has moved on since the printer was made.
  std::chrono::milliseconds elapsed() const;
  // Called at every turn (from turn(), on the main thread), before the
  // documents move on; a test may do its own work there.
  void on_turn(std::function<void()> hook) { on_turn_ = std::move(hook); }

 private:
  class Layout;
  friend class Layout;

  FakeDocument document_;
  std::thread::id main_thread_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point now_;
  std::vector<Layout*> layouts_;  // live ones, each unregisters itself
  std::vector<std::string> scripts_;
  std::vector<std::string> prints_;
  std::vector<std::string> documents_;
  std::function<void()> on_turn_;
};

}  // namespace velmo::platform::fake

#endif  // VELMO_PLATFORM_FAKE_FAKE_PDF_PRINTER_H_
