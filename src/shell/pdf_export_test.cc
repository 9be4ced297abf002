// The two export commands through the app's bridge, on a fake desktop and
// a fake printer.
#include "shell/pdf_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_page_services.h"
#include "platform/fake/fake_pdf_printer.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/pdf_export_files.h"
#include "testing/scratch_folder.h"

namespace velmo::shell::pdf_export {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::fake::FakeDesktop;
using platform::fake::FakeDocument;
using platform::fake::FakePageServices;
using platform::fake::FakePdfPrinter;
using testing::ScratchFolder;

// Why `outcome` failed; "(succeeded)" when it did not.
template <class T>
std::string why(const std::expected<T, std::string>& outcome) {
  return outcome ? "(succeeded)" : outcome.error();
}

// nlohmann::json sorts an object's keys, so "code" precedes "message" whatever the order here; the
// tests compare this text whole with what a command answered.
std::string failure(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}}.dump();
}

class PdfExportTest : public ::testing::Test {
 protected:
  // Runs the app; inside its loop, `session` invokes commands through
  // call(), each answered before it returns.
  void run_app(const std::function<void()>& session) {
    auto context = make_app_context_on_own_thread();
    // A failed assertion returns from run_app() only; the calling test still goes on to its checks
    // after the loop.
    ASSERT_TRUE(context.has_value());
    App app(desktop_, runtime::PathService({"/home/ann", "", ""}), std::move(*context),
            command_table());
    app.set_page_services(page_.services());
    app.set_pdf_printer(printer_);
    app.configure();
    // Capturing `session` by reference works because the loop runs and ends inside this function.
    desktop_.set_session([&](FakeDesktop&) { session(); });
    app.run();
  }

  // What `command` answered: its JSON, or "failed: " and the rejection's.
  std::string call(const std::string& command, const Json& args = Json::object()) {
    const int sequence = desktop_.invoke(command, args.dump());
    // An answer may need turns of the main loop, so the loop is run here until the answer for this
    // very invocation is in.
    if (!desktop_.run_until([&] { return desktop_.answer_to(sequence).has_value(); })) {
      return "no answer";
    }
    auto answer = desktop_.answer_to(sequence);
    return (answer->ok ? "" : "failed: ") + answer->json;
  }

  std::string export_pdf(const fs::path& path, const std::string& html = "<p>note</p>") {
    return call("export_pdf", {{"html", html}, {"path", path.string()}});
  }

  FakeDesktop desktop_;
  FakePageServices page_;
  // Its scripts answer 0, or no number at all once told.
  FakePdfPrinter printer_{[this] {
    FakeDocument document;
    document.answer = [this](std::string_view) -> std::optional<platform::ScriptAnswer> {
      // Reads the flag through `this` when a script runs, not when the printer is built, so a test
      // can switch it between two exports.
      return no_numbers_ ? platform::ScriptAnswer() : platform::ScriptAnswer(0);
    };
    return document;
  }()};
  // Declared after printer_ and so initialised after it, which is fine as long as no script runs
  // during construction.
  bool no_numbers_ = false;
  ScratchFolder dir_;
};

TEST_F(PdfExportTest, AnExportReplacesTheTargetAndCanBeRevealedAfterwards) {
  const fs::path target = dir_.write("Notes.pdf", "old");
  // A temporary file of another target, which a later export is expected to sweep away.
  dir_.write(".Other.pdf.velmo-export-99999.pdf", "left by a crash");
  run_app([&] {
    EXPECT_EQ(call("reveal_last_export"),
              "failed: " + failure("MESSAGE", "Nothing has been exported yet."));
    EXPECT_EQ(export_pdf(target), "null");
    EXPECT_TRUE(has_end_marker(target));
    EXPECT_EQ(call("reveal_last_export"), "null");
  });
  EXPECT_EQ(page_.recorded().back(),
            (Json{{"service", "opener"}, {"operation", "reveal"}, {"path", target.string()}}));
  // The print goes to a temporary file beside the target, so the old file is replaced only once a
  // whole PDF exists.
  EXPECT_EQ(printer_.prints(), std::vector<std::string>{temp_sibling(target).string()});
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Listing the whole folder shows at once that the temporary file and the leftover of the other
  // target are both gone.
  EXPECT_EQ(names, std::vector<std::string>{"Notes.pdf"});
}

