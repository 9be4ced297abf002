// PDF export in the real shell: documents laid out and printed by the web
// engine on the test's virtual display, read back with poppler's tools.
// Run with LC_ALL=C.UTF-8, whose paper is A4.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/linux/gtk_pdf_printer.h"
#include "shell/pdf_export_files.h"
#include "shell/pdf_export_render.h"
#include "shell/pdf_export_samples.h"
#include "shell/real_shell_testing.h"
#include "testing/scratch_folder.h"

namespace velmo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using pdf_export::kSampleSplitter;
using pdf_export::note_with_tables;
using platform::PdfLayout;
using platform::PdfPrinter;
using platform::ScriptAnswer;
using velmo::testing::ScratchFolder;

// Built on first use and then shared: main hands it to the app, and RecordingPrinter forwards to
// it.
platform::GtkPdfPrinter& gtk_printer() {
  static platform::GtkPdfPrinter printer;
  return printer;
}

// The real printer, recording where each print went.
class RecordingPrinter final : public PdfPrinter {
 public:
  bool on_main_thread() const override { return gtk_printer().on_main_thread(); }
  std::chrono::steady_clock::time_point now() const override { return gtk_printer().now(); }
  void turn(std::chrono::milliseconds step) override { gtk_printer().turn(step); }
  std::expected<std::unique_ptr<PdfLayout>, std::string> lay_out(std::string_view html) override {
    auto made = gtk_printer().lay_out(html);
    // A failed layout is passed on as it is; only a real one is wrapped.
    if (!made) return made;
    // The wrapper keeps a reference to prints, so a layout must not outlive the RecordingPrinter
    // that made it.
    return std::make_unique<Layout>(std::move(*made), prints);
  }
  std::vector<std::string> page_texts(const std::string& path) const override {
    return gtk_printer().page_texts(path);
  }

  // Paths in the order the prints were started, measuring prints as well as the final one.
  std::vector<std::string> prints;

 private:
  class Layout final : public PdfLayout {
   public:
    Layout(std::unique_ptr<PdfLayout> inner, std::vector<std::string>& prints)
        : inner_(std::move(inner)), prints_(prints) {}
    bool is_loading() const override { return inner_->is_loading(); }
    void evaluate(std::string_view script, std::function<void(ScriptAnswer)> done) override {
      inner_->evaluate(script, std::move(done));
    }
    std::expected<void, std::string> start_print(const std::string& path) override {
      // Noted before the print starts, so an attempt that fails to start is counted too.
      prints_.push_back(path);
      return inner_->start_print(path);
    }
    bool printing() const override { return inner_->printing(); }

   private:
    std::unique_ptr<PdfLayout> inner_;
    std::vector<std::string>& prints_;
  };
};

// The standard output of the shell command `command`.
std::string output_of(const std::string& command) {
  // Stays empty when the command cannot be started. The exit status is not passed on, so callers
  // judge by the text; most add 2>&1 to get the tool's error messages in it as well.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string quoted(const fs::path& path) {
  // The quoted copy belongs to the caller and is freed once it is in a std::string. Quoting keeps
  // spaces and shell characters in a path from splitting the command.
  gchar* quoted = g_shell_quote(path.c_str());
  std::string text = quoted;
  g_free(quoted);
  return text;
}

// The text of page `page` of the PDF at `path`, as pdftotext reads it.
std::string page_text(const fs::path& path, int page) {
  // The same number as first and last page limits the output to that page; the lone "-" sends it
  // to standard output.
  const std::string n = std::to_string(page);
  return output_of("pdftotext -layout -f " + n + " -l " + n + " " + quoted(path) + " - 2>&1");
}

int page_count(const fs::path& path) {
  std::smatch match;
  const std::string info = output_of("pdfinfo " + quoted(path) + " 2>&1");
  // Matches a line such as "Pages:   2" and captures the 2. Without one, as when the file cannot
  // be read, the answer is -1, which fails every page count the tests ask for.
  static const std::regex kPages(R"(Pages:\s+(\d+))");
  return std::regex_search(info, match, kPages) ? std::stoi(match[1]) : -1;
}

