#include "skelvan/reader/index_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skelvan/common/thread_test_util.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/reader/test_warmer.h"
#include "skelvan/schema/schema.h"
#include "skelvan/writer/index_writer.h"

namespace skelvan::reader {
namespace {

namespace fs = std::filesystem;
using directory::testing::eventually;
using skelvan::testing::running_threads;
using testing::RecordingWarmer;

// The watcher's period in these tests: short, so commits show soon.
constexpr std::chrono::milliseconds kPollInterval{10};
// How long a test waits for what must happen; far above the period, for
// a loaded machine.
constexpr std::chrono::seconds kPatience{30};

constexpr schema::Field kPath{0};

schema::Schema note_schema() {
  schema::SchemaBuilder builder;
  schema::TextOptions path = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("raw").set_record_option(
          schema::IndexRecordOption::kBasic));
  path.stored = true;
  builder.add_field(schema::FieldEntry::new_text("path", path));
  return std::move(builder).build();
}

// The paths of the live notes a searcher sees, read from its stores.
std::multiset<std::string> paths(const core::Searcher& searcher) {
  std::multiset<std::string> out;
  for (size_t i = 0; i < searcher.segment_readers().size(); ++i) {
    auto alive = searcher.segment_readers()[i].doc_ids_alive();
    while (std::optional<DocId> doc = alive.next()) {
      auto stored = searcher.store_readers()[i].get(*doc);
      EXPECT_TRUE(stored.has_value());
      if (stored.has_value()) out.insert(std::string(stored->get_first(kPath)->as_str()));
    }
  }
  return out;
}

uint64_t generation_of(const IndexReader& reader) {
  return reader.searcher().generation().generation_id;
}

// An index with a fast-polling watcher and its writer.
class IndexReaderTest : public ::testing::Test {
 protected:
  IndexReaderTest() {
    auto directory = directory::MmapDirectory::open(folder_.path(), kPollInterval);
    auto index = index::Index::open_or_create(std::move(*directory), note_schema());
    SKELVAN_CHECK(index.has_value(), "the test index opens");
    index_.emplace(std::move(*index));
    auto lock = index_->directory().acquire_lock(directory::kIndexWriterLock);
    SKELVAN_CHECK(lock.has_value(), "the writer lock is free");
    auto writer = writer::IndexWriter::create(*index_, 1, 20'000'000, std::move(*lock));
    SKELVAN_CHECK(writer.has_value(), "the writer opens");
    writer_.emplace(std::move(*writer));
  }

  IndexReader open_reader(ReloadMode mode, std::vector<std::weak_ptr<Warmer>> warmers = {},
                          size_t warming_threads = 1) {
    auto reader = try_into(index_->reader_builder()
                               .set_reload_policy(mode)
                               .set_warmers(std::move(warmers))
                               .set_num_warming_threads(warming_threads));
    SKELVAN_CHECK(reader.has_value(), "the reader opens");
    return std::move(*reader);
  }

  // Adds a note per path, deletes a note per path, and commits.
  void commit(const std::vector<std::string>& added, const std::vector<std::string>& deleted = {}) {
    for (const std::string& path : deleted) {
      ASSERT_TRUE(writer_->delete_term(schema::Term::from_field_text(kPath, path)).has_value());
    }
    for (const std::string& path : added) {
      document::SkelvanDocument note;
      note.add_text(kPath, path);
      ASSERT_TRUE(writer_->add_document(std::move(note)).has_value());
    }
    ASSERT_TRUE(writer_->commit().has_value());
  }

