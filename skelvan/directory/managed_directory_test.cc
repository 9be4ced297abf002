/*
 * Tests the managed directory against real files in a temporary folder. A spy between it and the
 * memory-mapped directory counts list saves and folder syncs and can make one deletion fail. Tests
 * write through the managed directory, then look at the raw files through the folder helper or the
 * plain mapped directory, which bypass registration and footers. The cases cover registration,
 * footers, index formats, damaged or crafted lists, and collection with its locking.
 */
#include "skelvan/directory/managed_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "skelvan/common/little_endian.h"
#include "skelvan/directory/footer.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::directory {
namespace {

using testing::as_text;
using testing::eventually;
using testing::TempFolder;

// Counts the calls that make changes durable, and can refuse to delete one
// name; otherwise a memory-mapped directory. Clones share the counts.
class SpyDirectory final : public Directory {
 public:
  struct Counts {
    std::atomic<int> syncs = 0;
    std::atomic<int> atomic_writes = 0;
    // Holds the one name that delete_file refuses. It is a plain string, unlike the atomic
    // counters, so set it while no other thread is deleting.
    std::string undeletable;
  };

  SpyDirectory(MmapDirectory inner, std::shared_ptr<Counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}

  std::unique_ptr<Directory> box_clone() const override {
    // Passing the same counts pointer lets calls made through a copied ManagedDirectory show up in
    // the fixture's numbers.
    return std::make_unique<SpyDirectory>(inner_, counts_);
  }
  std::string debug_string() const override { return inner_.debug_string(); }
  std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override {
    return inner_.get_file_handle(path);
  }
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    // Fails before reaching the real directory, so the file stays on disk as it would after a true
    // permission error.
    if (path == counts_->undeletable) {
      return std::unexpected(DeleteError::io_error(IoError::from_errno(EACCES), path));
    }
    return inner_.delete_file(path);
  }
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override {
    return inner_.exists(path);
  }
  std::expected<FileWriter, OpenWriteError> open_write(
      const std::filesystem::path& path) const override {
    // Not counted, so atomic_writes covers list saves and direct atomic writes but not files
    // written through a writer.
    return inner_.open_write(path);
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override {
    return inner_.atomic_read(path);
  }
  IoResult<void> atomic_write(const std::filesystem::path& path,
                              std::span<const uint8_t> content) const override {
    ++counts_->atomic_writes;
    return inner_.atomic_write(path, content);
  }
  IoResult<void> sync_directory() const override {
    ++counts_->syncs;
    return inner_.sync_directory();
  }
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override {
    return inner_.acquire_lock(lock);
  }
  SkelvanResult<WatchSubscription> watch(WatchCallback callback) const override {
    return inner_.watch(std::move(callback));
  }

 private:
  MmapDirectory inner_;
  std::shared_ptr<Counts> counts_;
};

class ManagedDirectoryTest : public ::testing::Test {
 protected:
  ManagedDirectoryTest()
      : mmap_(std::move(*MmapDirectory::open(folder_.path()))),
        counts_(std::make_shared<SpyDirectory::Counts>()) {}

  // Each call reads the list from disk into a new set, which is how a test reopens the index. The
  // counters carry on across calls.
  SkelvanResult<ManagedDirectory> wrap() {
    return ManagedDirectory::wrap(std::make_unique<SpyDirectory>(mmap_, counts_));
  }

  // Writes and terminates `name` through `dir` with `body`.
  static void write_file(const ManagedDirectory& dir, const std::string& name,
                         std::string_view body) {
    // The ASSERT macros return from the enclosing function, so this helper must return void, and a
    // failure here ends the helper but not the calling test.
    auto writer = dir.open_write(name);
    ASSERT_TRUE(writer.has_value()) << writer.error().debug_string();
    ASSERT_TRUE(writer->write_all(common::as_byte_span(body)).has_value());
    ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());
  }