// A document whose pagination object is `object` (a script expression).
std::string note_with_object(std::string_view object) {
  return note_with_tables(1, 3,
                          "<script>window.__velmoTables = " + std::string(object) + ";</script>");
}

struct Rendered {
  // The report or the error, as pdf_export::render gave it.
  std::expected<pdf_export::RenderReport, std::string> outcome;
  std::vector<std::string> prints;
  std::chrono::milliseconds took;
};

// Calls the render step directly, without PdfExport or its temporary file, so output is written in
// place. Each call has a fresh RecordingPrinter, and its list is copied into the result before the
// printer goes.
Rendered render(const std::string& html, const fs::path& output) {
  RecordingPrinter printer;
  const auto start = std::chrono::steady_clock::now();
  auto outcome = pdf_export::render(printer, html, output);
  return {std::move(outcome), printer.prints,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                start)};
}

TEST(PdfExportDesktopTest, ANoteWithoutTablesPrintsOnceWithItsText) {
  ScratchFolder dir;
  const fs::path out = dir.path() / "plain.pdf";
  auto rendered =
      render("<!doctype html><html><body><h1>Plain note</h1><p>Just words.</p></body></html>", out);
  ASSERT_TRUE(rendered.outcome.has_value()) << rendered.outcome.error();
  // Exactly one print, straight to the output: a document without a pagination object needs no
  // measuring.
  EXPECT_EQ(rendered.prints, std::vector<std::string>{out.string()});
  EXPECT_EQ(rendered.outcome->measuring_passes, 0);
  EXPECT_EQ(page_count(out), 1);
  EXPECT_NE(page_text(out, 1).find("Just words."), std::string::npos);
  EXPECT_FALSE(fs::exists(pdf_export::measure_sibling(out)));
}

