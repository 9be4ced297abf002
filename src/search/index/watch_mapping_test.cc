// The mapping of scripted event batches on a small vault on disk.
#include "search/index/watch_mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"
#include "vault/link_key.h"

namespace velmo::search::index {
namespace {

namespace fs = std::filesystem;
using platform::FileEvent;

// A volume that ignores letter case: a name answers to a lookup in any case,
// while listings keep the names as they are.
class CaseBlindProbe final : public FileProbe {
 public:
  // Looks the entry up under the spelling the listing gives, so a folder asked for in another case
  // still answers kFolder. A path whose parent cannot be listed counts as kNone here.
  Entry entry_at(const fs::path& path) const override {
    auto real = match(path);
    return real ? FileProbe::entry_at(*real) : Entry::kNone;
  }
  bool may_exist(const fs::path& path) const override { return match(path).has_value(); }

 private:
  // Folds case in the last component alone; the parent is used as spelled. The result carries the
  // name found on disk, and if two entries differ just by case, the first one listed wins.
  std::optional<fs::path> match(const fs::path& path) const {
    // list() is not overridden, so this is the real directory listing. FolderListings reads the
    // same one, which is how has_exact still sees the true spelling while lookups ignore it.
    auto names = list(path.parent_path());
    if (!names) return std::nullopt;
    const std::string wanted = vault::lower_case(path.filename().native());
    for (const auto& name : *names) {
      if (vault::lower_case(name) == wanted) return path.parent_path() / name;
    }
    return std::nullopt;
  }
};

// Builds a small vault on disk for each test and runs plan_batch over scripted events. Events may
// name paths that were never created, which stand for files and folders already gone when the
// batch is mapped.
class WatchMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path() / "vault";
    // "Old", "Folder" and "Gone" are left out on purpose, as the cases need them missing. "README"
    // is a plain file without an extension, so the probe says kOther and its events must not lead
    // to a full scan.
    for (const char* note :
         {"Projects/a.md", "Projects/ideas.md", "New/moved.md", "top.md", "AGENTS.md",
          "Renamed/x.md", ".velmo/folder_order.json", "image.png", "README", "Loud.MD"}) {
      scratch_.write(std::string("vault/") + note, "text");
    }
    fs::create_directories(root_ / "Made");
    fs::create_directories(root_ / "notes.old");
  }

  // Reads root_ at the time of the call, so a test that points root_ at another vault gets its
  // paths there. `rel` must be relative: operator/ would drop the root before an absolute path.
  fs::path at(std::string_view rel) const { return root_ / rel; }

  // Each call starts with empty listings, so a change made on disk between two calls is seen by
  // the second.
  BatchPlan plan(std::vector<FileEvent> events, const FileProbe& probe = disk_probe()) {
    FolderListings listings(probe);
    return plan_batch(root_, events, listings,
                      [&](std::string_view line) { lines_.emplace_back(line); });
  }

  velmo::testing::ScratchFolder scratch_;
  fs::path root_;
  // Log lines pile up over all plan() calls of a test; nothing clears them in between.
  std::vector<std::string> lines_;
};

// One row of the table. The lists are compared in order, so `jobs` keeps repeats where `changed`
// names a path once.
struct Case {
  std::string name;
  std::vector<FileEvent> events;
  std::vector<IndexJob> jobs;
  std::vector<std::string> changed;
  std::vector<MovedNote> moved;
};