  // Collects the text between pairs of quotes, which is enough for names without escapes. In
  // ["a.idx","b.idx"] the first quotes are at 1 and 7, giving five characters from 2, and the
  // search resumes at 8. The result is a set because the order in the file is not fixed.
  std::set<std::string> listed() {
    std::string text = folder_.read(".managed.json");
    EXPECT_TRUE(text.ends_with("]\n")) << text;
    std::set<std::string> names;
    size_t at = 0;
    while ((at = text.find('"', at)) != std::string::npos) {
      const size_t end = text.find('"', at + 1);
      names.insert(text.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    return names;
  }

  // Members are built in declaration order, and mmap_ opens folder_.path(), so the folder must be
  // declared first. It is also destroyed last.
  TempFolder folder_;
  MmapDirectory mmap_;
  std::shared_ptr<SpyDirectory::Counts> counts_;
};

TEST_F(ManagedDirectoryTest, TheFirstRegisteredFileCreatesTheListAndSyncsTheFolder) {
  auto dir = wrap();
  ASSERT_TRUE(dir.has_value());
  // Wrapping a folder without a list must not create one.
  EXPECT_FALSE(folder_.has(".managed.json"));
  EXPECT_EQ(counts_->atomic_writes.load(), 0);

  auto writer = dir->open_write("a.idx");
  ASSERT_TRUE(writer.has_value());
  // Registered before the file holds anything.
  EXPECT_EQ(folder_.read(".managed.json"), "[\"a.idx\"]\n");
  // The set grew from 0 to 1 name, which is the case where registration syncs the folder.
  EXPECT_EQ(counts_->syncs.load(), 1);
  EXPECT_EQ(counts_->atomic_writes.load(), 1);
  ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());

  // The second name rewrites the list without a folder sync.
  write_file(*dir, "b.idx", "");
  EXPECT_EQ(listed(), (std::set<std::string>{"a.idx", "b.idx"}));
  // With two names in the set, registration returns after the save and before the sync.
  EXPECT_EQ(counts_->syncs.load(), 1);
  EXPECT_EQ(counts_->atomic_writes.load(), 2);

  // A known name writes nothing; private names are never managed.
  ASSERT_TRUE(dir->register_file_as_managed("a.idx").has_value());
  // Raises the count from 2 to 3 by writing the lock file itself. Had its name been managed, a
  // list save would have added one more.
  ASSERT_TRUE(dir->atomic_write(".skelvan-meta.lock", common::as_byte_span("")).has_value());
  write_file(*dir, ".private", "x");
  EXPECT_EQ(counts_->atomic_writes.load(), 3);  // only the private file itself
  EXPECT_EQ(dir->managed_paths(), (std::vector<std::string>{"a.idx", "b.idx"}));

  // meta.json is managed and written without a footer.
  ASSERT_TRUE(dir->atomic_write("meta.json", common::as_byte_span("{}")).has_value());
  // Reads the raw file, so a footer would show up here.
  EXPECT_EQ(folder_.read("meta.json"), "{}");
  EXPECT_EQ(listed(), (std::set<std::string>{"a.idx", "b.idx", "meta.json"}));

  // A copy shares the set and sees the list again after a reopen.
  ManagedDirectory copy = *dir;
  EXPECT_EQ(copy.managed_paths().size(), 3u);
  auto reopened = wrap();
  ASSERT_TRUE(reopened.has_value());
  // One side was parsed from disk and the other lives in memory, so equality shows that the saved
  // list matches the shared set.
  EXPECT_EQ(reopened->managed_paths(), copy.managed_paths());
}

TEST_F(ManagedDirectoryTest, FilesReadBackWithoutTheirFooter) {
  auto dir = wrap();
  ASSERT_TRUE(dir.has_value());
  write_file(*dir, "seg.term", "hello");

  auto body = dir->open_read("seg.term");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(as_text(body->read_bytes()->as_slice()), "hello");
  auto handle = dir->get_file_handle("seg.term");
  ASSERT_TRUE(handle.has_value());
  // Five is the length of "hello" alone, although the file on disk is longer.
  EXPECT_EQ((*handle)->len(), 5u);

  // Opens the file through the plain mapped directory, which leaves the footer visible after the
  // body.
  auto raw = mmap_.open_read("seg.term");
  ASSERT_TRUE(raw.has_value());
  const std::string whole = as_text(raw->read_bytes()->as_slice());
  EXPECT_TRUE(whole.starts_with("hello{\"version\":")) << whole;
  // The explicit length of 4 keeps the zero bytes, where a plain C string would end at the first.
  EXPECT_TRUE(whole.ends_with(std::string("\x39\x05\x00\x00", 4)));
  EXPECT_EQ(dir->debug_string(),
            "ManagedDirectory { directory: " + mmap_.debug_string() +
                ", meta_informations: RwLock { data: MetaInformation { managed_paths: "
                "{\"seg.term\"} } } }");

  // The checksum is recorded, never compared: an altered body still opens.
  std::string altered = whole;
  // Swapping one byte for another keeps all lengths the same, so the footer is still found at the
  // end of the file.
  altered[0] = 'J';
  // Written past the managed directory, so the name is not registered; open_read does not require
  // it to be.
  folder_.write("seg2.term", altered);
  auto opened = dir->open_read("seg2.term");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(as_text(opened->read_bytes()->as_slice()), "Jello");
}

TEST_F(ManagedDirectoryTest, AnUnterminatedFileHasNoFooterAndIsRefused) {
  auto dir = wrap();
  ASSERT_TRUE(dir.has_value());
  {
    // The scope destroys the writer without terminating it. The body still reaches the file, but
    // the footer does not.
    auto writer = dir->open_write("cut.idx");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write_all(common::as_byte_span("hello world")).has_value());
  }
  EXPECT_EQ(folder_.read("cut.idx"), "hello world");
  // With no footer, the last four bytes of the body, "orld", stand where the magic number belongs.
  auto refused = dir->open_read("cut.idx");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), OpenReadError::Kind::kIoError);
  EXPECT_EQ(refused.error().filepath(), "cut.idx");
  EXPECT_EQ(refused.error().io().kind(), IoErrorKind::kInvalidData);
  EXPECT_TRUE(refused.error().io().text().starts_with("Footer magic byte mismatch."));

  auto absent = dir->open_read("nothing.idx");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().kind(), OpenReadError::Kind::kFileDoesNotExist);

  // A cut-off file still blocks its name: opening does not overwrite it. It was registered before
  // it was written, so a collection can remove it.
  auto again = dir->open_write("cut.idx");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), OpenWriteError::Kind::kFileAlreadyExists);
}