  directory::testing::TempFolder folder_;
  std::optional<index::Index> index_;
  std::optional<writer::IndexWriter> writer_;
};

using Paths = std::multiset<std::string>;

TEST_F(IndexReaderTest, AnIndexWithoutSegmentsGivesAnEmptySearcherAndReloads) {
  for (ReloadMode mode : {ReloadMode::kManualReload, ReloadMode::kReloadOnCommit}) {
    IndexReader reader = open_reader(mode);
    const core::Searcher searcher = reader.searcher();
    EXPECT_TRUE(searcher.segment_readers().empty());
    EXPECT_EQ(searcher.num_docs(), 0u);
    EXPECT_TRUE(reader.reload().has_value());
    EXPECT_TRUE(reader.searcher().segment_readers().empty());
  }
}

TEST_F(IndexReaderTest, SearchersShareAGenerationUntilAReloadRaisesIt) {
  commit({"a.md"});
  IndexReader reader = open_reader(ReloadMode::kManualReload);
  const IndexReader clone = reader;
  const uint64_t first = generation_of(reader);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(generation_of(reader), first);
  EXPECT_EQ(generation_of(clone), first);

  ASSERT_TRUE(clone.reload().has_value());
  EXPECT_EQ(generation_of(reader), first + 1);
  EXPECT_EQ(generation_of(clone), first + 1);
  EXPECT_EQ(paths(reader.searcher()), Paths{"a.md"});
}

TEST_F(IndexReaderTest, AFailedReloadReturnsItsErrorAndKeepsTheSearcher) {
  commit({"a.md", "b.md"});
  IndexReader reader = open_reader(ReloadMode::kManualReload);
  const core::Searcher before = reader.searcher();
  ASSERT_EQ(before.segment_readers().size(), 1u);

  // "meta.json" naming a segment none of whose files exist.
  const std::string sound_meta = folder_.read("meta.json");
  const std::string id = before.segment_readers()[0].segment_id().hyphenated_string();
  std::string broken_meta = sound_meta;
  const size_t at = broken_meta.find(id);
  ASSERT_NE(at, std::string::npos) << broken_meta;
  broken_meta.replace(at, id.size(), index::SegmentId::generate_random().hyphenated_string());
  folder_.write("meta.json", broken_meta);

  SkelvanResult<void> reloaded = reader.reload();
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_EQ(reloaded.error().kind(), SkelvanError::Kind::kOpenReadError)
      << reloaded.error().to_string();
  EXPECT_EQ(generation_of(reader), before.generation().generation_id);
  EXPECT_EQ(paths(reader.searcher()), (Paths{"a.md", "b.md"}));

  // A build that never opened its segments used up no generation id.
  folder_.write("meta.json", sound_meta);
  ASSERT_TRUE(reader.reload().has_value());
  EXPECT_EQ(generation_of(reader), before.generation().generation_id + 1);
}

TEST_F(IndexReaderTest, ACommitShowsWithoutReloadOnlyWhenReloadingOnCommit) {
  IndexReader manual = open_reader(ReloadMode::kManualReload);
  IndexReader on_commit = open_reader(ReloadMode::kReloadOnCommit);
  commit({"a.md"});
  EXPECT_TRUE(eventually([&] { return on_commit.searcher().num_docs() == 1; }, kPatience));

  // The watcher has run its callbacks for that commit; the manual reader
  // has none and still shows the index as it opened it.
  EXPECT_EQ(manual.searcher().num_docs(), 0u);
  ASSERT_TRUE(manual.reload().has_value());
  EXPECT_EQ(paths(manual.searcher()), Paths{"a.md"});
}

TEST_F(IndexReaderTest, NoReloadRunsOnceTheLastCloneIsGone) {
  auto gone_warmer = std::make_shared<RecordingWarmer>();
  auto witness_warmer = std::make_shared<RecordingWarmer>();
  std::optional<IndexReader> reader = open_reader(ReloadMode::kReloadOnCommit, {gone_warmer});
  std::optional<IndexReader> clone = *reader;
  // The watcher's first poll counts as a change but finds the segments the
  // reader opened with; a commit shows once the broadcast that saw it has
  // reloaded, and later polls find nothing new until the next commit.
  commit({"first.md"});
  ASSERT_TRUE(eventually([&] { return clone->searcher().num_docs() == 1; }, kPatience));
  const size_t prepared = gone_warmer->prepared_ids().size();
  reader.reset();
  clone.reset();

  // Two commits, the second made once the witness has seen the first: the
  // watcher finishes a broadcast before it polls again, so when the witness
  // sees the second one, every callback of the first broadcast has run.
  IndexReader witness = open_reader(ReloadMode::kReloadOnCommit, {witness_warmer});
  commit({"a.md"});
  ASSERT_TRUE(eventually([&] { return witness.searcher().num_docs() == 2; }, kPatience));
  commit({"b.md"});
  ASSERT_TRUE(eventually([&] { return witness.searcher().num_docs() == 3; }, kPatience));
  EXPECT_EQ(gone_warmer->prepared_ids().size(), prepared);
}

TEST_F(IndexReaderTest, ReloadIfChangedRebuildsOnlyForANewSegmentOrNewDeletes) {
  commit({"a.md"});
  IndexReader reader = open_reader(ReloadMode::kManualReload);
  const uint64_t first = generation_of(reader);
  const auto reloaded = [&] {
    SkelvanResult<bool> done = reader.reload_if_changed();
    EXPECT_TRUE(done.has_value()) << done.error().to_string();
    return done.value_or(false);
  };

  // Nothing committed since, then a commit with nothing in it: the same
  // searcher, no new generation.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(reloaded());
    EXPECT_EQ(generation_of(reader), first);
    commit({});
  }