TEST_F(PdfExportTest, RefusalsAndFailuresLeaveTheTargetAndTheLastExportAlone) {
  const fs::path good = dir_.path() / "good.pdf";
  const fs::path target = dir_.write("kept.pdf", "old");
  run_app([&] {
    ASSERT_EQ(export_pdf(good), "null");
    EXPECT_EQ(export_pdf("relative.pdf"),
              "failed: " + failure("MESSAGE", "Couldn't export the PDF: the path isn't absolute"));
    // Only the last extension counts, so "note.pdf.txt" is refused although ".pdf" is in its name.
    EXPECT_EQ(
        export_pdf(dir_.path() / "note.pdf.txt"),
        "failed: " +
            failure("MESSAGE", "Couldn't export the PDF: it can only be written to a .pdf file"));
    // The html is a number where text is expected. Only the eight characters of "failed: " are
    // compared, which leaves the wording of the rejection open.
    EXPECT_EQ(call("export_pdf", {{"html", 1}, {"path", target.string()}}).substr(0, 8),
              "failed: ");
    // From here on prints yield no complete file, so this export gets as far as printing and must
    // fail before the target is replaced.
    printer_.document().complete_files = false;
    EXPECT_EQ(export_pdf(target),
              "failed: " + failure("MESSAGE", "Couldn't export the PDF: no PDF was written"));
    EXPECT_EQ(dir_.read("kept.pdf"), "old");
    // The refused and failed exports have not displaced good.pdf as the last export.
    EXPECT_EQ(call("reveal_last_export"), "null");
    // A reveal that the desktop cannot carry out.
    page_.fail_opener("no file manager answered");
    EXPECT_EQ(call("reveal_last_export"),
              "failed: " + failure("IO_ERROR", "IO error: no file manager answered"));
    // No number from the document's scripts is no failure.
    printer_.document().complete_files = true;
    no_numbers_ = true;
    EXPECT_EQ(export_pdf(target), "null");
  });
  const auto recorded = page_.recorded();
  // One reveal that worked and one that the opener failed; both were recorded, and both name
  // good.pdf. The later export to kept.pdf adds no entry, as it was not revealed.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["path"], good.string());
  EXPECT_EQ(recorded[1]["path"], good.string());
  EXPECT_TRUE(has_end_marker(good));
  EXPECT_TRUE(has_end_marker(target));
  EXPECT_FALSE(fs::exists(temp_sibling(target)));
}

TEST(PdfExportStateTest, AFailedExportKeepsTheTargetAndTheLastGoodOne) {
  ScratchFolder dir;
  FakeDesktop desktop;
  FakeDocument broken;
  broken.complete_files = false;
  FakePdfPrinter printer(std::move(broken));
  PdfExport exporter(desktop, &printer, nullptr);
  const fs::path target = dir.write("kept.pdf", "old");
  // Renders run on this thread, the fake desktop's main one.
  std::expected<void, std::string> exported;
  // export_to() blocks its caller until the render is done, and the render needs this thread's
  // loop; called from here it would wait for itself. Hence a second thread calls it while this one
  // turns the loop.
  std::jthread waiter([&] { exported = exporter.export_to("<p>x</p>", target); });
  ASSERT_TRUE(desktop.run_until([&] { return printer.prints().size() == 1; }));
  waiter.join();
  // `exported` is written by the waiter, so it may be read only after the join.
  EXPECT_EQ(why(exported), "no PDF was written");
  EXPECT_EQ(dir.read("kept.pdf"), "old");
  EXPECT_FALSE(fs::exists(temp_sibling(target)));
  EXPECT_EQ(exporter.last_export(), std::nullopt);
}

TEST(PdfExportStateTest, ARenderTheLoopNeverRunsEndsAsAClosedChannel) {
  ScratchFolder dir;
  FakeDesktop desktop;
  FakePdfPrinter printer({});
  PdfExport exporter(desktop, &printer, nullptr);
  std::expected<void, std::string> exported;
  std::jthread waiter([&] { exported = exporter.export_to("<p>x</p>", dir.path() / "a.pdf"); });
  // The render is posted to a loop that has ended and never turns again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Closing is what releases the waiter; without it the join below would never return, as no loop
  // is left to run the render.
  exporter.close();
  waiter.join();
  EXPECT_EQ(why(exported), kClosedChannel);
  EXPECT_TRUE(printer.documents().empty());
  // The bare reason stays inside the exporter's result; err() puts the words for the user in front
  // of it.
  EXPECT_EQ(err(kClosedChannel).message(),
            "Couldn't export the PDF: receiving on a closed channel");
  // With no printer the export is refused without waiting for a render, so it can be called on
  // this thread.
  EXPECT_EQ(why(PdfExport(desktop, nullptr, nullptr).export_to("", dir.path() / "a.pdf")),
            "this desktop cannot print");
}

}  // namespace
}  // namespace velmo::shell::pdf_export