TEST_F(ManagedDirectoryTest, OnlyIndexFormatsFourToSixOpen) {
  auto dir = wrap();
  ASSERT_TRUE(dir.has_value());
  // Tries both edges of the accepted range: 3 and 7 lie just outside, 4 and 6 just inside.
  for (uint32_t format : {3u, 4u, 5u, 6u, 7u}) {
    const std::string name = "f" + std::to_string(format);
    const std::string record = Footer{Version{0, 10, 0, format}, 0}.to_json();
    std::string file = "body" + record;
    // Builds the footer's tail by hand: the length of the JSON record, then the magic number, each
    // as four little-endian bytes. Reading the file from its end gives the magic first, then how
    // far back the record starts.
    uint8_t trailer[8];
    common::store_le<uint32_t>(static_cast<uint32_t>(record.size()), trailer);
    common::store_le<uint32_t>(kFooterMagic, trailer + 4);
    // The length is passed because the trailer contains zero bytes.
    file.append(reinterpret_cast<const char*>(trailer), 8);
    folder_.write(name, file);

    auto opened = dir->open_read(name);
    if (format >= 4 && format <= 6) {
      ASSERT_TRUE(opened.has_value()) << format;
      // Four is the length of "body", so the record and the trailer have both been cut off.
      EXPECT_EQ(opened->len(), 4u);
      continue;
    }
    ASSERT_FALSE(opened.has_value()) << format;
    ASSERT_EQ(opened.error().kind(), OpenReadError::Kind::kIncompatibleIndex);
    EXPECT_EQ(opened.error().incompatibility().debug_string(),
              "Library version: 6, index version: " + std::to_string(format) +
                  ". Change skelvan to a version compatible with index format " +
                  std::to_string(format) + " (e.g. 0.10.x) and rebuild your project.");
  }
}