  // A new segment, then deletes alone: each shows.
  commit({"b.md"});
  EXPECT_TRUE(reloaded());
  EXPECT_EQ(generation_of(reader), first + 1);
  EXPECT_EQ(paths(reader.searcher()), (Paths{"a.md", "b.md"}));
  commit({}, {"a.md"});
  EXPECT_TRUE(reloaded());
  EXPECT_EQ(paths(reader.searcher()), Paths{"b.md"});
  EXPECT_FALSE(reloaded());
  EXPECT_EQ(generation_of(reader), first + 2);

  // An unreadable "meta.json" is an error; the searcher stays.
  folder_.write("meta.json", "{");
  EXPECT_FALSE(reader.reload_if_changed().has_value());
  EXPECT_EQ(paths(reader.searcher()), Paths{"b.md"});
}

// A check that found no change remembers the text it read, for the
// generation it compared it with: after a reload to another generation the
// same text is compared again, not taken as unchanged.
TEST_F(IndexReaderTest, ReloadIfChangedComparesAKnownTextWithTheCurrentGenerationOnly) {
  commit({"a.md"});
  IndexReader reader = open_reader(ReloadMode::kManualReload);
  ASSERT_EQ(reader.reload_if_changed(), false);
  const std::string only_a = folder_.read("meta.json");

  commit({"b.md"});
  ASSERT_TRUE(reader.reload().has_value());
  ASSERT_EQ(paths(reader.searcher()), (Paths{"a.md", "b.md"}));
  ASSERT_EQ(reader.reload_if_changed(), false);

  // The first commit's text again, as another writer might leave it: it
  // lists other segments than the current searcher's.
  folder_.write("meta.json", only_a);
  EXPECT_EQ(reader.reload_if_changed(), true);
  EXPECT_EQ(paths(reader.searcher()), Paths{"a.md"});
  EXPECT_EQ(reader.reload_if_changed(), false);
}

