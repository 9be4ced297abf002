/*
 * Runs a commit loop on a search index until the process dies, then judges what the index holds.
 * The child logs adds, deletes and the start of a commit before it acts, and adds one more line
 * once the commit has returned. The checker replays those lines into sets of staged, pending and
 * committed paths and compares them with the live documents read back from the index. What it
 * finds is saved as engine-start.txt beside the index folder, the starting point for the next
 * check.
 */
#include "reliability/engine_trial.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "reliability/failing_disk.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/document/document.h"
#include "skelvan/index/index.h"
#include "skelvan/index/segment.h"
#include "skelvan/schema/schema.h"
#include "skelvan/writer/index_writer.h"

namespace velmo::reliability {
namespace {

namespace fs = std::filesystem;
using namespace skelvan;

// Both ids rely on trial_schema adding path first and body second; keep the two in step.
const schema::Field kPath{0};
const schema::Field kBody{1};

schema::Schema trial_schema() {
  schema::SchemaBuilder builder;
  schema::TextOptions path = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("raw").set_record_option(
          schema::IndexRecordOption::kBasic));
  // committed_paths reads each path back from the document store, so this field must be stored.
  // The body is only indexed here and is not read back.
  path.stored = true;
  builder.add_field(schema::FieldEntry::new_text("path", path));
  builder.add_field(schema::FieldEntry::new_text(
      "body", schema::TextOptions{}.set_indexing_options(
                  schema::TextFieldIndexing{}.set_tokenizer("default").set_record_option(
                      schema::IndexRecordOption::kWithFreqsAndPositions))));
  return std::move(builder).build();
}

SkelvanResult<index::Index> open_index(const fs::path& folder) {
  auto directory = directory::MmapDirectory::open(folder);
  if (!directory) return std::unexpected(SkelvanError::open_directory_error(directory.error()));
  return index::Index::open_or_create(std::move(*directory), trial_schema());
}

// Leaves with status 3 through _Exit, so no destructor runs and nothing more is done to the index
// on the way out.
[[noreturn]] void die(const char* what, const std::string& why) {
  std::fprintf(stderr, "[trials] engine child: %s: %s\n", what, why.c_str());
  std::_Exit(3);
}

// Appends one line with one write, as the vault ledger does.
void log_line(int fd, const std::string& text) {
  const std::string whole = text + "\n";
  // A short count is treated like an error: a cut line would make the replay expect the wrong
  // documents.
  if (::write(fd, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) std::abort();
}

// The live documents' paths of the index in `folder` as last committed.
SkelvanResult<std::multiset<std::string>> committed_paths(const fs::path& folder) {
  auto index = open_index(folder);
  if (!index) return std::unexpected(index.error());
  auto metas = index->load_metas();
  if (!metas) return std::unexpected(metas.error());
  // A multiset, so a path held by two live documents counts twice and shows up as a difference
  // from the ledger.
  std::multiset<std::string> paths;
  for (const index::SegmentMeta& meta : metas->segments) {
    auto reader = core::SegmentReader::open(index->segment(meta));
    if (!reader) return std::unexpected(reader.error());
    auto store = reader->get_store_reader(10);
    if (!store) return std::unexpected(store.error());
    auto alive = reader->doc_ids_alive();
    while (std::optional<DocId> doc = alive.next()) {
      auto stored = store->get(*doc);
      if (!stored) return std::unexpected(stored.error());
      const auto* path = stored->get_first(kPath);
      if (path == nullptr) return std::unexpected(SkelvanError::internal_error("no path stored"));
      paths.insert(path->as_str());
    }
  }
  return paths;
}

}  // namespace

void run_engine_child(const fs::path& folder, const fs::path& ledger, uint64_t seed,
                      uint64_t kill_at) {
  const int log = ::open(ledger.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) die("ledger", ledger.string());
  // The ledger is already open, so its open gets no number, but its later writes do.
  // start_counting clears any armed kill, so kill_at_call has to come second.
  if (kill_at != 0) {
    start_counting();
    kill_at_call(kill_at);
  }
  auto index = open_index(folder);
  if (!index) die("open", index.error().to_string());
  auto writer = writer::IndexWriter::open(*index, 30'000'000);
  if (!writer) die("writer", writer.error().to_string());
  // The documents committed so far, to pick deletes from.
  auto live = committed_paths(folder);
  if (!live) die("read", live.error().to_string());
  // Holds what a delete may pick: the documents found at the start plus those added since,
  // including ones from the current round that are not yet committed.
  std::vector<std::string> paths(live->begin(), live->end());
  std::mt19937_64 rng(seed);
  for (uint64_t round = 1;; ++round) {
    const int adds = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < adds; ++i) {
      const std::string path = "s" + std::to_string(seed) + "r" + std::to_string(round) + "d" +
                               std::to_string(i);
      document::SkelvanDocument doc;
      doc.add_text(kPath, path);
      doc.add_text(kBody, "words of " + path + " and more words to index " + std::to_string(i));
      log_line(log, "A " + path);
      if (!writer->add_document(std::move(doc))) die("add", path);
      paths.push_back(path);
    }
    const int deletes = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < deletes && !paths.empty(); ++i) {
      const size_t at = std::uniform_int_distribution<size_t>(0, paths.size() - 1)(rng);
      log_line(log, "D " + paths[at]);
      if (!writer->delete_term(schema::Term::from_field_text(kPath, paths[at]))) die("delete", "");
      // Fills the gap with the last path instead of shifting the rest; order does not matter to a
      // random pick. Deleting index 0 of [a, b, c] leaves [c, b].
      paths[at] = paths.back();
      paths.pop_back();
    }
    // From this line until the C line a kill may land on either side of the commit, so the checker
    // then accepts both results.
    log_line(log, "P " + std::to_string(round));
    if (auto committed = writer->commit(); !committed) die("commit", committed.error().to_string());
    log_line(log, "C " + std::to_string(round));
  }
}