TEST(PdfExportDesktopTest, ALongTableSplitsWithItsHeaderRepeatedWithinTheMargins) {
  ScratchFolder dir;
  const fs::path plain = dir.path() / "unsplit.pdf";
  const fs::path split = dir.path() / "split.pdf";
  // The same note without the splitter is the control: it shows what the engine does with the
  // table by itself.
  ASSERT_TRUE(render(note_with_tables(1, 40, ""), plain).outcome.has_value());
  auto rendered = render(note_with_tables(1, 40, kSampleSplitter), split);
  ASSERT_TRUE(rendered.outcome.has_value()) << rendered.outcome.error();
  EXPECT_GE(rendered.outcome->measuring_passes, 2);
  EXPECT_FALSE(fs::exists(pdf_export::measure_sibling(split)));

  // Only the script puts the header on page 2.
  ASSERT_GE(page_count(plain), 2);
  // The plain table does run on to page 2, but its header text stays behind on page 1.
  EXPECT_EQ(page_text(plain, 2).find("Item name"), std::string::npos);
  ASSERT_GE(page_count(split), 2);
  const std::string second = page_text(split, 2);
  EXPECT_NE(second.find("Item name"), std::string::npos) << second;
  // This bracket is part of the marks put in for measuring; finding it would mean they were still
  // there at the final print.
  EXPECT_EQ(second.find("\u27E6"), std::string::npos) << "marks were printed";
  const std::string all = output_of("pdftotext " + quoted(split) + " - 2>&1");
  // The newline after "Row 1" matters: without it, "Row 10" to "Row 19" would match even if the
  // first row were lost.
  for (const char* text : {"Quarterly sums", "Row 1\n", "Row 40", "After the table."}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }

  // Every word lies inside the 54-point margins of an A4 page.
  const std::string boxes = output_of("pdftotext -bbox " + quoted(split) + " - 2>&1");
  // The -bbox output is markup with one element per page and per word, its coordinates in points
  // from the top left corner.
  static const std::regex kPage(R"re(<page width="([\d.]+)" height="([\d.]+)")re");
  static const std::regex kWord(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<)re");
  std::smatch page;
  ASSERT_TRUE(std::regex_search(boxes, page, kPage));
  const double width = std::stod(page[1]), height = std::stod(page[2]);
  // A4 is 210 x 297 mm; at 72 points to the inch that makes 595.3 x 841.9.
  EXPECT_NEAR(width, 595.3, 1.0);
  EXPECT_NEAR(height, 841.9, 1.0);
  int words = 0;
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), kWord);
       it != std::sregex_iterator(); ++it, ++words) {
    const auto& w = *it;
    // Half a point is allowed for rounding. On A4 a word may thus start at 53.5 and must end by
    // about 541.8 across and 788.4 down.
    EXPECT_GE(std::stod(w[1]), 54 - 0.5) << w[5];
    EXPECT_GE(std::stod(w[2]), 54 - 0.5) << w[5];
    EXPECT_LE(std::stod(w[3]), width - 54 + 0.5) << w[5];
    EXPECT_LE(std::stod(w[4]), height - 54 + 0.5) << w[5];
  }
  // Guards against a pattern that matches nothing, which would let the loop pass unnoticed. The
  // labels "Row 1" to "Row 40" alone give 80 words, so more text than those must be found.
  EXPECT_GT(words, 80);

  // The pages show something: not one colour all over.
  const fs::path prefix = dir.path() / "page";
  // At 24 dots per inch an A4 page is only about 198 x 281 pixels, enough to tell print from blank
  // paper. The files get the page number after the prefix, unpadded while there are fewer than ten
  // pages.
  output_of("pdftoppm -r 24 -png " + quoted(split) + " " + quoted(prefix));
  for (const char* image : {"page-1.png", "page-2.png"}) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file((dir.path() / image).c_str(), nullptr);
    ASSERT_NE(pixbuf, nullptr) << image;
    const Drawing drawing = measure(pixbuf);
    // A blank page has one colour filling all of it; text and its smoothed edges bring in more and
    // lower the share of the commonest one.
    EXPECT_GT(drawing.colours, 2u) << image;
    EXPECT_LT(drawing.dominant_share, 0.99) << image;
    g_object_unref(pixbuf);
  }
}

TEST(PdfExportDesktopTest, AScriptThatAlwaysAsksForMoreStopsAfterSixtyPasses) {
  ScratchFolder dir;
  const fs::path out = dir.path() / "endless.pdf";
  auto rendered = render(
      note_with_object("{ mark: () => 1, split: () => 1, unmark: () => { window.done = 1; } }"),
      out);
  ASSERT_TRUE(rendered.outcome.has_value()) << rendered.outcome.error();
  EXPECT_EQ(rendered.outcome->measuring_passes, 60);
  // Sixty measuring prints and the final one.
  ASSERT_EQ(rendered.prints.size(), 61u);
  // Measuring goes to the sibling file and only the last print to the output, which must still
  // hold the note's text.
  EXPECT_EQ(rendered.prints.front(), pdf_export::measure_sibling(out).string());
  EXPECT_EQ(rendered.prints.back(), out.string());
  EXPECT_NE(page_text(out, 1).find("Row 3"), std::string::npos);
}

