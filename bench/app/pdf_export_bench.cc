// PDF export of a long note: a 20-page document with four long tables laid
// out, split over measuring passes and printed by the web engine. Needs a
// display: run it under src/shell/virtual_desktop.sh, with LC_ALL=C.UTF-8
// for A4 paper.
//
// Counters: measuring_passes (of the last render), pages (of its PDF) and
// wall_s per export.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/gtk_pdf_printer.h"
#include "shell/pdf_export_render.h"
#include "shell/pdf_export_samples.h"

namespace {

using velmo::platform::GtkPdfPrinter;
namespace pdf_export = velmo::shell::pdf_export;

// Four tables of 120 rows: about 20 A4 pages.
constexpr int kTables = 4;
constexpr int kRows = 120;

void BM_ExportLongTables(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display: run under virtual_desktop.sh");
    return;
  }
  // Renders turn the default main context, which this thread owns.
  g_main_context_acquire(nullptr);
  GtkPdfPrinter printer;
  const std::string html =
      pdf_export::note_with_tables(kTables, kRows, pdf_export::kSampleSplitter);
  const char* tmp = std::getenv("TMPDIR");
  const std::string out = std::string(tmp != nullptr ? tmp : "/tmp") + "/velmo-bench-" +
                          std::to_string(::getpid()) + ".pdf";
  int passes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rendered = pdf_export::render(printer, html, out);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!rendered) {
      state.SkipWithError(rendered.error().c_str());
      break;
    }
    passes = rendered->measuring_passes;
  }
  state.counters["measuring_passes"] = passes;
  state.counters["pages"] = static_cast<double>(printer.page_texts(out).size());
  state.counters["wall_s"] = state.iterations() ? seconds / state.iterations() : 0;
  std::remove(out.c_str());
  g_main_context_release(nullptr);
}
BENCHMARK(BM_ExportLongTables)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
