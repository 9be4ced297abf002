// Indexer::open end to end: a generated vault scanned by the indexer task,
// its events, documents and rows, and a second opening that finds nothing to
// add.
#include "search/index/indexer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "corpus/vault_generator.h"
#include "db/database.h"
#include "search/index/indexer_testing.h"
#include "search/index/note_document.h"
#include "search/tasks.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note.h"
#include "vault/note_files.h"

namespace velmo::search {
namespace {

using index::testing::RecordingApp;
using index::testing::TestVault;
using nlohmann::ordered_json;
using ::testing::Contains;

// The longest a single wait may take; a passing run goes on as soon as the awaited thing has
// happened.
constexpr auto kPatience = std::chrono::seconds(60);

// Waits until the task of `indexer` has ended once `indexer` is dropped.
void close(std::optional<Indexer>& indexer) {
  ASSERT_TRUE(indexer.has_value());
  indexer->shutdown();
  // The future must be taken before the reset, which destroys the Indexer it comes from. Waiting
  // on it afterwards shows that the task really ends once its owner is gone.
  auto ended = indexer->task_ended();
  indexer.reset();
  ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
}

// The notes a scan visits, in its order: the byte order of their paths.
std::vector<std::string> scan_order(const std::filesystem::path& root) {
  vault::VaultWalk walk;
  EXPECT_TRUE(vault::walk_dir(root, walk).has_value());
  // std::string compares its chars as unsigned bytes, so this plain sort gives the byte order:
  // "B.md" comes before "a.md", and "b-c.md" before "b.md" because '-' is 0x2D and '.' is 0x2E.
  std::ranges::sort(walk.notes);
  return walk.notes;
}

class GeneratedVaultIndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TestVault has already made the vault folder and it is still empty, so a plain remove can
    // delete it and the generator starts from a path that does not exist. root() keeps the
    // canonical path found earlier.
    std::filesystem::remove(vault_.root());
    corpus::VaultOptions options;
    options.seed = 11;
    options.note_count = 60;
    auto made = corpus::generate_vault(vault_.root(), options);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    notes_ = scan_order(vault_.root());
    ASSERT_EQ(notes_.size(), 60u);
  }

  TestVault vault_;
  std::vector<std::string> notes_;  // in the scan's order
};

