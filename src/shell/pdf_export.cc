/*
 * Exports HTML as a PDF by posting the render to the main thread while a worker waits for its
 * outcome. Both commands move their slow work to blocking jobs and answer when those finish. They
 * share one PdfExport: a successful export stores its target in last_, which the reveal command
 * reads. The export lock is held for a whole export, while last_ has its own lock, so asking for
 * the last file never waits for a render.
 */
#include "shell/pdf_export.h"

#include <chrono>
#include <utility>

#include "runtime/channel.h"
#include "shell/pdf_export_files.h"
#include "shell/pdf_export_render.h"

namespace velmo::shell::pdf_export {
namespace {

namespace fs = std::filesystem;
using runtime::CommandCall;
using runtime::CommandOutcome;

using Rendered = std::expected<RenderReport, std::string>;

// How often a waiting export looks whether the loop has ended.
constexpr std::chrono::milliseconds kCloseCheck{100};

}  // namespace

AppError err(std::string_view why) {
  return AppError::message_only("Couldn't export the PDF: " + std::string(why));
}

PdfExport::PdfExport(platform::Desktop& desktop, platform::PdfPrinter* printer,
                     platform::Opener* opener)
    : desktop_(desktop), printer_(printer), opener_(opener) {}

std::expected<void, std::string> PdfExport::export_to(std::string html, const fs::path& target) {
  if (printer_ == nullptr) return std::unexpected("this desktop cannot print");
  std::lock_guard one_at_a_time(export_mu_);
  // Done under the export lock, so that it cannot remove the temporary of another export of this
  // object that is still being rendered.
  clear_stale_temps(target);
  const fs::path temp = temp_sibling(target);

  auto [done, outcome] = runtime::make_channel<Rendered>();
  // A task the loop never runs is dropped with its sender, or (after the
  // loop ended) kept unrun: close() covers that case.
  desktop_.run_on_main([done = std::move(done), printer = printer_, html = std::move(html), temp] {
    // The waiting call may have given up before this runs, so the task owns its html, path and
    // sender and uses nothing of that call's stack.
    done.send(render(*printer, html, temp));
  });
  std::optional<Rendered> rendered;
  // Wakes at least every 100 ms to look at closed_, because a task kept unrun leaves the channel
  // open and silent. A render of 250 ms just takes three rounds.
  while (!rendered) {
    rendered = outcome.recv_until(std::chrono::steady_clock::now() + kCloseCheck);
    // Looked at only when nothing arrived, so an outcome that came in beats a loop that has just
    // ended.
    if (!rendered && (outcome.closed() || closed_)) break;
  }
  const std::expected<void, std::string> result =
      rendered
          ? (*rendered ? std::expected<void, std::string>() : std::unexpected(rendered->error()))
          : std::unexpected(std::string(kClosedChannel));
  // Without an outcome the render may still be writing the temporary; the
  // next export into this folder clears it.
  if (!rendered) return result;
  // Called for a failed render too, with its error in result. Any failure returns here, so last_
  // keeps the previous good export.
  if (auto finished = finish(temp, target, result); !finished) return finished;
  std::lock_guard lock(last_mu_);
  last_ = target;
  return {};
}

std::optional<fs::path> PdfExport::last_export() const {
  std::lock_guard lock(last_mu_);
  return last_;
}

std::expected<void, AppError> PdfExport::reveal(const fs::path& path) const {
  if (opener_ == nullptr) {
    return std::unexpected(
        AppError::io(IoError::custom(IoKind::kOther, "this desktop has no file manager")));
  }
  auto shown = opener_->reveal_path(path.native());
  if (!shown) return std::unexpected(AppError::io(IoError::custom(IoKind::kOther, shown.error())));
  return {};
}

CommandOutcome export_pdf(CommandCall& call) {
  auto html = call.string("html");
  if (!html) return std::unexpected(html.error());
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  // Checked before any job is spawned, so an unusable path is answered at once without touching
  // the export lock.
  auto target = checked_out_path(*path);
  if (!target) return runtime::fail(err(target.error()));
  auto& exporter = call.state<PdfExport>();
  call.blocking().spawn(
      [&exporter, html = std::move(*html), target = std::move(*target)]() mutable {
        return exporter.export_to(std::move(html), target);
      },
      [answer = call.answer_later()](
          runtime::Joined<std::expected<void, std::string>> exported) mutable {
        // Two levels can fail: the outer one is the job itself, the inner one the export it ran.
        // Both reach the page with the same prefix through err.
        if (!exported) return answer.resolve(runtime::fail(err(exported.error())));
        if (!*exported) return answer.resolve(runtime::fail(err(exported->error())));
        answer.resolve(nlohmann::ordered_json());
      });
  return runtime::answered_later();
}

CommandOutcome reveal_last_export(CommandCall& call) {
  const auto& exporter = call.state<PdfExport>();
  // A copy taken now, so an export that finishes while the job waits does not change which file is
  // shown.
  auto last = exporter.last_export();
  if (!last) return runtime::fail(AppError::message_only("Nothing has been exported yet."));
  // The file manager may take seconds to start; the window stays live
  // meanwhile.
  call.blocking().spawn(
      [&exporter, path = std::move(*last)] { return exporter.reveal(path); },
      [answer = call.answer_later()](runtime::Joined<std::expected<void, AppError>> shown) mutable {
        if (!shown) return answer.resolve(runtime::fail(AppError::generic(shown.error())));
        if (!*shown) return answer.resolve(runtime::fail(shown->error()));
        answer.resolve(nlohmann::ordered_json());
      });
  return runtime::answered_later();
}

}  // namespace velmo::shell::pdf_export