TEST_F(IndexReaderTest, ACommitThatChangedNothingRebuildsNothingOnCommit) {
  commit({"a.md"});
  IndexReader reader = open_reader(ReloadMode::kReloadOnCommit);
  commit({"b.md"});
  ASSERT_TRUE(eventually([&] { return reader.searcher().num_docs() == 2; }, kPatience));
  const uint64_t settled = generation_of(reader);

  // Two empty commits, each given a few polls of the watcher to be seen on
  // its own, then one that adds a note: once that one shows, the broadcasts
  // of the empty ones have run, and they built nothing.
  for (int round = 0; round < 2; ++round) {
    commit({});
    std::this_thread::sleep_for(5 * kPollInterval);
  }
  commit({"c.md"});
  ASSERT_TRUE(eventually([&] { return reader.searcher().num_docs() == 3; }, kPatience));
  EXPECT_EQ(generation_of(reader), settled + 1);
}

TEST_F(IndexReaderTest, ASearcherTakenBeforeAReloadKeepsItsOwnDocuments) {
  commit({"a.md", "b.md"});
  IndexReader reader = open_reader(ReloadMode::kManualReload);
  const core::Searcher before = reader.searcher();
  commit({"c.md"}, {"a.md"});
  ASSERT_TRUE(reader.reload().has_value());

  EXPECT_EQ(paths(before), (Paths{"a.md", "b.md"}));
  EXPECT_EQ(before.num_docs(), 2u);
  EXPECT_EQ(paths(reader.searcher()), (Paths{"b.md", "c.md"}));
}

TEST_F(IndexReaderTest, NoWarmingThreadEverStartsWithoutAWarmer) {
  EXPECT_TRUE(eventually([] { return running_threads("skelvan-warm") == 0; }, kPatience));
  auto expired = std::make_shared<RecordingWarmer>();
  std::weak_ptr<Warmer> expired_ref = expired;
  expired.reset();
  IndexReader plain = open_reader(ReloadMode::kReloadOnCommit, {}, 4);
  IndexReader orphaned = open_reader(ReloadMode::kReloadOnCommit, {expired_ref, expired_ref}, 4);
  for (int round = 1; round <= 3; ++round) {
    commit({"note" + std::to_string(round) + ".md"});
    ASSERT_TRUE(plain.reload().has_value());
    ASSERT_TRUE(orphaned.reload().has_value());
    EXPECT_EQ(running_threads("skelvan-warm"), 0u);
  }
  EXPECT_TRUE(eventually([&] { return orphaned.searcher().num_docs() == 3; }, kPatience));
  EXPECT_EQ(running_threads("skelvan-warm"), 0u);
}

TEST_F(IndexReaderTest, WarmersPrepareBeforeASearcherIsCurrentAndHearWhenOneDies) {
  auto warmer = std::make_shared<RecordingWarmer>();
  std::atomic<const IndexReader*> opened = nullptr;
  std::atomic<int> prepared_while_current = 0;
  warmer->set_on_prepare([&](const core::Searcher& fresh) {
    const IndexReader* reader = opened.load();
    if (reader != nullptr && generation_of(*reader) == fresh.generation().generation_id) {
      ++prepared_while_current;
    }
  });
  IndexReader reader = open_reader(ReloadMode::kManualReload, {warmer});
  opened = &reader;
  EXPECT_EQ(warmer->prepared_ids(), (std::vector<uint64_t>{0}));

  std::optional<core::Searcher> first = reader.searcher();
  commit({"a.md"});
  ASSERT_TRUE(reader.reload().has_value());
  EXPECT_EQ(warmer->prepared_ids(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(prepared_while_current, 0);
  EXPECT_EQ(running_threads("skelvan-warm-gc"), 1u);
  EXPECT_TRUE(warmer->gc_calls().empty());

  first.reset();
  ASSERT_TRUE(eventually([&] { return !warmer->gc_calls().empty(); }, kPatience));
  EXPECT_EQ(warmer->gc_calls()[0], (std::vector<uint64_t>{1}));
}

TEST_F(IndexReaderTest, AFailingWarmerFailsTheReloadAndUsesUpAnId) {
  // A reader whose first searcher is refused is not opened.
  auto failing = std::make_shared<RecordingWarmer>("not today");
  auto opened = try_into(index_->reader_builder().set_warmers({failing}));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), "not today");

  // A warmer that refuses the searchers of one reload.
  bool refuse = false;
  class Refusing final : public Warmer {
   public:
    explicit Refusing(const bool* refuse) : refuse_(refuse) {}
    SkelvanResult<void> prepare_searcher(const core::Searcher&) override {
      if (*refuse_) return std::unexpected(SkelvanError::internal_error("refused"));
      return {};
    }
    void gc_generations(std::span<const core::SearcherGeneration* const>) override {}

   private:
    const bool* refuse_;
  };
  auto refusing = std::make_shared<Refusing>(&refuse);
  IndexReader refused = open_reader(ReloadMode::kManualReload, {refusing});
  commit({"a.md"});
  refuse = true;
  SkelvanResult<void> reloaded = refused.reload();
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_EQ(reloaded.error().text(), "refused");
  EXPECT_EQ(generation_of(refused), 0u);
  EXPECT_EQ(refused.searcher().num_docs(), 0u);

  refuse = false;
  ASSERT_TRUE(refused.reload().has_value());
  EXPECT_EQ(generation_of(refused), 2u);
  EXPECT_EQ(refused.searcher().num_docs(), 1u);
}