// The stages depend on their order: the index is looked at while the indexer is open, the raw
// database after it is closed but before Database::open, and the second opening needs the folders
// the first one filled.
TEST_F(GeneratedVaultIndexerTest, FirstScanEventsDocumentsAndRowsThenASecondOpenAddsNothing) {
  RecordingApp app;
  auto opened = Indexer::open(vault_.root(), vault_.data(), app.handle());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::optional<Indexer> indexer(std::move(*opened));
  // The committed event is the last one expected, so once it has come the whole event list can be
  // compared without a further wait.
  ASSERT_TRUE(app.events().wait_for(index::kCommittedEvent, 1, kPatience));

  // Builds one expected payload. ordered_json keeps the keys in the order written here, and an
  // absent `current` becomes an explicit null, so the text comparison below also checks key order
  // and that the key is there.
  auto progress = [](uint64_t total, uint64_t done, std::optional<std::string> current,
                     std::string_view phase) {
    return ordered_json{{"total", total},
                        {"done", done},
                        {"current", current ? ordered_json(*current) : ordered_json(nullptr)},
                        {"phase", phase}};
  };
  ordered_json expected = ordered_json::array();
  expected.push_back(
      {{"name", "velmo:index-progress"}, {"payload", progress(0, 0, {}, "scanning")}});
  // Progress is expected after every 25th note and after the last, so 60 notes give 25, 50 and 60.
  // `done` counts from one and notes_ from zero: done 25 names notes_[24].
  for (size_t i : {25, 50, 60}) {
    expected.push_back({{"name", "velmo:index-progress"},
                        {"payload", progress(60, i, notes_[i - 1], "indexing")}});
  }
  expected.push_back(
      {{"name", "velmo:index-progress"}, {"payload", progress(60, 60, {}, "committing")}});
  expected.push_back({{"name", "velmo:index-progress"}, {"payload", progress(0, 0, {}, "idle")}});
  expected.push_back({{"name", "velmo:index-committed"}, {"payload", nullptr}});
  ordered_json got = ordered_json::array();
  for (const auto& event : app.events().events()) {
    EXPECT_EQ(event.target, runtime::EventTarget::all());
    got.push_back({{"name", event.name}, {"payload", event.payload}});
  }
  EXPECT_EQ(got.dump(), expected.dump());
  EXPECT_EQ(app.marks(), std::vector<std::string>{"full scan committed"});
  EXPECT_THAT(app.lines(), Contains("full scan started (0 queued jobs folded in)"));

  // Searches see the commit once the reader has reloaded after it.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The loop ends either at 60 documents or at the deadline; the check after it tells the two
  // apart.
  while (indexer->reader().searcher().num_docs() < 60 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(indexer->reader().searcher().num_docs(), 60u);

  // Every note is found by its path, once.
  const SearchSchema& schema = indexer->schema();
  for (const std::string& note : notes_) {
    EXPECT_EQ(index::testing::count_path(indexer->index(), schema, note), 1u) << note;
  }

  // One note's document holds the values a document of the note is built
  // from, in their order (the stored fields of them).
  const std::string& sample = notes_[7];
  auto read = vault::Note::read(vault_.root(), sample);
  ASSERT_TRUE(read.has_value());
  const auto parsed = frontmatter::parse_content(read->content);
  const auto built = index::note_document(schema, sample, read->content.size(), parsed,
                                          {read->created_at, read->modified_at}, read->hash);
  std::vector<skelvan::document::FieldValue> stored_values;
  for (const auto& value : built.field_values()) {
    if (schema.schema.entry(value.field()).is_stored()) stored_values.push_back(value);
  }
  const auto docs = index::testing::stored_documents(indexer->index(), schema);
  ASSERT_EQ(docs.count(sample), 1u);
  const auto& stored = docs.find(sample)->second;
  EXPECT_TRUE(std::ranges::equal(stored.field_values(), stored_values));

  EXPECT_EQ(indexer->stamps().snapshot().size(), 60u);

  // Taken while the indexer is still open, for comparison with the second opening. max_docs adds
  // up the segments' max_doc without going through the live document ids, so it is a different
  // measure from the count of stored documents.
  const uint64_t docs_before = index::testing::max_docs(indexer->index());
  close(indexer);

  // The scan filled the empty database in bulk: its indexes were built again
  // at the end, each holding every row, by the time the indexer is closed. (Read
  // before Database::open, whose schema batch would build missing ones.)
  {
    auto raw = db::Connection::open(vault_.data() / "db.sqlite", db::Connection::Mode::kReadOnly);
    ASSERT_TRUE(raw.has_value());
    // SQLite keeps a null `sql` for the indexes it makes itself for UNIQUE and PRIMARY KEY
    // constraints, so the condition leaves only those made by CREATE INDEX, five here.
    auto indexes =
        raw->prepare("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    ASSERT_TRUE(indexes.has_value() && indexes->step().value_or(false));
    EXPECT_EQ(indexes->int64(0), 5);
    // The check gives a single row "ok" when it finds no problem, and otherwise rows that describe
    // the problems, among them table rows missing from an index. The first row is therefore
    // enough.
    auto check = raw->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.has_value() && check->step().value_or(false));
    EXPECT_EQ(check->text(0), "ok");
  }

  // The rows are those the vault layer computes.
  {
    auto opened_db = db::Database::open(vault_.data());
    ASSERT_TRUE(opened_db.has_value());
    db::Database& db = *opened_db;
    const vault::LinkResolver resolver(notes_);
    for (const std::string& note : notes_) {
      auto n = vault::Note::read(vault_.root(), note);
      ASSERT_TRUE(n.has_value()) << note;
      auto row = db.connection().prepare(
          "SELECT title, created_at, modified_at, size_bytes, hash FROM notes WHERE path = ?1");
      ASSERT_TRUE(row.has_value());
      row->bind(1, note);
      ASSERT_TRUE(row->step().value_or(false)) << note;
      EXPECT_EQ(row->text(0), n->title);
      EXPECT_EQ(row->int64(1), n->created_at);
      EXPECT_EQ(row->int64(2), n->modified_at);
      EXPECT_EQ(static_cast<uint64_t>(row->int64(3)), n->size_bytes);
      EXPECT_EQ(row->text(4), n->hash);

      auto links = db.connection().prepare(
          "SELECT target_path, target_text, position FROM links WHERE source_path = ?1 "
          "ORDER BY position");
      links->bind(1, note);
      // Each link as "position|target path or -|target text".
      const auto row_of = [](size_t position, std::optional<std::string_view> path,
                             std::string_view text) {
        // A link without a target path, at position 12 with the text "x", becomes "12|-|x", so an
        // unresolved link is compared like the others.
        return std::to_string(position) + "|" + std::string(path.value_or("-")) + "|" +
               std::string(text);
      };
      std::vector<std::string> stored_links, expected_links;
      while (links->step().value_or(false)) {
        stored_links.push_back(row_of(static_cast<size_t>(links->int64(2)),
                                      links->optional_text(0), links->text(1)));
      }
      auto extracted = vault::extract_links_from_content(n->markdown_content, resolver, note);
      // The extractor's order is not relied on: both lists are put in order of position. Neither
      // the query nor this sort settles ties, so the positions within a note have to differ.
      std::ranges::sort(extracted, {}, &vault::ParsedLink::position);
      for (const vault::ParsedLink& link : extracted) {
        expected_links.push_back(row_of(link.position, link.resolved, link.target));
      }
      EXPECT_EQ(stored_links, expected_links) << note;

      auto tasks = db.connection().prepare(
          "SELECT line, text, checked, indent FROM tasks WHERE note_path = ?1 ORDER BY line");
      tasks->bind(1, note);
      std::vector<std::string> stored_tasks, expected_tasks;
      while (tasks->step().value_or(false)) {
        stored_tasks.push_back(std::to_string(tasks->int64(0)) + "|" + std::string(tasks->text(1)) +
                               "|" + std::to_string(tasks->int64(2)) + "|" +
                               std::to_string(tasks->int64(3)));
      }
      // Unlike the links, these are not sorted first: the query orders by line, so the comparison
      // also needs the extractor to return tasks in line order.
      for (const auto& task : extract_tasks_from_content(n->markdown_content)) {
        expected_tasks.push_back(std::to_string(task.line) + "|" + task.text + "|" +
                                 std::to_string(task.checked ? 1 : 0) + "|" +
                                 std::to_string(task.indent));
      }
      EXPECT_EQ(stored_tasks, expected_tasks) << note;
    }
  }

  // A second opening scans again and finds every note unchanged.
  RecordingApp again;
  auto reopened = Indexer::open(vault_.root(), vault_.data(), again.handle());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  indexer.emplace(std::move(*reopened));
  // `again` holds nothing from the first opening, so one committed event is enough to show that
  // the second scan is done.
  ASSERT_TRUE(again.events().wait_for(index::kCommittedEvent, 1, kPatience));
  // The vault has not changed, so a scan that wrote notes again would add documents and could
  // raise this total. The count of 60 after it checks that none were lost either.
  EXPECT_EQ(index::testing::max_docs(indexer->index()), docs_before);
  EXPECT_EQ(index::testing::stored_documents(indexer->index(), schema).size(), 60u);
  close(indexer);
}

}  // namespace
}  // namespace velmo::search
