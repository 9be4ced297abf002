// The state an Indexer shares with the commands: file stamps, backlink
// counts and the job channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "search/index/backlink_counts.h"
#include "search/index/file_stamp.h"
#include "search/index/index_job.h"
#include "search/index/task_database.h"
#include "testing/scratch_folder.h"
#include "vault/links.h"
#include "vault/packed_strings.h"

namespace velmo::search::index {
namespace {

using testing::ScratchFolder;

// The link is compared with its target's stamp, so a linked note counts as changed when the file
// behind it does. A file that does not exist gives no stamp at all.
TEST(FileStampTest, ReadsSizeAndNanosecondModificationTimeFollowingLinks) {
  ScratchFolder dir;
  auto file = dir.write("a.md", "hello");
  // UTIME_OMIT leaves the access time alone; only the second entry, the modification time, is set.
  timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::filesystem::create_symlink(file, dir.path() / "link.md");

  // The size 5 is the byte length of "hello".
  const FileStamp expected{5, 1'700'000'000, 123'456'789};
  EXPECT_EQ(FileStamp::of(file), expected);
  EXPECT_EQ(FileStamp::of(dir.path() / "link.md"), expected);
  EXPECT_EQ(FileStamp::of(dir.path() / "missing.md"), std::nullopt);

  // Stamps that differ only in nanoseconds must compare unequal, or a rewrite of the same size
  // within one second would go unseen.
  FileStamp other = expected;
  other.modified_nsec = 0;
  EXPECT_NE(other, expected);
}

TEST(IndexedStampsTest, RecordForgetRetainAndSnapshotShareOneMapAcrossCopies) {
  IndexedStamps stamps;
  IndexedStamps copy = stamps;
  stamps.record("a.md", FileStamp{1, 10, 0});
  stamps.record("b.md", FileStamp{2, 20, 0});
  stamps.record("c.md", FileStamp{3, 30, 0});
  EXPECT_EQ(copy.snapshot().size(), 3u);

  // A record without a stamp removes a stale entry instead of keeping it.
  copy.record("a.md", std::nullopt);
  // Forgetting a path that was never recorded changes nothing.
  stamps.forget("missing.md");
  EXPECT_EQ(stamps.snapshot(), (StampMap{{"b.md", {2, 20, 0}}, {"c.md", {3, 30, 0}}}));

  // new.md is listed but has no stamp: retain only drops entries and must not make one for it.
  const std::vector<std::string> listed = {"b.md", "c.md", "new.md"};
  stamps.retain(listed);
  EXPECT_EQ(copy.snapshot(), (StampMap{{"b.md", {2, 20, 0}}, {"c.md", {3, 30, 0}}}));
  // The same call with packed paths, this time leaving out b.md, whose stamp goes. The list is not
  // in sorted order.
  vault::PackedStrings packed;
  for (std::string_view path : {"new.md", "c.md"}) packed.push_back(path);
  stamps.retain(packed);
  EXPECT_EQ(copy.snapshot(), (StampMap{{"c.md", {3, 30, 0}}}));
  stamps.forget("c.md");
  EXPECT_TRUE(copy.snapshot().empty());
}

// The table against a node map doing the same: puts, replacing puts,
// erases of present and absent paths, retains and reservations (more room
// than held, less, over erased entries), enough of each to grow the table
// several times and compact it after mass erasures.
TEST(StampTableTest, AgreesWithAMapThroughGrowthErasuresAndCompaction) {
  StampTable table;
  StampMap model;
  // The fixed seed lets a failing run be repeated with the same build.
  std::mt19937 random(7);
  auto path_of = [](uint32_t n) { return "Folder " + std::to_string(n % 13) + "/note " +
                                         std::to_string(n) + ".md"; };
  for (int round = 0; round < 6; ++round) {
    // Only even rounds reserve, so in the odd ones the table has to make room through its puts
    // alone.
    if (round % 2 == 0) table.reserve(random() % 6000, random() % 100'000);
    for (int i = 0; i < 3000; ++i) {
      const std::string path = path_of(random() % 5000);
      // One draw in four erases. With 3000 draws a round over 5000 paths, many erases meet an
      // absent path and many puts replace a stamp.
      if (random() % 4 == 0) {
        table.erase(path);
        model.erase(path);
      } else {
        const FileStamp stamp{random(), static_cast<int64_t>(random()),
                               static_cast<uint32_t>(random() % 1'000'000'000)};
        table.put(path, stamp);
        model.insert_or_assign(path, stamp);
      }
    }
    ASSERT_EQ(table.size(), model.size());
    ASSERT_EQ(table.to_map(), model);
    // Keep about one path in five: most entries go, and the table compacts.
    const uint32_t kept_remainder = random() % 5;
    // The answer depends only on the path and the round's remainder, so the table and the map,
    // asked in different orders, drop the same paths.
    auto keep = [&](std::string_view path) { return std::hash<std::string_view>{}(path) % 5 ==
                                                    kept_remainder; };
    table.erase_unless(keep);
    std::erase_if(model, [&](const auto& entry) { return !keep(entry.first); });
    ASSERT_EQ(table.to_map(), model);
    // Asks for every path the rounds can draw, not just those held: an erased path must not be
    // found, and its removal must not hide another one.
    for (uint32_t n = 0; n < 5000; ++n) {
      const auto held = model.find(path_of(n));
      ASSERT_EQ(table.find(path_of(n)),
                held == model.end() ? std::nullopt : std::optional(held->second));
    }
  }
  // No generated path is empty, so an unused slot must not pass for an entry with the empty path.
  EXPECT_EQ(table.find(""), std::nullopt);
  table.put("", FileStamp{1, 2, 3});
  EXPECT_EQ(table.find(""), (FileStamp{1, 2, 3})) << "the empty path is a path like any other";
}

TEST(BacklinkCountsTest, RefreshReplacesTheWholeMapFromTheDatabase) {
  ScratchFolder dir;
  auto opened = db::Database::open(dir.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  TaskDatabase database(std::move(*opened));
  for (std::string_view path : {"hub.md", "a.md", "b.md"}) {
    ASSERT_TRUE(database.db.upsert_note(db::NoteRow{.path = path, .title = path, .hash = "1"}));
  }
  // With a.md's link below, hub.md is linked twice, a.md once and b.md never.
  const std::vector<vault::ParsedLink> to_hub = {{"hub", "hub.md", 0}, {"a", "a.md", 9}};
  ASSERT_TRUE(database.db.replace_links_for("b.md", to_hub));
  const std::vector<vault::ParsedLink> a_links = {{"hub", "hub.md", 0}};
  ASSERT_TRUE(database.db.replace_links_for("a.md", a_links));

  BacklinkCounts counts;
  BacklinkCounts copy = counts;
  // A path the database does not hold, so a refresh that merged instead of replacing would leave
  // its 7 behind.
  counts.replace({{"stale.md", 7}});
  counts.refresh(nullptr);  // no database: nothing happens
  EXPECT_EQ(copy.get("stale.md"), 7u);

  counts.refresh(&database);
  EXPECT_EQ(copy.get("hub.md"), 2u);
  EXPECT_EQ(copy.get("a.md"), 1u);
  EXPECT_EQ(copy.get("b.md"), 0u);
  EXPECT_EQ(copy.get("stale.md"), 0u);
}

TEST(BacklinkCountsTest, ReadsEveryCountOfItsMapAndZeroForAnyOtherPath) {
  // One path begins another, one is empty, one is not ASCII, and one is held with a count of zero.
  const db::BacklinkCountMap small = {
      {"a.md", 3}, {"a.md.md", 4}, {"", 5}, {"Café/Ünïcode 読書.md", 6}, {"zero.md", 0}};
  // Enough paths for probes to run past taken slots.
  const db::BacklinkCountMap many = [] {
    db::BacklinkCountMap map;
    for (uint32_t i = 0; i < 5000; ++i) {
      // Counts run from 1 to 23, so a failed lookup, which reads 0, cannot pass for a right
      // answer.
      map.emplace("Folder " + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md", i % 23 + 1);
    }
    return map;
  }();
  for (const db::BacklinkCountMap& map : {small, many}) {
    BacklinkCounts counts;
    counts.replace(map);
    for (const auto& [path, count] : map) EXPECT_EQ(counts.get(path), count) << path;
    // Near misses of held paths: cut short, with a space added, in another case, or with a suffix.
    // A match must cover the whole path.
    for (std::string_view absent : {"a", "a.m", "a.md ", "A.md", "b.md", "Folder 1/n1.md.md"}) {
      EXPECT_EQ(counts.get(absent), 0u) << absent;
    }
  }
  // Counts that were never filled must be readable too.
  const BacklinkCounts empty;
  EXPECT_EQ(empty.get(""), 0u);
  EXPECT_EQ(empty.get("a.md"), 0u);
}

TEST(BacklinkCountsTest, AddedCountsOfOnePathSumAndStopAtTheLargestCount) {
  // Paths repeated across the table's growth, as a bulk fill reads one link
  // at a time.
  PathCountTable table;
  std::unordered_map<std::string, uint32_t> model;
  // Each of the 1500 paths is added four times: n1.md gets 1, 3, 5 and 0 at i = 1, 1501, 3001 and
  // 4501, which makes 9.
  for (uint32_t i = 0; i < 6000; ++i) {
    const std::string path = "n" + std::to_string(i % 1500) + ".md";
    table.add(path, i % 7);
    model[path] += i % 7;
  }
  for (const auto& [path, count] : model) EXPECT_EQ(table.get(path), count) << path;
  table.add("big.md", UINT32_MAX - 1);
  // A plain 32-bit sum would wrap round to 3 here.
  table.add("big.md", 5);
  table.add("none.md", 0);
  EXPECT_EQ(table.get("big.md"), UINT32_MAX);
  EXPECT_EQ(table.get("none.md"), 0u);
  // The loop's names end at n1499.md.
  EXPECT_EQ(table.get("n1500.md"), 0u);
}

// Made from a list of paths and their counts, sized once for the paths
// counted: every count read back, on either side of a size where the room
// made doubles.
TEST(BacklinkCountsTest, ATableOfAListHoldsEachCountAndNoPathCountedZero) {
  for (const size_t counted : {0u, 1u, 511u, 512u, 3000u}) {
    vault::PackedStrings paths;
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < counted; ++i) {
      // A path counted zero follows each counted one, so the list is twice as long as the number
      // of paths counted.
      paths.push_back("f" + std::to_string(i % 5) + "/n" + std::to_string(i) + ".md");
      counts.push_back(static_cast<uint32_t>(i % 9 + 1));
      paths.push_back("zero" + std::to_string(i) + ".md");
      counts.push_back(0);
    }
    const PathCountTable table(paths, counts);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(table.get(paths[i]), counts[i]) << paths[i];
    // The held path is f0/n0.md; its name without the folder must not match.
    EXPECT_EQ(table.get("n0.md"), 0u) << counted;
  }
}

TEST(JobChannelTest, CarriesJobsInOrderAndEndsWithTheLastSender) {
  auto [tx, rx] = make_job_channel();
  {
    JobSender watcher = tx;
    watcher.send(IndexJob::changed("a.md"));
    tx.send(IndexJob::removed("b.md"));
    tx.send(IndexJob::full_scan());
    // With tx moved into a local, the end of the block destroys both remaining senders. One left
    // outside would keep the channel open, and the receiver would see no end.
    JobSender gone = std::move(tx);
  }
  EXPECT_EQ(rx.recv(), IndexJob::changed("a.md"));
  EXPECT_EQ(rx.recv(), IndexJob::removed("b.md"));
  EXPECT_EQ(rx.recv(), IndexJob::full_scan());
  // The end shows only after the jobs sent before it have been received.
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.closed());
}

TEST(StopSignalTest, StartsFalseAndCarriesTheLatestValue) {
  auto [stop, watcher] = make_stop_signal();
  EXPECT_FALSE(watcher.get());
  stop.send(true);
  // The value was sent before changed is called, and must still be reported as a change.
  EXPECT_TRUE(watcher.changed());
  EXPECT_TRUE(watcher.get());
}

}  // namespace
}  // namespace velmo::search::index
