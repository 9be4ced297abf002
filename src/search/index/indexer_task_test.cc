// The indexer task driven directly: batches, full scans and their lines,
// with the index and the rows looked at after each commit.
#include "search/index/indexer_task.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <thread>

#include "corpus/vault_generator.h"
#include "db/database.h"
#include "search/index/index_folder.h"
#include "search/index/indexer_testing.h"
#include "search/tasks.h"
#include "testing/unprivileged.h"

namespace velmo::search::index {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RecordingApp;
using testing::TestVault;

class IndexerTaskTest : public ::testing::Test {
 protected:
  IndexerTaskTest() : vault_(velmo::testing::ScratchPlace::kOpenToOthers) {}

  // Opens the index and makes the task; `data_dir` defaults to the vault's.
  void start(std::optional<fs::path> data_dir = std::nullopt) {
    fs::create_directories(vault_.index_folder());
    auto index = open_index_folder(vault_.index_folder(), schema_);
    ASSERT_TRUE(index.has_value()) << index.error().message();
    index_.emplace(std::move(*index));
    schema_.register_tokenizers(*index_);
    auto writer = open_writer(*index_);
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    auto [tx, rx] = make_job_channel();
    sender_.emplace(std::move(tx));
    task_ = std::make_unique<IndexerTask>(
        IndexerTaskParts{std::move(*writer), *index_, std::move(rx), schema_, vault_.root(),
                         data_dir.value_or(vault_.data()), app_.handle(), stamps_, backlinks_});
  }

  uint64_t count(std::string_view path) { return testing::count_path(*index_, schema_, path); }

  // The paths with a notes row, and those with task rows, sorted.
  std::vector<std::string> rows(std::string_view sql) {
    auto db = db::Database::open(vault_.data());
    EXPECT_TRUE(db.has_value());
    std::vector<std::string> out;
    auto statement = db->connection().prepare(sql);
    while (statement->step().value_or(false)) out.emplace_back(statement->text(0));
    std::ranges::sort(out);
    return out;
  }
  std::vector<std::string> note_rows() { return rows("SELECT path FROM notes"); }
  std::vector<std::string> task_rows() { return rows("SELECT DISTINCT note_path FROM tasks"); }

