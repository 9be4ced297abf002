/*
 * Checks how an HTML note becomes a PDF, on a fake printer that records documents, scripts and
 * prints and keeps its own clock. The first tests take the plain text steps alone: which keys
 * count as marks, which page shows a mark first, and how that map enters the split script. The
 * others drive render() whole: mark, then measure and split in turn until the script stops asking
 * or the passes run out, then unmark and print to the target.
 */
#include "shell/pdf_export_render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/fake/fake_pdf_printer.h"
#include "shell/pdf_export_files.h"
#include "testing/scratch_folder.h"

namespace velmo::shell::pdf_export {
namespace {

namespace fs = std::filesystem;
using platform::ScriptAnswer;
using platform::fake::FakeDocument;
using platform::fake::FakePdfPrinter;
using testing::ScratchFolder;
using namespace std::chrono_literals;

// Why `outcome` failed; "(succeeded)" when it did not.
template <class T>
std::string why(const std::expected<T, std::string>& outcome) {
  return outcome ? "(succeeded)" : outcome.error();
}

TEST(PdfExportRenderTest, MarkKeysHaveThreeShapes) {
  // Digits, a dot, then "h" or more digits, and only the second form may end in ".e"; leading
  // zeros pass.
  for (const char* key : {"1.h", "1.2", "1.2.e", "0.0", "12.345.e", "007.10"}) {
    EXPECT_TRUE(is_mark_key(key)) << key;
  }
  // The last key begins with a character outside ASCII, so the digit test must not accept more
  // than 0 to 9.
  for (const char* key : {"1.x", "1.2.3", "", "1", "1.", ".h", "h", "1.h.e", "1.2.e.e", "1.2e",
                          "1.2.", "a.1", "1..2", "1.-2", "\xD9\xA1.2"}) {
    EXPECT_FALSE(is_mark_key(key)) << key;
  }
}

TEST(PdfExportRenderTest, MarksMapToTheFirstPageThatShowsThem) {
  // Pages count from 1 and a mark's first page wins, so 0.1 stays on page 1 though page 2 shows it
  // again. On page 3 the blanks around 0.3 are dropped, a second opening bracket starts the key
  // anew (0.4 counts, the "0." before it does not), and 0.5 is left out because its bracket never
  // closes.
  const PagesMap pages = marks_by_page({
      "Title \u27E60.h\u27E7 Name \u27E60.1\u27E7 a \u27E60.1.e\u27E7",
      "\u27E60.2\u27E7\u27E60.1\u27E7 \u27E61.x\u27E7 \u27E61.2.3\u27E7 \u27E6\u27E7",
      "\u27E6 0.3\n\u27E7 \u27E60.\u27E60.4\u27E7 \u27E60.2\u27E7 \u27E60.5",
  });
  EXPECT_EQ(pages,
            (PagesMap{{"0.h", 1}, {"0.1", 1}, {"0.1.e", 1}, {"0.2", 2}, {"0.3", 3}, {"0.4", 3}}));
  EXPECT_TRUE(marks_by_page({}).empty());
  EXPECT_TRUE(marks_by_page({"no marks", "\u27E7 1.h \u27E6"}).empty());
}

TEST(PdfExportRenderTest, PagesJsonListsKeysInByteOrder) {
  // Byte order is not numeric order: "1" sorts before "h", "." before "0" puts 1.1.e ahead of
  // 10.1, and 10.1 comes before 2.1.
  EXPECT_EQ(pages_json({{"0.h", 1}, {"0.1", 2}}), R"({"0.1":2,"0.h":1})");
  EXPECT_EQ(pages_json({{"2.1", 3}, {"10.1", 4}, {"1.1.e", 12}}),
            R"({"1.1.e":12,"10.1":4,"2.1":3})");
  EXPECT_EQ(pages_json({}), "{}");
  EXPECT_EQ(split_script({{"0.h", 1}}), R"(__velmoTables.split({"0.h":1}))");
}

// A document whose mark script answers `marked` and whose split script
// answers `split` (none: it never settles).
FakeDocument tables(ScriptAnswer marked, std::optional<ScriptAnswer> split) {
  FakeDocument document;
  // Captures copies, as the returned document outlives both parameters.
  document.answer = [=](std::string_view script) -> std::optional<ScriptAnswer> {
    if (script == kMarkScript) return marked;
    if (script.starts_with("__velmoTables.split(")) return split;
    return ScriptAnswer(0);
  };
  return document;
}

TEST(PdfExportRenderTest, ADocumentWithoutTablesPrintsOnceWithoutMeasuring) {
  // Zero, no number and a negative number all count as having no tables to split.
  for (const ScriptAnswer marked : {ScriptAnswer(0), ScriptAnswer(), ScriptAnswer(-3)}) {
    ScratchFolder dir;
    FakePdfPrinter printer(tables(marked, ScriptAnswer(1)));
    const fs::path out = dir.path() / ".a.pdf.velmo-export-1.pdf";
    auto rendered = render(printer, "<p>hello</p>", out);
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    EXPECT_EQ(rendered->measuring_passes, 0);
    EXPECT_EQ(printer.documents(), std::vector<std::string>{"<p>hello</p>"});
    // Nothing was marked, so even the unmark script is left out.
    EXPECT_EQ(printer.scripts(), std::vector<std::string>{std::string(kMarkScript)});
    EXPECT_EQ(printer.prints(), std::vector<std::string>{out.string()});
    EXPECT_TRUE(has_end_marker(out));
    EXPECT_EQ(printer.open_layouts(), 0);
  }
}

TEST(PdfExportRenderTest, MeasuringPassesHandTheScriptWhereEachMarkLanded) {
  ScratchFolder dir;
  FakeDocument document;
  int splits = 0;
  document.answer = [&](std::string_view script) -> std::optional<ScriptAnswer> {
    if (script == kMarkScript) return ScriptAnswer(1);
    // The first split answers 1 and so asks for another measuring print; the second answers 0 and
    // ends the loop after two passes.
    if (script.starts_with("__velmoTables.split(")) return ScriptAnswer(++splits < 2 ? 1 : 0);
    return ScriptAnswer(0);
  };
  document.pages = [](int print) -> std::vector<std::string> {
    if (print == 0) return {"\u27E60.h\u27E7 \u27E60.1\u27E7", "\u27E60.2\u27E7"};
    // Row 0.1 has moved to page 2, and the header mark shows on both pages as a repeated header
    // would; the next script must carry 0.1 as 2 but keep 0.h at 1.
    if (print == 1) return {"\u27E60.h\u27E7", "\u27E60.1\u27E7 \u27E60.h\u27E7 \u27E60.2\u27E7"};
    return {"final"};
  };
  FakePdfPrinter printer(std::move(document));
  const fs::path out = dir.path() / "out.pdf";
  auto rendered = render(printer, "<table>", out);
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  EXPECT_EQ(rendered->measuring_passes, 2);
  EXPECT_EQ(printer.scripts(), (std::vector<std::string>{
                                   std::string(kMarkScript),
                                   R"(__velmoTables.split({"0.1":1,"0.2":2,"0.h":1}))",
                                   R"(__velmoTables.split({"0.1":2,"0.2":2,"0.h":1}))",
                                   std::string(kUnmarkScript),
                               }));
  const std::string measure = measure_sibling(out).string();
  // Both measuring prints reuse one file beside the target, which is removed by the end; only the
  // last print goes to the target.
  EXPECT_EQ(printer.prints(), (std::vector<std::string>{measure, measure, out.string()}));
  EXPECT_FALSE(fs::exists(measure));
  EXPECT_EQ(printer.page_texts(out.string()), std::vector<std::string>{"final"});
}

TEST(PdfExportRenderTest, AScriptThatAlwaysAsksForMoreGetsSixtyPasses) {
  ScratchFolder dir;
  FakePdfPrinter printer(tables(ScriptAnswer(2), ScriptAnswer(1)));
  const fs::path out = dir.path() / "out.pdf";
  auto rendered = render(printer, "<table>", out);
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  // Reaching the limit is no failure. The 60 measuring prints and the final one make 61, and the
  // mark script, 60 splits and the unmark script make 62.
  EXPECT_EQ(rendered->measuring_passes, 60);
  EXPECT_EQ(printer.prints().size(), 61u);
  EXPECT_EQ(printer.prints().back(), out.string());
  EXPECT_EQ(printer.scripts().size(), 62u);
  EXPECT_EQ(printer.scripts().back(), kUnmarkScript);
  EXPECT_FALSE(fs::exists(measure_sibling(out)));
}

TEST(PdfExportRenderTest, ASplitThatFailsOrNeverAnswersEndsTheSplittingAndStillPrints) {
  // The first case never settles, the second settles without a number. Either way the measuring
  // print before the split has been made, so one pass is counted and two prints are seen.
  for (const std::optional<ScriptAnswer>& split :
       {std::optional<ScriptAnswer>(), std::optional<ScriptAnswer>(ScriptAnswer())}) {
    ScratchFolder dir;
    FakePdfPrinter printer(tables(ScriptAnswer(1), split));
    const fs::path out = dir.path() / "out.pdf";
    auto rendered = render(printer, "<table>", out);
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    EXPECT_EQ(rendered->measuring_passes, 1);
    EXPECT_EQ(printer.prints().size(), 2u);
    EXPECT_EQ(printer.scripts().back(), kUnmarkScript);
    EXPECT_TRUE(has_end_marker(out));
    // A script is waited for until ten whole seconds have passed, no longer.
    if (!split) {
      EXPECT_GE(printer.elapsed(), 10s);
      EXPECT_LT(printer.elapsed(), 11s);
    } else {
      EXPECT_LT(printer.elapsed(), 2s);
    }
  }
}

TEST(PdfExportRenderTest, WaitsGiveUpAfterTheirLimits) {
  struct Case {
    const char* what;
    FakeDocument document;
    std::string failure;
    std::chrono::seconds after;  // of the fake clock, at least
  };
  FakeDocument never_loads;
  never_loads.load_turns = -1;
  FakeDocument never_prints;
  never_prints.print_turns = -1;
  FakeDocument never_complete;
  never_complete.complete_files = false;
  // Its mark script answers 1, so the wait that fails is the one for the measuring file, before
  // the target is ever printed to.
  FakeDocument measuring_never_complete = tables(ScriptAnswer(1), ScriptAnswer(1));
  measuring_never_complete.complete_files = false;
  Case cases[] = {
      {"load", never_loads, "the note took too long to lay out", 21s},
      {"print", never_prints, "printing took too long", 121s},
      {"file", never_complete, "no PDF was written", 31s},
      {"measuring file", measuring_never_complete, "no PDF was written", 31s},
  };
  for (Case& c : cases) {
    ScratchFolder dir;
    // A file already at the target must not pass for a finished print.
    dir.write("out.pdf", "old");
    FakePdfPrinter printer(std::move(c.document));
    const fs::path out = dir.path() / "out.pdf";
    auto rendered = render(printer, "<p>x</p>", out);
    EXPECT_EQ(why(rendered), c.failure) << c.what;
    EXPECT_GE(printer.elapsed(), c.after) << c.what;
    EXPECT_LT(printer.elapsed(), c.after + 2s) << c.what;
    EXPECT_EQ(printer.open_layouts(), 0) << c.what;
    EXPECT_FALSE(fs::exists(measure_sibling(out))) << c.what;
  }
}

TEST(PdfExportRenderTest, RendersOnlyOnTheMainThread) {
  ScratchFolder dir;
  FakePdfPrinter printer({});
  std::expected<RenderReport, std::string> rendered;
  // The join comes before `rendered` is read, so the two threads never touch it at once. The
  // refusal must come before the printer is handed a document.
  std::thread([&] { rendered = render(printer, "<p>x</p>", dir.path() / "out.pdf"); }).join();
  EXPECT_EQ(why(rendered), "not on the main thread");
  EXPECT_TRUE(printer.documents().empty());
}

}  // namespace
}  // namespace velmo::shell::pdf_export
