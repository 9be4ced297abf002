/*
 * Drives one render from HTML to a printed file by turning the printer's main loop until each step
 * is done. render waits for the layout to load and settle, runs the mark script, and goes through
 * split_tables only if tables were marked; the print to the output comes last. In each measuring
 * pass, print_into writes the measuring file, marks_by_page turns its page texts into a map, and
 * eval_js hands that map to the document's split function. The marks live in the document between
 * passes, so they have to be removed before the final print.
 */
#include "shell/pdf_export_render.h"

#include <unistd.h>

#include <memory>
#include <optional>

#include "shell/pdf_export_files.h"

namespace velmo::shell::pdf_export {
namespace {

namespace fs = std::filesystem;
using platform::PdfLayout;
using platform::PdfPrinter;
using platform::ScriptAnswer;

constexpr std::string_view kOpenMark = "\u27E6";   // ⟦
constexpr std::string_view kCloseMark = "\u27E7";  // ⟧

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The leading run of digits of `text`, taken off it; false when there is none.
bool take_number(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  // The digits are skipped, not converted, so a run of any length can't overflow.
  text.remove_prefix(n);
  return n > 0;
}

bool take(std::string_view& text, std::string_view part) {
  if (!text.starts_with(part)) return false;
  text.remove_prefix(part.size());
  return true;
}

// Whole seconds since `start`, as every wait counts them.
std::int64_t whole_seconds_since(const PdfPrinter& printer,
                                 std::chrono::steady_clock::time_point start) {
  // The cast drops the fraction: at 9.9 seconds this is 9, so a limit of 9 is passed only at 10
  // full seconds.
  return std::chrono::duration_cast<std::chrono::seconds>(printer.now() - start).count();
}

bool past(const PdfPrinter& printer, std::chrono::steady_clock::time_point start,
          std::chrono::seconds limit) {
  return whole_seconds_since(printer, start) > limit.count();
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// Prints `layout` into `path` and waits until the file there is complete.
std::expected<void, std::string> print_into(PdfPrinter& printer, PdfLayout& layout,
                                            const fs::path& path) {
  // A file left by the previous pass already has an end marker and would be taken for this print's
  // result.
  remove_quietly(path);
  if (auto started = layout.start_print(path); !started) return started;
  const auto started_at = printer.now();
  while (layout.printing()) {
    if (past(printer, started_at, kPrintLimit)) return std::unexpected("printing took too long");
    printer.turn(kStep);
  }
  // The file gets a limit of its own, counted from the end of the print job, because the job may
  // end before the file is complete.
  const auto ended_at = printer.now();
  while (!has_end_marker(path)) {
    if (past(printer, ended_at, kPrintedFileLimit)) return std::unexpected("no PDF was written");
    printer.turn(kStep);
  }
  return {};
}

// The measuring passes. A print that fails ends the render with its text.
std::expected<int, std::string> split_tables(PdfPrinter& printer, PdfLayout& layout,
                                             const fs::path& measure) {
  int passes = 0;
  while (passes < kMaxSplitPasses) {
    if (auto printed = print_into(printer, layout, measure); !printed) {
      remove_quietly(measure);
      return std::unexpected(printed.error());
    }
    // Counts finished prints, including the last one that only confirms nothing moves: answers of
    // 1, 1 and 0 make three passes.
    ++passes;
    const ScriptAnswer changed =
        eval_js(printer, layout, split_script(marks_by_page(printer.page_texts(measure))));
    // No answer and "nothing changed" both end the splitting, and the document is printed as it
    // stands by then.
    if (!changed || *changed == 0) break;
  }
  remove_quietly(measure);
  // Without this the marks would end up in the text of the final PDF. The answer isn't needed.
  eval_js(printer, layout, kUnmarkScript);
  return passes;
}

}  // namespace

bool is_mark_key(std::string_view key) {
  // "3.12.e" is eaten from the left: "3", ".", "12", leaving ".e". "3.h2" fails because "2" is
  // left after the "h".
  if (!take_number(key) || !take(key, ".")) return false;
  if (take(key, "h")) return key.empty();
  if (!take_number(key)) return false;
  return key.empty() || key == ".e";
}

PagesMap marks_by_page(const std::vector<std::string>& page_texts) {
  PagesMap pages;
  for (std::size_t index = 0; index < page_texts.size(); ++index) {
    const std::string_view text = page_texts[index];
    std::size_t from = 0;
    while (true) {
      const std::size_t open = text.find(kOpenMark, from);
      if (open == std::string_view::npos) break;
      const std::size_t close = text.find(kCloseMark, open + kOpenMark.size());
      if (close == std::string_view::npos) break;
      // A mark cut short by another one: the nearer opening counts.
      const std::size_t start = text.rfind(kOpenMark, close) + kOpenMark.size();
      std::string key;
      for (char c : text.substr(start, close - start)) {
        if (!is_space(c)) key += c;
      }
      // try_emplace keeps an entry that exists, and pages are visited in order, so the first page
      // wins.
      if (is_mark_key(key)) pages.try_emplace(std::move(key), static_cast<int>(index) + 1);
      from = close + kCloseMark.size();
    }
  }
  return pages;
}

std::string pages_json(const PagesMap& pages) {
  // Keys hold only digits, "." and letters: nothing to escape.
  std::string json = "{";
  for (const auto& [key, page] : pages) {
    // Only the opening brace is there before the first entry, so that one gets no comma; an empty
    // map gives "{}".
    if (json.size() > 1) json += ',';
    json += '"' + key + "\":" + std::to_string(page);
  }
  return json + "}";
}

std::string split_script(const PagesMap& pages) {
  return "__velmoTables.split(" + pages_json(pages) + ")";
}

ScriptAnswer eval_js(PdfPrinter& printer, PdfLayout& layout, std::string_view script) {
  // Shared with the completion, which may come after this wait gave up.
  auto answer = std::make_shared<std::optional<ScriptAnswer>>();
  layout.evaluate(script, [answer](ScriptAnswer value) {
    // The outer optional tells whether the script has answered, the inner one whether the answer
    // is a number. Only the first answer counts.
    if (!*answer) *answer = value;
  });
  const auto started_at = printer.now();
  while (!*answer) {
    if (past(printer, started_at, kScriptLimit)) return std::nullopt;
    printer.turn(kScriptStep);
  }
  return **answer;
}

std::expected<RenderReport, std::string> render(PdfPrinter& printer, std::string_view html,
                                                const fs::path& output) {
  if (!printer.on_main_thread()) return std::unexpected("not on the main thread");
  auto made = printer.lay_out(html);
  if (!made) return std::unexpected(made.error());
  // Destroyed on every way out: the view and its window close.
  const std::unique_ptr<PdfLayout> layout = std::move(*made);
  const auto loading_since = printer.now();
  while (layout->is_loading()) {
    if (past(printer, loading_since, kLoadLimit)) {
      return std::unexpected("the note took too long to lay out");
    }
    printer.turn(kStep);
  }
  // Six turns of 50 ms each; marking comes after them so that it works on a settled layout.
  for (int i = 0; i < kSettleSteps; ++i) printer.turn(kStep);

  RenderReport report;
  const ScriptAnswer marked = eval_js(printer, *layout, kMarkScript);
  if (marked && *marked > 0) {
    auto passes = split_tables(printer, *layout, measure_sibling(output));
    // A failed measuring print fails the whole render, while a script without an answer only ends
    // the splitting.
    if (!passes) return std::unexpected(passes.error());
    report.measuring_passes = *passes;
  }
  // A failure here may leave a partial file at `output`; finish removes it when it is given the
  // failed outcome.
  if (auto printed = print_into(printer, *layout, output); !printed) {
    return std::unexpected(printed.error());
  }
  return report;
}

}  // namespace velmo::shell::pdf_export