TEST_F(ManagedDirectoryTest, AListThatIsNotAnArrayOfStringsIsDataCorruption) {
  struct Case {
    std::string content;
    std::string comment;
  };
  // Columns count from 1: in the first text, 7 is the closing brace, and in the second, 11 is the
  // number 5. The last text stops before its closing bracket; its empty comment means the exact
  // wording is not compared.
  const Case cases[] = {
      {R"({"a":1})",
       R"(Managed file cannot be deserialized: Error("invalid type: map, expected a sequence", line: 1, column: 7). )"},
      {R"(["a.idx", 5])",
       R"(Managed file cannot be deserialized: Error("invalid type: integer `5`, expected path string", line: 1, column: 11). )"},
      {"[\"a.idx\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    folder_.write(".managed.json", c.content);
    auto dir = wrap();
    ASSERT_FALSE(dir.has_value());
    ASSERT_EQ(dir.error().kind(), SkelvanError::Kind::kDataCorruption);
    EXPECT_EQ(dir.error().corruption().filepath(), ".managed.json");
    if (!c.comment.empty()) {
      EXPECT_EQ(dir.error().corruption().comment(), c.comment);
    }
  }
}

TEST_F(ManagedDirectoryTest, CollectionDeletesOnlyUnlistedManagedFiles) {
  auto dir = wrap();
  ASSERT_TRUE(dir.has_value());
  write_file(*dir, "keep.idx", "k");
  write_file(*dir, "old.idx", "o");
  write_file(*dir, "gone.idx", "g");
  ASSERT_TRUE(dir->atomic_write("meta.json", common::as_byte_span("{}")).has_value());
  // Placed in the folder directly, so it is in no list and must survive although it is not among
  // the living files.
  folder_.write("stranger.idx", "not managed");
  // Removed behind the managed directory's back: the name stays managed while the file is gone,
  // which leads to the already-missing case.
  ASSERT_TRUE(mmap_.delete_file("gone.idx").has_value());
  const int syncs_before = counts_->syncs.load();

  auto result = dir->collect_garbage([] {
    return std::unordered_set<std::string>{"keep.idx", "meta.json"};
  });
  ASSERT_TRUE(result.has_value());
  std::vector<std::string> deleted = result->deleted_files;
  // Deletions follow the order of a hash set, so the names are sorted before comparing.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"gone.idx", "old.idx"}));
  EXPECT_TRUE(result->failed_to_delete_files.empty());
  EXPECT_FALSE(folder_.has("old.idx"));
  EXPECT_TRUE(folder_.has("keep.idx"));
  EXPECT_TRUE(folder_.has("stranger.idx"));
  EXPECT_TRUE(folder_.has("meta.json"));
  EXPECT_TRUE(folder_.has(".managed.json"));
  EXPECT_EQ(listed(), (std::set<std::string>{"keep.idx", "meta.json"}));
  // One sync covers the whole collection, not one for each of the two deleted names.
  EXPECT_EQ(counts_->syncs.load(), syncs_before + 1);

  // Nothing to delete: nothing rewritten, no folder sync.
  const int writes = counts_->atomic_writes.load();
  // The managed set now equals the living set, so there are no candidates and the collection
  // returns before its write phase.
  auto idle = dir->collect_garbage([] {
    return std::unordered_set<std::string>{"keep.idx", "meta.json"};
  });
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE(idle->deleted_files.empty());
  EXPECT_EQ(counts_->atomic_writes.load(), writes);
  EXPECT_EQ(counts_->syncs.load(), syncs_before + 1);
}

TEST_F(ManagedDirectoryTest, AFailedDeletionStaysManagedForTheNextCollection) {
  auto dir = wrap();
  ASSERT_TRUE(dir.has_value());
  write_file(*dir, "stuck.idx", "s");
  counts_->undeletable = "stuck.idx";
  // An empty living set makes every managed file a candidate.
  auto result = dir->collect_garbage([] { return std::unordered_set<std::string>{}; });
  // A file that cannot be deleted is reported in the result's list and does not turn the whole
  // collection into an error.
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->deleted_files.empty());
  EXPECT_EQ(result->failed_to_delete_files, (std::vector<std::string>{"stuck.idx"}));
  EXPECT_EQ(dir->managed_paths(), (std::vector<std::string>{"stuck.idx"}));
  EXPECT_TRUE(folder_.has("stuck.idx"));
}

