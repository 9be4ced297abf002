/*
 * Simulates printing by counting turns of a loop. turn() moves the clock, runs the test's hook and
 * then advances the live layouts, which deliver script answers, count down loading and finish
 * prints. Layouts add and remove themselves in the printer's list and write their scripts and
 * prints into its logs. Nothing here locks, so calls must stay on one thread.
 */
#include "platform/fake/fake_pdf_printer.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velmo::platform::fake {
namespace {

constexpr std::string_view kHeader = "%PDF-fake\n";
constexpr std::string_view kTrailer = "\n%%EOF\n";

}  // namespace

class FakePdfPrinter::Layout final : public PdfLayout {
 public:
  // Only load_turns is copied here; the answers, print length and pages are read from the
  // printer's document when they are needed, so a later change to it reaches open layouts too.
  explicit Layout(FakePdfPrinter& printer)
      : printer_(printer), load_turns_(printer.document_.load_turns) {
    printer_.layouts_.push_back(this);
  }
  ~Layout() override { std::erase(printer_.layouts_, this); }

  bool is_loading() const override { return load_turns_ != 0; }

  void evaluate(std::string_view script, std::function<void(ScriptAnswer)> done) override {
    printer_.scripts_.emplace_back(script);
    std::optional<ScriptAnswer> answer =
        printer_.document_.answer ? printer_.document_.answer(script) : ScriptAnswer();
    // An empty answer queues nothing, so done is never called.
    if (answer) pending_.push_back([done = std::move(done), value = *answer] { done(value); });
  }

  std::expected<void, std::string> start_print(const std::string& path) override {
    const int number = static_cast<int>(printer_.prints_.size());
    printer_.prints_.push_back(path);
    print_path_ = path;
    print_number_ = number;
    print_turns_ = printer_.document_.print_turns;
    printing_ = true;
    return {};
  }

  bool printing() const override { return printing_; }

  // One turn of the loop: answers due since the last turn arrive, the
  // load and the print move on.
  void advance() {
    // Emptied before the calls, so a script evaluated inside a callback waits for the next turn.
    auto due = std::move(pending_);
    pending_.clear();
    for (auto& deliver : due) deliver();
    if (load_turns_ > 0) --load_turns_;
    if (!printing_ || print_turns_ < 0) return;
    // With 2 turns, the first leaves 1 and returns and the second writes the file; 0 ends on the
    // next advance just as 1 does.
    if (print_turns_ > 0 && --print_turns_ > 0) return;
    printing_ = false;
    write_file();
  }

 private:
  void write_file() const {
    std::vector<std::string> pages = printer_.document_.pages
                                         ? printer_.document_.pages(print_number_)
                                         : std::vector<std::string>{""};
    std::ofstream out(print_path_, std::ios::binary | std::ios::trunc);
    out << kHeader;
    // An empty list writes the same bytes as one empty text, so page_texts() reads both as one
    // empty page.
    for (std::size_t i = 0; i < pages.size(); ++i) out << (i ? "\f" : "") << pages[i];
    if (printer_.document_.complete_files) out << kTrailer;
  }

  FakePdfPrinter& printer_;
  int load_turns_;
  std::vector<std::function<void()>> pending_;  // answers due on the next turn
  bool printing_ = false;
  int print_turns_ = 0;
  int print_number_ = 0;
  std::string print_path_;
};

// now_ copies start_, so start_ must stay declared before it.
FakePdfPrinter::FakePdfPrinter(FakeDocument document)
    : document_(std::move(document)),
      main_thread_(std::this_thread::get_id()),
      start_(std::chrono::steady_clock::now()),
      now_(start_) {}

FakePdfPrinter::~FakePdfPrinter() = default;

bool FakePdfPrinter::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void FakePdfPrinter::turn(std::chrono::milliseconds step) {
  now_ += step;
  if (on_turn_) on_turn_();
  // A copy: an answer's callback may destroy its own layout.
  const std::vector<Layout*> live = layouts_;
  for (Layout* layout : live) {
    // The copy can hold a layout that an earlier one's callback destroyed in this turn; looking it
    // up in layouts_ compares the pointer without following it.
    if (std::ranges::find(layouts_, layout) != layouts_.end()) layout->advance();
  }
}

std::expected<std::unique_ptr<PdfLayout>, std::string> FakePdfPrinter::lay_out(
    std::string_view html) {
  documents_.emplace_back(html);
  return std::make_unique<Layout>(*this);
}

std::vector<std::string> FakePdfPrinter::page_texts(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty and fails here as well.
  if (!bytes.starts_with(kHeader)) return {};
  bytes.erase(0, kHeader.size());
  if (bytes.ends_with(kTrailer)) bytes.resize(bytes.size() - kTrailer.size());
  std::vector<std::string> pages;
  std::size_t start = 0;
  for (std::size_t feed; (feed = bytes.find('\f', start)) != std::string::npos; start = feed + 1) {
    pages.push_back(bytes.substr(start, feed - start));
  }
  // The last page has no form feed after it: "a\fb" gives "a" in the loop and "b" here.
  pages.push_back(bytes.substr(start));
  return pages;
}

std::chrono::milliseconds FakePdfPrinter::elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
}

}  // namespace velmo::platform::fake