  size_t lines_with(std::string_view text) {
    return std::ranges::count_if(app_.lines(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  TestVault vault_;
  RecordingApp app_;
  SearchSchema schema_ = SearchSchema::build();
  IndexedStamps stamps_;
  BacklinkCounts backlinks_;
  std::optional<skelvan::index::Index> index_;
  std::optional<JobSender> sender_;  // keeps the channel open
  std::unique_ptr<IndexerTask> task_;
};

TEST_F(IndexerTaskTest, TheLastJobOfAPathWins) {
  vault_.write("a.md", "# A\n- [ ] task\n[[b]]\n");
  vault_.write("b.md", "# B\n");
  start();
  task_->apply_batch(std::vector{IndexJob::changed("a.md"), IndexJob::changed("b.md")});
  task_->commit_batches();
  EXPECT_EQ(count("a.md"), 1u);
  EXPECT_EQ(backlinks_.get("b.md"), 1u);
  EXPECT_EQ(task_->known_paths(), (std::vector<std::string>{"a.md", "b.md"}));

  // Changed then Removed: the note goes, rows and all.
  task_->apply_batch(std::vector{IndexJob::changed("a.md"), IndexJob::removed("a.md")});
  task_->commit_batches();
  EXPECT_EQ(count("a.md"), 0u);
  EXPECT_EQ(note_rows(), std::vector<std::string>{"b.md"});
  EXPECT_THAT(task_rows(), IsEmpty());
  EXPECT_EQ(backlinks_.get("b.md"), 0u);
  EXPECT_FALSE(stamps_.snapshot().contains("a.md"));

  // Removed then Changed: the note is read again.
  task_->apply_batch(std::vector{IndexJob::removed("a.md"), IndexJob::changed("a.md")});
  task_->commit_batches();
  EXPECT_EQ(count("a.md"), 1u);
  EXPECT_EQ(note_rows(), (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_EQ(task_rows(), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(stamps_.snapshot().contains("a.md"));
  EXPECT_EQ(app_.events().named(kCommittedEvent).size(), 3u);
  EXPECT_THAT(app_.events().named(kProgressEvent), IsEmpty());
}

TEST_F(IndexerTaskTest, AVanishedFileKeepsItsDocumentUntilRemoved) {
  vault_.write("a.md", "text\n");
  start();
  task_->apply_batch(std::vector{IndexJob::changed("a.md")});
  task_->commit_batches();
  ASSERT_TRUE(stamps_.snapshot().contains("a.md"));
  vault_.remove("a.md");

  task_->apply_batch(std::vector{IndexJob::changed("a.md")});
  task_->commit_batches();
  EXPECT_EQ(count("a.md"), 1u);
  EXPECT_FALSE(stamps_.snapshot().contains("a.md"));
  EXPECT_THAT(app_.lines(), Contains(HasSubstr("upsert a.md failed: ")));
  // A new note that cannot be read leaves the known paths again.
  task_->apply_batch(std::vector{IndexJob::changed("never.md")});
  EXPECT_EQ(task_->known_paths(), std::vector<std::string>{"a.md"});

  // The lookup of known paths was rebuilt without it: a.md is still known.
  task_->apply_batch(std::vector{IndexJob::removed("a.md")});
  task_->commit_batches();
  EXPECT_EQ(count("a.md"), 0u);
  EXPECT_THAT(task_->known_paths(), IsEmpty());
}

// How the main loop treats a batch of `jobs` path jobs, with or without a
// full-scan request behind them, sent before the last sender goes.
struct LoopCase {
  size_t jobs;
  bool full_scan_behind;
  bool scans;
  std::string_view line;  // the scan's first line, when it scans
};

class IndexerLoopTest : public IndexerTaskTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(IndexerLoopTest, BatchesOverTwoHundredJobsOrBeforeAScanBecomeOneScan) {
  const LoopCase& c = GetParam();
  for (size_t i = 0; i < c.jobs; ++i) vault_.write("n" + std::to_string(i) + ".md", "note\n");
  start();
  for (size_t i = 0; i < c.jobs; ++i)
    sender_->send(IndexJob::changed("n" + std::to_string(i) + ".md"));
  if (c.full_scan_behind) sender_->send(IndexJob::full_scan());
  {
    std::jthread loop([&] { task_->run(); });
    // A scan runs to its end while the vault is open; a batch is committed
    // when the vault closes within its 500 ms.
    if (c.scans) {
      ASSERT_TRUE(app_.events().wait_for(kCommittedEvent, 1, std::chrono::seconds(60)));
    }
    sender_.reset();
  }

  for (size_t i = 0; i < c.jobs; ++i) EXPECT_EQ(count("n" + std::to_string(i) + ".md"), 1u);
  if (c.scans) {
    EXPECT_THAT(app_.lines(), Contains(c.line));
    EXPECT_EQ(app_.events().named(kCommittedEvent).size(), 1u);
  } else {
    // Applied as a batch and committed quietly at the end, within the 500 ms.
    EXPECT_EQ(lines_with("full scan"), 0u);
    EXPECT_THAT(app_.events().events(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexerLoopTest,
    ::testing::Values(LoopCase{200, false, false, ""},
                      LoopCase{201, false, true, "full scan started (201 queued jobs folded in)"},
                      LoopCase{10, true, true, "full scan started (10 queued jobs folded in)"},
                      LoopCase{1, false, false, ""}));

TEST_F(IndexerTaskTest, TheCommittedEventFollowsAFailedCommit) {
  vault_.write("a.md", "text\n");
  start();
  task_->apply_batch(std::vector{IndexJob::changed("a.md")});
  // The index folder goes away under the writer.
  fs::rename(vault_.index_folder(), vault_.data() / "elsewhere");
  task_->commit_batches();
  EXPECT_EQ(lines_with("commit failed: "), 1u);
  EXPECT_EQ(app_.events().named(kCommittedEvent).size(), 1u);
  EXPECT_FALSE(task_->commit_pending());
}

TEST_F(IndexerTaskTest, AFullScanAddsMovedNotesDropsMissingOnesAndGhostRows) {
  vault_.write("a.md", "# A\n");
  vault_.write("old.md", "# Old\n- [ ] old task\n");
  start();
  task_->full_scan({});
  EXPECT_EQ(count("old.md"), 1u);
  // Another program renames a note; and rows that no document stands for
  // (an index wiped, a time without database) name notes that are gone.
  fs::rename(vault_.root() / "old.md", vault_.root() / "new.md");
  {
    auto db = db::Database::open(vault_.data());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->upsert_note(db::NoteRow{.path = "ghost.md", .title = "G", .hash = "1"}));
    const std::vector<ParsedTask> ghost_tasks = {{"ghost task", 0, 0, 0, false}};
    ASSERT_TRUE(db->replace_tasks_for("Inbox/gone.md", ghost_tasks));
  }
  task_->full_scan({});
  EXPECT_EQ(count("old.md"), 0u);
  EXPECT_EQ(count("new.md"), 1u);
  EXPECT_EQ(note_rows(), (std::vector<std::string>{"a.md", "new.md"}));
  EXPECT_EQ(task_rows(), std::vector<std::string>{"new.md"});
  EXPECT_EQ(task_->known_paths().size(), 2u);
  EXPECT_EQ(app_.marks(), (std::vector<std::string>{"full scan committed", "full scan committed"}));
}

// Whatever order the disk lists them in, a scan visits the notes in the
// byte order of their paths, which its rows keep.
TEST_F(IndexerTaskTest, AScanVisitsNotesInTheByteOrderOfTheirPaths) {
  const std::vector<std::string> sorted = {"B.md", "a.md", "b-c.md", "b.md", "b/a.md", "b/z.md"};
  for (std::string_view path : {"b/z.md", "a.md", "b.md", "b/a.md", "B.md", "b-c.md"}) {
    vault_.write(path, fmt::format("# {}\n[[a]]\n- [ ] task\n", path));
  }
  start();
  task_->full_scan({});
  const std::pair<std::string_view, std::string_view> keyed_by[] = {
      {"notes", "path"}, {"links", "source_path"}, {"tasks", "note_path"}};
  auto db = db::Database::open(vault_.data());
  ASSERT_TRUE(db.has_value());
  for (const auto& [table, column] : keyed_by) {
    auto statement =
        db->connection().prepare(fmt::format("SELECT {} FROM {} ORDER BY rowid", column, table));
    ASSERT_TRUE(statement.has_value());
    std::vector<std::string> visited;
    while (statement->step().value_or(false)) visited.emplace_back(statement->text(0));
    EXPECT_EQ(visited, sorted) << table;
  }
}

// A first scan's database indexes are built after its commit, while the
// task goes on: a note written again at once has its rows replaced, not
// added to, and the indexes are all there once the task is gone.
TEST_F(IndexerTaskTest, RowsWrittenRightAfterAFirstScanReplaceTheScansRows) {
  vault_.write("a.md", "# A\n[[b]] [[c]]\n- [ ] first\n");
  vault_.write("b.md", "# B\n");
  start();
  task_->full_scan({});
  vault_.write("a.md", "# A\n[[b]]\n- [ ] second\n");
  ASSERT_TRUE(task_->upsert("a.md").has_value());
  task_->commit_batches();
  task_.reset();

  // Read before the rows: Database::open's schema batch builds missing indexes.
  {
    auto raw = db::Connection::open(vault_.data() / "db.sqlite", db::Connection::Mode::kReadOnly);
    ASSERT_TRUE(raw.has_value());
    auto indexes =
        raw->prepare("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    ASSERT_TRUE(indexes.has_value() && indexes->step().value_or(false));
    EXPECT_EQ(indexes->int64(0), 5);
  }
  EXPECT_EQ(rows("SELECT source_path || '>' || target_text FROM links"),
            std::vector<std::string>{"a.md>b"});
  EXPECT_EQ(rows("SELECT text FROM tasks"), std::vector<std::string>{"second"});
  EXPECT_EQ(app_.marks(), std::vector<std::string>{"full scan committed"});
  EXPECT_EQ(lines_with("failed"), 0u);
}

TEST_F(IndexerTaskTest, AFullScanKeepsOneDocumentPerNoteOverUncommittedChanges) {
  vault_.write("a.md", "# A\n");
  vault_.write("b.md", "# B\n");
  start();
  // a.md's document is added but not committed: the committed index has no
  // a.md, yet the scan must still replace the document the writer holds.
  task_->apply_batch(std::vector{IndexJob::changed("a.md")});
  task_->full_scan({});
  EXPECT_EQ(count("a.md"), 1u);
  EXPECT_EQ(count("b.md"), 1u);

  // The same after a commit, with a new note and a changed one waiting.
  vault_.write("c.md", "# C\n");
  vault_.write("b.md", "# B changed\n");
  task_->apply_batch(std::vector{IndexJob::changed("c.md"), IndexJob::changed("b.md")});
  task_->full_scan({});
  EXPECT_EQ(count("a.md"), 1u);
  EXPECT_EQ(count("b.md"), 1u);
  EXPECT_EQ(count("c.md"), 1u);
  EXPECT_EQ(testing::stored_documents(*index_, schema_).size(), 3u);
}

TEST_F(IndexerTaskTest, AFolderThatCannotBeReadKeepsItsDocuments) {
  vault_.write("open.md", "text\n");
  vault_.write("locked/kept.md", "text\n");
  // Without a database (its folder is a file), so only the index is written.
  vault_.write("not-a-folder", "");
  start(vault_.root() / "not-a-folder");
  ASSERT_FALSE(task_->has_database());
  task_->full_scan({});
  ASSERT_EQ(count("locked/kept.md"), 1u);

  // The scan runs as a user who may not read "locked"; the index folder is
  // opened up to that user too.
  ::chmod(vault_.data().c_str(), 0777);
  for (const auto& entry : fs::recursive_directory_iterator(vault_.data())) {
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
  ::chmod((vault_.root() / "locked").c_str(), 0);
  {
    velmo::testing::UnprivilegedFileAccess unprivileged;
    task_->full_scan({});
  }
  ::chmod((vault_.root() / "locked").c_str(), 0755);
  EXPECT_EQ(count("locked/kept.md"), 1u);
  EXPECT_EQ(count("open.md"), 1u);
  EXPECT_EQ(task_->known_paths(), (std::vector<std::string>{"open.md"}));
  EXPECT_EQ(lines_with("full scan committed"), 2u) << ::testing::PrintToString(app_.lines());
}

// A note whose name is not UTF-8 is never indexed under the replacement
// text, which names another note; the line saying so comes once per opening.
TEST_F(IndexerTaskTest, NamesThatAreNotUtf8AreLeftOutWithOneLinePerOpening) {
  vault_.write("bad\xff.md", "lost\n");
  vault_.write("bad\xef\xbf\xbd.md", "its own note\n");
  start();
  task_->full_scan({});
  task_->full_scan({});
  EXPECT_EQ(task_->known_paths(), std::vector<std::string>{"bad\xef\xbf\xbd.md"});
  EXPECT_EQ(note_rows(), std::vector<std::string>{"bad\xef\xbf\xbd.md"});
  EXPECT_THAT(app_.lines(),
              Contains("left out notes and folders whose names are not UTF-8 (1 in all), such "
                       "as bad\xef\xbf\xbd.md"));
  EXPECT_EQ(lines_with("whose names are not UTF-8"), 1u);
}

TEST_F(IndexerTaskTest, AScanStopsBetweenNotesOnceEverySenderIsGone) {
  for (int i = 0; i < 30; ++i) vault_.write("n" + std::to_string(i) + ".md", "note\n");
  start();
  sender_.reset();
  task_->full_scan({});
  EXPECT_THAT(app_.lines(),
              Contains("full scan stopped after 0 of 30 notes: the vault was closed"));
  EXPECT_THAT(task_->known_paths(), IsEmpty());
  // It still commits and tells the windows it is idle.
  EXPECT_EQ(lines_with("full scan committed"), 1u);
  EXPECT_EQ(app_.events().named(kCommittedEvent).size(), 1u);
}

// What a first full scan of a vault leaves: the events and lines in their
// order, every row in the order written, and the stored documents by path.
struct ScanRecord {
  std::vector<std::string> events;  // name and payload
  std::vector<std::string> lines;
  std::vector<std::string> rows;  // table, rowid and every column
  std::vector<std::pair<std::string, std::vector<skelvan::document::FieldValue>>> documents;
  // Each note linked to, with the backlink count the scan left.
  std::vector<std::string> backlinks;

  friend bool operator==(const ScanRecord&, const ScanRecord&) = default;
};

std::vector<std::string> table_rows(const fs::path& data, std::string_view table) {
  auto db = db::Database::open(data);
  EXPECT_TRUE(db.has_value());
  std::vector<std::string> out;
  if (!db) return out;
  auto statement = db->connection().prepare(fmt::format("SELECT * FROM {} ORDER BY rowid", table));
  EXPECT_TRUE(statement.has_value());
  while (statement && statement->step().value_or(false)) {
    std::string row(table);
    for (int column = 0; column < statement->column_count(); ++column) {
      row += '|';
      row += statement->is_null(column) ? "NULL" : statement->text(column);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Scans `vault` into the fresh data folder `data` with `preparers` threads.
ScanRecord first_scan(const fs::path& vault, const fs::path& data, size_t preparers) {
  ScanRecord record;
  const SearchSchema schema = SearchSchema::build();
  fs::create_directories(data / "skelvan");
  auto index = open_index_folder(data / "skelvan", schema);
  EXPECT_TRUE(index.has_value());
  if (!index) return record;
  schema.register_tokenizers(*index);
  auto writer = open_writer(*index);
  EXPECT_TRUE(writer.has_value());
  if (!writer) return record;
  RecordingApp app;
  IndexedStamps stamps;
  BacklinkCounts backlinks;
  auto [tx, rx] = make_job_channel();
  {
    IndexerTask task(IndexerTaskParts{std::move(*writer), *index, std::move(rx), schema, vault,
                                      data, app.handle(), stamps, backlinks, preparers});
    task.full_scan({});
  }
  for (const auto& event : app.events().events()) {
    record.events.push_back(event.name + " " + event.payload.dump());
  }
  record.lines = app.lines();
  for (std::string_view table : {"notes", "links", "tasks"}) {
    std::ranges::move(table_rows(data, table), std::back_inserter(record.rows));
  }
  // The counts left are the database's: every target's, and no other path's.
  auto db = db::Database::open(data);
  EXPECT_TRUE(db.has_value());
  std::vector<std::string> counted;
  if (db) {
    EXPECT_TRUE(db->visit_backlink_counts([&](std::string_view path, uint32_t count) {
                    counted.push_back(fmt::format("{} {}", path, count));
                  }).has_value());
    auto notes = db->connection().prepare("SELECT path FROM notes");
    while (notes && notes->step().value_or(false)) {
      const std::string_view path = notes->text(0);
      if (const uint32_t count = backlinks.get(path); count != 0) {
        record.backlinks.push_back(fmt::format("{} {}", path, count));
      }
    }
  }
  std::ranges::sort(counted);
  std::ranges::sort(record.backlinks);
  EXPECT_EQ(record.backlinks, counted);
  for (const auto& [path, document] : testing::stored_documents(*index, schema)) {
    const auto values = document.field_values();
    record.documents.emplace_back(path, std::vector(values.begin(), values.end()));
  }
  return record;
}

TEST(ScanPreparersTest, SeveralPreparersScanAsTheTaskAloneDoes) {
  const velmo::testing::ScratchFolder scratch;
  corpus::VaultOptions options;
  options.seed = 5;
  options.note_count = 300;
  const fs::path vault = scratch.path() / "vault";
  auto made = corpus::generate_vault(vault, options);
  ASSERT_TRUE(made.has_value()) << made.error().message();

  const ScanRecord alone = first_scan(fs::canonical(vault), scratch.path() / "data-0", 0);
  EXPECT_THAT(alone.events, Contains(HasSubstr("\"done\":300")));
  EXPECT_THAT(alone.rows, Contains(HasSubstr("links|")));
  EXPECT_THAT(alone.rows, Contains(HasSubstr("tasks|")));
  EXPECT_THAT(alone.backlinks, Not(IsEmpty()));
  ASSERT_EQ(alone.documents.size(), 300u);
  for (const size_t preparers : {1, 3}) {
    const ScanRecord prepared = first_scan(
        fs::canonical(vault), scratch.path() / fmt::format("data-{}", preparers), preparers);
    EXPECT_EQ(prepared.events, alone.events) << preparers;
    EXPECT_EQ(prepared.lines, alone.lines) << preparers;
    EXPECT_EQ(prepared.rows, alone.rows) << preparers;
    EXPECT_EQ(prepared.documents, alone.documents) << preparers;
    EXPECT_EQ(prepared.backlinks, alone.backlinks) << preparers;
  }
}

TEST(TakeBatchTest, StopsAtAFullScanAndAtFiveThousandJobs) {
  auto [tx, rx] = make_job_channel();
  tx.send(IndexJob::removed("b"));
  tx.send(IndexJob::full_scan());
  tx.send(IndexJob::changed("c"));
  TakenBatch batch = take_batch(IndexJob::changed("a"), rx);
  EXPECT_EQ(batch.jobs, (std::vector{IndexJob::changed("a"), IndexJob::removed("b")}));
  EXPECT_TRUE(batch.full_scan);
  EXPECT_EQ(rx.try_recv(), IndexJob::changed("c"));

  for (int i = 0; i < 6000; ++i) tx.send(IndexJob::changed(std::to_string(i)));
  batch = take_batch(IndexJob::changed("first"), rx);
  EXPECT_EQ(batch.jobs.size(), kMaxBatchJobs);
  EXPECT_FALSE(batch.full_scan);
  std::vector<IndexJob> rest;
  EXPECT_EQ(rx.drain_into(rest, 10'000), 1001u);
}

TEST(IndexProgressTest, KeysInOrder) {
  EXPECT_EQ((IndexProgress{60, 25, "a.md", ProgressPhase::kIndexing}.to_json().dump()),
            R"({"total":60,"done":25,"current":"a.md","phase":"indexing"})");
  EXPECT_EQ((IndexProgress{}.to_json().dump()),
            R"({"total":0,"done":0,"current":null,"phase":"idle"})");
}

}  // namespace
}  // namespace velmo::search::index
