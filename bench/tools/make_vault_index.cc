// make_vault_index: builds a vault's search index as the program does when it
// opens the vault for the first time (Indexer::open, then the full scan),
// so that the query benchmarks measure the very index a person searches:
// its 17 fields, its segments as the scan's commits and merges left them,
// and the metadata database beside it.
//
//   make_vault_index VAULT INDEX_FOLDER
//
// INDEX_FOLDER is the derived-data folder of the vault: the index lands in
// INDEX_FOLDER/skelvan and the database in INDEX_FOLDER/db.sqlite. It must be
// absent or empty. When the scan has committed and the indexer task has
// ended, the index is opened again with a writer that commits and waits
// until the merge policy has nothing left to merge (the program's own index
// merges in the background for as long as the vault is open; the ending
// task's writer cancels the merges still queued, which would otherwise leave
// the benchmarks a segment count no open vault keeps). Then the file DONE is written with
// the notes' count and the seconds taken; a folder without DONE is an index
// that was cut short and is refused by the benchmarks (vault_index.h).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "runtime/event_sink.h"
#include "search/index/index_folder.h"
#include "search/index/indexer.h"
#include "search/schema.h"
#include "support/vault_index.h"
#include "vault/note_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits for the timing mark of the full scan's commit; drops every event
// and prints the task's log lines, as the program's diagnostics would.
class ScanWatch final : public velmo::runtime::EventSink {
 public:
  void emit(const velmo::runtime::EventTarget&, std::string_view,
            const nlohmann::ordered_json&) override {}

  velmo::search::index::AppHandle handle() {
    return {this,
            [this](std::string_view label) {
              if (label != "full scan committed") return;
              std::lock_guard lock(mu_);
              committed_ = true;
              cv_.notify_all();
            },
            [](std::string_view message) {
              std::fprintf(stderr, "[indexer] %.*s\n", static_cast<int>(message.size()),
                           message.data());
            }};
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return committed_; });
  }

 private:
  std::mutex mu_;  // guards committed_
  std::condition_variable cv_;
  bool committed_ = false;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "make_vault_index: %s\n", message.c_str());
  return 1;
}

bool absent_or_empty(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return !ec;
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: make_vault_index VAULT INDEX_FOLDER");
  std::error_code ec;
  const fs::path root = fs::canonical(argv[1], ec);
  if (ec || !fs::is_directory(root)) return fail(std::string("no vault folder at ") + argv[1]);
  const fs::path folder = fs::absolute(argv[2], ec);
  if (ec || !absent_or_empty(folder)) {
    return fail(std::string("the index folder must be absent or empty: ") + argv[2]);
  }
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());

  const size_t notes = velmo::vault::list_note_paths(root).size();
  std::fprintf(stderr, "make_vault_index: indexing %zu notes of %s into %s\n", notes,
               root.c_str(), folder.c_str());
  const auto start = Clock::now();
  ScanWatch watch;
  {
    auto opened = velmo::search::Indexer::open(root, folder, watch.handle());
    if (!opened) return fail("opening the index: " + opened.error().message());
    std::optional<velmo::search::Indexer> indexer(std::move(*opened));
    watch.wait();
    // The task commits what is pending and ends once the last handle is
    // gone; waiting for it leaves no merge running and no writer lock held.
    indexer->shutdown();
    std::shared_future<void> ended = indexer->task_ended();
    indexer.reset();
    ended.wait();
  }
  {
    const velmo::search::SearchSchema schema = velmo::search::SearchSchema::build();
    auto index = velmo::search::index::open_index_folder(
        folder / velmo::search::index::kIndexFolderName, schema);
    if (!index) return fail("opening the index again: " + index.error().message());
    schema.register_tokenizers(*index);
    auto writer = velmo::search::index::open_writer(*index);
    if (!writer) return fail("opening its writer: " + writer.error().message());
    if (auto committed = writer->commit(); !committed) {
      return fail("committing: " + committed.error().to_string());
    }
    writer->wait_merging_threads();
    auto metas = index->load_metas();
    if (!metas) return fail("reading meta.json: " + metas.error().to_string());
    std::fprintf(stderr, "make_vault_index: %zu segments after the merges\n",
                 metas->segments.size());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::ofstream done(folder / velmo::bench::kIndexDoneMarker);
  done << "notes " << notes << "\nseconds " << seconds << "\n";
  done.close();
  if (!done) return fail("cannot write " + (folder / velmo::bench::kIndexDoneMarker).string());
  std::fprintf(stderr, "make_vault_index: %zu notes in %.1f s\n", notes, seconds);
  return 0;
}