// Searchers taken on several threads while others reload and the writer
// commits: each is a whole generation, and ids seen by one thread after a
// single reloader never go back.
using IndexReaderConcurrencyTest = IndexReaderTest;

TEST_F(IndexReaderConcurrencyTest, SearchersStayWholeWhileReloadsReplaceThem) {
  IndexReader reader = open_reader(ReloadMode::kReloadOnCommit);
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::vector<std::jthread> searching;
  for (int t = 0; t < 3; ++t) {
    searching.emplace_back([&] {
      while (!done.load()) {
        const core::Searcher searcher = reader.searcher();
        // Every commit adds two notes.
        if (searcher.num_docs() % 2 != 0 || paths(searcher).size() != searcher.num_docs()) {
          ++torn;
        }
      }
    });
  }
  std::jthread reloading([&] {
    while (!done.load()) EXPECT_TRUE(reader.reload().has_value());
  });
  for (int round = 0; round < 5; ++round) {
    commit({"a" + std::to_string(round) + ".md", "b" + std::to_string(round) + ".md"});
  }
  EXPECT_TRUE(eventually([&] { return reader.searcher().num_docs() == 10; }, kPatience));
  done = true;
  searching.clear();
  reloading.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(IndexReaderConcurrencyTest, ConcurrentReloadsNeverOverlapTheirWarming) {
  class Exclusive final : public Warmer {
   public:
    SkelvanResult<void> prepare_searcher(const core::Searcher&) override { return enter(); }
    void gc_generations(std::span<const core::SearcherGeneration* const>) override {
      (void)enter();
    }
    int overlaps() const { return overlaps_; }

   private:
    SkelvanResult<void> enter() {
      if (inside_.exchange(true)) ++overlaps_;
      std::this_thread::yield();
      inside_ = false;
      return {};
    }
    std::atomic<bool> inside_ = false;
    std::atomic<int> overlaps_ = 0;
  };
  auto first = std::make_shared<Exclusive>();
  auto second = std::make_shared<Exclusive>();
  IndexReader reader = open_reader(ReloadMode::kReloadOnCommit, {first, second}, 2);
  std::vector<std::jthread> reloading;
  for (int t = 0; t < 3; ++t) {
    reloading.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        std::optional<core::Searcher> held = reader.searcher();
        EXPECT_TRUE(reader.reload().has_value());
      }
    });
  }
  commit({"a.md"});
  reloading.clear();
  EXPECT_TRUE(eventually([&] { return reader.searcher().num_docs() == 1; }, kPatience));
  EXPECT_EQ(first->overlaps(), 0);
  EXPECT_EQ(second->overlaps(), 0);
}

}  // namespace
}  // namespace skelvan::reader