// Adds to *commits without resetting it, so the caller sets the starting value. The ledger must
// cover just the work done since engine-start.txt was written; replaying older adds on top of that
// file would count their documents twice.
std::vector<std::string> check_engine(const fs::path& folder, const fs::path& ledger,
                                      uint64_t* commits) {
  // Replay the ledger: the documents of the last commit that returned, and
  // of the one begun after it.
  std::multiset<std::string> committed;
  std::multiset<std::string> pending;
  bool in_flight = false;
  {
    // Documents committed before this child ran are the starting point.
    std::ifstream in(folder.parent_path() / "engine-start.txt");
    std::string line;
    while (std::getline(in, line)) committed.insert(line);
    pending = committed;
  }
  std::multiset<std::string> staged = committed;
  std::ifstream in(ledger);
  std::string line;
  // Example: starting from {a}, the lines A b, P 1, C 1, D a, P 2 leave committed {a, b} and
  // pending {b} with a commit in flight, so an index holding either set passes.
  while (std::getline(in, line)) {
    if (line.size() < 2) continue;
    const std::string rest = line.substr(2);
    switch (line[0]) {
      case 'A': staged.insert(rest); break;
      case 'D': staged.erase(rest); break;
      case 'P':
        pending = staged;
        in_flight = true;
        break;
      case 'C':
        committed = pending;
        in_flight = false;
        ++*commits;
        break;
    }
  }
  std::vector<std::string> problems;
  auto found = committed_paths(folder);
  if (!found) {
    problems.push_back("the index does not open at its last commit: " + found.error().to_string());
    return problems;
  }
  // The pending set counts only while a commit is in flight. A mix of the two sets fails, since a
  // commit must land whole or not at all.
  if (*found != committed && !(in_flight && *found == pending)) {
    problems.push_back("the index holds " + std::to_string(found->size()) +
                       " documents; the last commit had " + std::to_string(committed.size()) +
                       (in_flight ? " and the one in flight " + std::to_string(pending.size())
                                  : std::string()));
  }
  // Written even after a mismatch, so the next check measures from what the index really holds and
  // does not report the same difference again. When the index cannot be read, the old file stays.
  std::ofstream out(folder.parent_path() / "engine-start.txt", std::ios::trunc);
  for (const auto& path : *found) out << path << "\n";
  return problems;
}

}  // namespace velmo::reliability