TEST_F(ManagedDirectoryTest, CraftedNamesInTheListNeverReachOutsideTheFolder) {
  // The index sits one level down, so "../victim" points outside it but still inside the temporary
  // folder.
  std::filesystem::create_directory(folder_.path() / "index");
  std::filesystem::create_directory(folder_.path() / "index" / "sub");
  folder_.write("victim", "outside the index");
  folder_.write("index/sub/x", "in a sub-folder");
  folder_.write("index/.skelvan-writer.lock", "");
  folder_.write("index/plain.idx", "managed");
  const std::string victim = (folder_.path() / "victim").string();
  folder_.write("index/.managed.json",
                "[\"../victim\", \"" + victim +
                    "\", \"sub/x\", \"..\", \"plain\\u0000/../../victim\", "
                    "\".skelvan-writer.lock\", \".managed.json\", \"plain.idx\"]\n");

  auto index = MmapDirectory::open(folder_.path() / "index");
  ASSERT_TRUE(index.has_value());
  auto dir = ManagedDirectory::wrap(index->box_clone());
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->managed_paths(), (std::vector<std::string>{"plain.idx"}));

  auto result = dir->collect_garbage([] { return std::unordered_set<std::string>{}; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->deleted_files, (std::vector<std::string>{"plain.idx"}));
  EXPECT_EQ(folder_.read("victim"), "outside the index");
  EXPECT_TRUE(folder_.has("index/sub/x"));
  EXPECT_TRUE(folder_.has("index/.skelvan-writer.lock"));
  // The list is rewritten from the set, which held only "plain.idx", so the names dropped on
  // loading are gone from the file as well.
  EXPECT_EQ(folder_.read("index/.managed.json"), "[]\n");
}

TEST_F(ManagedDirectoryTest, CollectionWaitsForTheMetaLock) {
  auto dir = wrap();
  ASSERT_TRUE(dir.has_value());
  write_file(*dir, "old.idx", "o");

  // Plays the part of a reader that is still opening its segments; the collector must wait for it
  // before it chooses files.
  auto reader_lock = dir->acquire_lock(kMetaLock);
  ASSERT_TRUE(reader_lock.has_value());
  std::atomic<bool> done = false;
  std::jthread collector([&] {
    auto result = dir->collect_garbage([] { return std::unordered_set<std::string>{}; });
    EXPECT_TRUE(result.has_value());
    done = true;
  });
  // Gives the collector time to reach the lock. A slow thread start cannot make the next checks
  // fail, as nothing is deleted by then either.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(folder_.has("old.idx"));
  { auto released = std::move(*reader_lock); }
  // The lock was moved into an object that died at its closing brace, so the collector can now
  // take it and finish.
  EXPECT_TRUE(eventually([&] { return done.load(); }));
  collector.join();
  EXPECT_FALSE(folder_.has("old.idx"));
}

}  // namespace
}  // namespace skelvan::directory