TEST(PdfExportDesktopTest, AScriptThatThrowsOrDoesNotAnswerStillGetsItsPrint) {
  struct Case {
    const char* what;
    const char* object;
  };
  // The second script spins for 11.5 seconds inside split, so the page cannot answer in that time;
  // the first fails at once. Both must end the measuring without failing the export.
  const Case cases[] = {
      {"throws", "{ mark: () => 1, split: () => { throw new Error('no'); }, unmark: () => 0 }"},
      {"answers too late",
       "{ mark: () => 1, split: () => { const t = Date.now(); while (Date.now() - t < 11500) {} "
       "return 1; }, unmark: () => 0 }"},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    const fs::path out = dir.path() / "out.pdf";
    auto rendered = render(note_with_object(c.object), out);
    ASSERT_TRUE(rendered.outcome.has_value()) << c.what << ": " << rendered.outcome.error();
    // The first pass is given up when split fails, and no second one is tried. That leaves two
    // prints: one to measure and the final one.
    EXPECT_EQ(rendered.outcome->measuring_passes, 1) << c.what;
    EXPECT_EQ(rendered.prints.size(), 2u) << c.what;
    // Longer than the 11.5 second spin, so the final print may wait for the busy page, yet short
    // enough to catch a render that hangs.
    EXPECT_LT(rendered.took, 20s) << c.what;
    EXPECT_NE(page_text(out, 1).find("Row 2"), std::string::npos) << c.what;
  }
}

// The command's answer to a page's call, as the page gets it.
Json command_from_page(const std::string& command, const Json& args) {
  // Not checked for null here, so the window must exist already; the test waits for it before the
  // first call.
  GtkWindow* main = window_titled("Velmo");
  auto answer = run_in_view(view_of(main), R"(
    const reply = await window.webkit.messageHandlers.velmo.postMessage(args);
    return JSON.parse(reply);
  )",
                            Json{{"command", command}, {"args", args}});
  EXPECT_TRUE(answer.has_value()) << answer.error();
  return answer.value_or(Json());
}

TEST(PdfExportDesktopTest, ThePageExportsThroughTheBridgeAndRevealsTheLastGoodFile) {
  // Has to own the file manager's name before the reveal is sent, or the request would go
  // elsewhere.
  RecordingFileManager manager;
  ASSERT_TRUE(manager.owned()) << "could not own the file manager's name on the session bus";
  ASSERT_TRUE(turn_until([] { return window_titled("Velmo") != nullptr; }));
  ScratchFolder dir;
  // The target exists beforehand, so the export also has to replace an older file.
  const fs::path good = dir.write("Figures.pdf", "an older export");
  // Named like the temporary of another export, of "Old.pdf", to show that exporting "Figures.pdf"
  // clears leftovers in the folder whatever their target was.
  dir.write(".Old.pdf.velmo-export-4.pdf", "a leftover");

  const Json ok_null = {{"ok", true}, {"value", nullptr}};
  EXPECT_EQ(command_from_page("export_pdf", {{"html", note_with_tables(1, 40, kSampleSplitter)},
                                             {"path", good.string()}}),
            ok_null);
  EXPECT_GE(page_count(good), 2);
  EXPECT_NE(page_text(good, 2).find("Item name"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / ".Old.pdf.velmo-export-4.pdf"));

  // The folder "gone" was never made, so this export fails with the command's prefix and the
  // reason.
  const Json refused = command_from_page(
      "export_pdf", {{"html", "<p>x</p>"}, {"path", (dir.path() / "gone/x.pdf").string()}});
  EXPECT_EQ(refused["error"]["message"], "Couldn't export the PDF: its folder doesn't exist");

  // Comes after the failed export on purpose: the file shown must still be the last one that
  // succeeded.
  EXPECT_EQ(command_from_page("reveal_last_export", Json::object()), ok_null);
  gchar* uri = g_filename_to_uri(good.c_str(), nullptr, nullptr);
  // The request travels over the session bus, so the recording is awaited for up to 10 seconds
  // before it is compared.
  EXPECT_TRUE(turn_until([&] { return !manager.shown().empty(); }, 10s));
  EXPECT_EQ(manager.shown(), std::vector<std::string>{uri});
  g_free(uri);
}

}  // namespace
}  // namespace velmo::shell

// The callback gives the app the same GTK printer that the direct renders use, so the test through
// the bridge prints for real.
int main(int argc, char** argv) {
  return velmo::shell::testing::run_real_shell_tests(
      argc, argv, "app.velmo.Velmo.PdfExportTest",
      [](velmo::shell::App& app) { app.set_pdf_printer(velmo::shell::gtk_printer()); });
}