TEST_F(WatchMappingTest, BatchesGiveTheirJobsChangedPathsAndMovedNotes) {
  using J = IndexJob;
  // Planning never writes to the disk, so the rows share one vault and do not depend on their
  // order. In the folder rename row, "Folder" is gone and asks for a full scan; the job for
  // "Projects/a.md" is still queued, then replaced, which is why its `changed` is empty.
  const std::vector<Case> cases = {
      {"a save by another program",
       {FileEvent::data_changed(at("Projects/a.md"))},
       {J::changed("Projects/a.md")},
       {"Projects/a.md"},
       {}},
      {"a note at the top, saved twice: repeats are kept as jobs",
       {FileEvent::created(at("top.md")), FileEvent::data_changed(at("top.md"))},
       {J::changed("top.md"), J::changed("top.md")},
       {"top.md"},
       {}},
      {"a note deleted",
       {FileEvent::removed(at("Projects/gone.md"))},
       {J::removed("Projects/gone.md")},
       {"Projects/gone.md"},
       {}},
      {"a note whose file is gone by the time its change is mapped",
       {FileEvent::data_changed(at("Projects/brief.md"))},
       {J::removed("Projects/brief.md")},
       {"Projects/brief.md"},
       {}},
      {"a note moved between folders, seen as one rename",
       {FileEvent::renamed(at("Old/moved.md"), at("New/moved.md"))},
       {J::removed("Old/moved.md"), J::changed("New/moved.md")},
       {"Old/moved.md", "New/moved.md"},
       {{"Old/moved.md", "New/moved.md"}}},
      {"the two halves of a move seen apart: jobs, but no moved note",
       {FileEvent::renamed_from(at("Old/moved.md")), FileEvent::renamed_to(at("New/moved.md"))},
       {J::removed("Old/moved.md"), J::changed("New/moved.md")},
       {"Old/moved.md", "New/moved.md"},
       {}},
      {"a folder renamed: only a full scan",
       {FileEvent::renamed(at("Folder"), at("Renamed")),
        FileEvent::data_changed(at("Projects/a.md"))},
       {J::full_scan()},
       {},
       {}},
      {"a folder deleted", {FileEvent::removed(at("Gone"))}, {J::full_scan()}, {}, {}},
      {"a folder created", {FileEvent::created(at("Made"))}, {J::full_scan()}, {}, {}},
      {"a folder modified in place (its times): nothing",
       {FileEvent::metadata_changed(at("Made"))},
       {},
       {},
       {}},
      {"the service lost track", {FileEvent::lost_track(root_)}, {J::full_scan()}, {}, {}},
      {"the root AGENTS.md: an event, no job",
       {FileEvent::data_changed(at("AGENTS.md"))},
       {},
       {"AGENTS.md"},
       {}},
      {"a full scan with the root AGENTS.md: the scan, and the event",
       {FileEvent::created(at("Made")), FileEvent::data_changed(at("AGENTS.md"))},
       {J::full_scan()},
       {"AGENTS.md"},
       {}},
      {"the side folder and an atomic write's temporary file: nothing",
       {FileEvent::data_changed(at(".velmo/folder_order.json")),
        FileEvent::created(at("Projects/.a.md.4711.1.velmo-tmp")),
        FileEvent::removed(at("Projects/.a.md.4711.1.velmo-tmp"))},
       {},
       {},
       {}},
      {"an atomic write's rename onto the note: the note changed, no move",
       {FileEvent::renamed(at("Projects/.a.md.4711.1.velmo-tmp"), at("Projects/a.md"))},
       {J::changed("Projects/a.md")},
       {"Projects/a.md"},
       {}},
      {"a picture and a README that exists: nothing",
       {FileEvent::created(at("image.png")), FileEvent::data_changed(at("image.png")),
        FileEvent::created(at("README")), FileEvent::data_changed(at("README"))},
       {},
       {},
       {}},
      {"a README deleted cannot be told from a folder: a full scan",
       {FileEvent::removed(at("README-gone"))},
       {J::full_scan()},
       {},
       {}},
      {"a folder with an extension created or deleted: nothing",
       {FileEvent::created(at("notes.old")), FileEvent::removed(at("older.old"))},
       {},
       {},
       {}},
      {"an upper-case .MD is no note, and has an extension: nothing",
       {FileEvent::created(at("Loud.MD")), FileEvent::removed(at("Loud.MD"))},
       {},
       {},
       {}},
      {"access and other events: nothing",
       {FileEvent{platform::FileEventKind::kAccess, {}, {}, {at("Projects/a.md")}, false},
        FileEvent{platform::FileEventKind::kOther, {}, {}, {at("Projects/a.md")}, false},
        FileEvent{platform::FileEventKind::kAny, {}, {}, {at("Gone")}, false}},
       {},
       {},
       {}},
      {"the root itself: nothing", {FileEvent::metadata_changed(root_)}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchPlan got = plan(c.events);
    EXPECT_EQ(got.jobs, c.jobs);
    EXPECT_EQ(got.changed, c.changed);
    EXPECT_EQ(got.moved, c.moved);
  }
  // Checked once after the loop, since the lines add up. The root itself must not be logged
  // either: its relative path is empty text, not none.
  EXPECT_TRUE(lines_.empty()) << ::testing::PrintToString(lines_);
}

TEST_F(WatchMappingTest, ACaseOnlyRenameOnAVolumeThatIgnoresCase) {
  // "Projects/Ideas.md" became "Projects/ideas.md": the old name still
  // answers to a lookup there, but the listing holds only the new one.
  CaseBlindProbe probe;
  // Stops the test unless the old name still answers to a lookup. Without that, a mapping that
  // merely looked the file up would pass too.
  ASSERT_TRUE(probe.may_exist(at("Projects/Ideas.md")));
  // Both paths share one listing of "Projects", which holds "ideas.md" but not "Ideas.md": the
  // first becomes a removal, the second a change.
  const BatchPlan got =
      plan({FileEvent::renamed(at("Projects/Ideas.md"), at("Projects/ideas.md"))}, probe);
  EXPECT_EQ(got.jobs, (std::vector<IndexJob>{IndexJob::removed("Projects/Ideas.md"),
                                             IndexJob::changed("Projects/ideas.md")}));
  // The two paths differ in bytes, so the rename still counts as a move between distinct notes.
  EXPECT_EQ(got.moved, (std::vector<MovedNote>{{"Projects/Ideas.md", "Projects/ideas.md"}}));

  // The same at the top of the vault, whose listing is the root's.
  fs::rename(at("top.md"), at("Top.md"));
  const BatchPlan top = plan({FileEvent::renamed(at("top.md"), at("Top.md"))}, probe);
  EXPECT_EQ(top.jobs,
            (std::vector<IndexJob>{IndexJob::removed("top.md"), IndexJob::changed("Top.md")}));
}

TEST_F(WatchMappingTest, NamesAreComparedInCanonicalComposition) {
  // On disk decomposed ("e" and a combining acute), in the event composed.
  scratch_.write("vault/Projects/cafe\xcc\x81.md", "text");
  const BatchPlan got = plan({FileEvent::data_changed(at("Projects/caf\xc3\xa9.md"))});
  // "e" with U+0301 composes to U+00E9, so the listing matches. The job keeps the spelling of the
  // event, not the one on disk.
  EXPECT_EQ(got.jobs, std::vector<IndexJob>{IndexJob::changed("Projects/caf\xc3\xa9.md")});
}

// A name that is not UTF-8 has no vault path: its replacement text names
// another note, which its events must neither index nor remove.
TEST_F(WatchMappingTest, AFileNameThatIsNotUtf8ChangesNothing) {
  scratch_.write("vault/Projects/bad\xff.md", "text");
  // The bytes EF BF BD are U+FFFD, the text that replaces the stray FF byte. This real note is the
  // one a lossy conversion of the first name would hit.
  scratch_.write("vault/Projects/bad\xef\xbf\xbd.md", "another note");
  scratch_.write("vault/Projects/ok.md", "renamed from a name that was not UTF-8");
  // The first two events give nothing. Of the rename, the old path is dropped and the new one
  // still gets its job.
  const BatchPlan got = plan({FileEvent::data_changed(at("Projects/bad\xff.md")),
                              FileEvent::data_changed(at("Projects/gone\xff.md")),
                              FileEvent::renamed(at("Projects/bad\xff.md"), at("Projects/ok.md"))});
  EXPECT_EQ(got.jobs, std::vector<IndexJob>{IndexJob::changed("Projects/ok.md")});
  EXPECT_TRUE(got.moved.empty());
  // Such a path does lie below the root, so it is passed over without the line kept for paths
  // outside.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(WatchMappingTest, APathOutsideTheRootIsSkippedWithALine) {
  // "vault2" begins with the text "vault", so a plain prefix test would take this path as inside.
  // The file need not exist, as the path is refused before the disk is looked at.
  const fs::path outside = scratch_.path() / "vault2" / "n.md";
  const BatchPlan got =
      plan({FileEvent::data_changed(outside), FileEvent::renamed(outside, at("Projects/a.md"))});
  EXPECT_EQ(got.jobs, std::vector<IndexJob>{IndexJob::changed("Projects/a.md")});
  EXPECT_TRUE(got.moved.empty());
  // One line for each outside path: the first event has one, and so does the rename, whose other
  // half is inside and gets its job.
  EXPECT_EQ(lines_, std::vector<std::string>(
                        2, "event path outside vault root, skipped: " + outside.string()));
}

TEST_F(WatchMappingTest, NotesOfAFolderThatCannotBeListedAreNotDropped) {
  velmo::testing::ScratchFolder open_scratch(velmo::testing::ScratchPlace::kOpenToOthers);
  // From here at() and plan() work on this second vault, not the one made in SetUp.
  root_ = open_scratch.path() / "vault";
  open_scratch.write("vault/Locked/kept.md", "text");
  // Listing "Locked" fails, a lookup inside it still works.
  ::chmod((root_ / "Locked").c_str(), 0333);
  BatchPlan got;
  {
    velmo::testing::UnprivilegedFileAccess unprivileged;
    // Mode 0333 lacks the read bit that listing needs but keeps the search bit that a lookup
    // needs. So "kept.md" is found, while the system says plainly that "gone.md" is not there.
    got = plan({FileEvent::data_changed(at("Locked/kept.md")),
                FileEvent::data_changed(at("Locked/gone.md"))});
  }
  // Neither listing nor lookup works: whether the note is there cannot be
  // told, so it is not dropped.
  ::chmod((root_ / "Locked").c_str(), 0);
  BatchPlan blind;
  {
    velmo::testing::UnprivilegedFileAccess unprivileged;
    // With mode 0 the lookup fails on permission, which is not the same as not found, so may_exist
    // answers true and the note stays a change.
    blind = plan({FileEvent::data_changed(at("Locked/kept.md"))});
  }
  ::chmod((root_ / "Locked").c_str(), 0755);
  EXPECT_EQ(got.jobs, (std::vector<IndexJob>{IndexJob::changed("Locked/kept.md"),
                                             IndexJob::removed("Locked/gone.md")}));
  EXPECT_EQ(blind.jobs, std::vector<IndexJob>{IndexJob::changed("Locked/kept.md")});
}

TEST(MovedNotesTest, OnlyWholeRenamesBetweenDistinctIndexableNotes) {
  // This folder need not exist: moved_notes compares path text and never asks the disk.
  const fs::path root = "/v";
  // Dropped in turn: the same path twice, a hidden target, a source that is no note, the root
  // "AGENTS.md", half a rename, and an event that is no rename. The first and last entries remain.
  const std::vector<FileEvent> events = {
      FileEvent::renamed("/v/a.md", "/v/b/a.md"),
      FileEvent::renamed("/v/c.md", "/v/c.md"),
      FileEvent::renamed("/v/d.md", "/v/.hidden/d.md"),
      FileEvent::renamed("/v/e.txt", "/v/e.md"),
      FileEvent::renamed("/v/AGENTS.md", "/v/agents2.md"),
      FileEvent::renamed_from("/v/f.md"),
      FileEvent::data_changed("/v/g.md"),
      FileEvent::renamed("/v/h.md", "/v/i.md"),
  };
  EXPECT_EQ(moved_notes(events, root),
            (std::vector<MovedNote>{{"a.md", "b/a.md"}, {"h.md", "i.md"}}));
  EXPECT_EQ(to_json(MovedNote{"a.md", "b/a.md"}).dump(), R"({"from":"a.md","to":"b/a.md"})");
}

TEST(VaultRelativeTest, ComponentWiseBelowTheRoot) {
  EXPECT_EQ(vault_relative("/v", "/v/a/b.md"), "a/b.md");
  // A trailing slash on the root is cut before comparing, so the rest is "/a.md" and loses its
  // leading slash.
  EXPECT_EQ(vault_relative("/v/", "/v/a.md"), "a.md");
  EXPECT_EQ(vault_relative("/v", "/v"), "");
  // After "/v" the rest is "ault/a.md", which does not begin with a slash, so the path is not
  // below the root.
  EXPECT_EQ(vault_relative("/v", "/vault/a.md"), std::nullopt);
  EXPECT_EQ(vault_relative("/v", "/w/a.md"), std::nullopt);
  // The root "/" keeps its slash, so the rest is already "a.md" and the check for a leading slash
  // must be left out.
  EXPECT_EQ(vault_relative("/", "/a.md"), "a.md");
}

}  // namespace
}  // namespace velmo::search::index
