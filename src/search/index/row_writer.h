// The rows the indexer task derives from notes (notes, links, tasks), as it
// writes them into the database: several notes' rows to a group commit
// (RowGroup), one scanned note's rows with their file stamp
// (write_scanned_rows), and a full scan's rows written on a thread of their
// own (RowWriter).
//
// The rows of a first scan were most of the task thread's time, and that
// thread was the scan's bound: the index writer's workers waited on it for
// documents. The rows need nothing the documents need, so the task hands
// each note's rows over and goes on with its document.
#ifndef VELMO_SEARCH_INDEX_ROW_WRITER_H_
#define VELMO_SEARCH_INDEX_ROW_WRITER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "db/sqlite.h"
#include "search/index/file_stamp.h"
#include "search/index/prepared_note.h"
#include "search/index/task_database.h"
#include "vault/link_resolver.h"
#include "vault/packed_strings.h"

namespace velmo::search::index {

// Writes one "[indexer] {message}" line.
using RowsLog = std::function<void(std::string_view message)>;

// How many notes' rows one database transaction of a scan holds at most, and
// for how long it may keep the command connection's writes waiting. Each
// group commit rewrites every page its notes touched (the notes, links and
// tasks tables and their indexes): short groups under load (some 45 to
// 120 notes in 200 ms) cost the indexer thread a sixth of its time. A
// second still keeps the other connection's wait far inside its 5,000 ms
// busy timeout.
inline constexpr size_t kGroupNotes = 2'000;
inline constexpr std::chrono::milliseconds kGroupTime{1'000};

// How many notes a RowWriter holds that wait for their rows, and how many
// bytes of their texts; the sender waits beyond either (a note alone is let
// in whatever its size). What a note holds for its rows (links, tasks,
// title) grows with its text. The rows thread stops for every group commit,
// some tens of milliseconds in which the task thread goes on handing notes
// over: with room for 64 notes it waited on the ring for half a second of
// a 100,000-note scan, while the index writer's workers waited on it for
// documents. A thousand notes are some 40 ms of a scan.
inline constexpr size_t kRowsWaiting = 1'024;
inline constexpr uint64_t kRowsWaitingBytes = uint64_t{8} << 20;

// The rows of several notes written by one database commit. Each note's
// statements still succeed or fail whole; a failed group commit loses the
// group's rows, so the stamps recorded for them are forgotten again, with
// the line "writing rows failed: {error}". Dropped, it commits.
class RowGroup {
 public:
  // REQUIRES: `database` (none: nothing is grouped) and `stamps` outlive the
  // group.
  RowGroup(TaskDatabase* database, const IndexedStamps& stamps, RowsLog log);
  ~RowGroup() { commit(); }
  RowGroup(const RowGroup&) = delete;
  RowGroup& operator=(const RowGroup&) = delete;

  // Opens a group when none is open. Without a group each statement commits
  // alone. REQUIRES: the database's mutex held.
  void open();
  // Notes that `path`'s stamp may have been recorded in the open group: a
  // failed group commit forgets it (a stamp forgotten that was never
  // recorded costs only a later re-read). REQUIRES: `path`'s text outlives
  // the group's commit (the scan's paths are its resolver's, a batch's its
  // jobs'): a copy of each was an allocation per note of a scan.
  void stamped(std::string_view path) {
    if (tx_) stamped_.push_back(path);
  }
  // Counts one note; commits when the group is full or old enough.
  void note_done();
  // Commits the open group, if any, taking the database's mutex.
  void commit();
  // Whether a group commit has failed since the group was made: rows
  // written through it may be missing.
  bool lost_rows() const { return lost_rows_; }

 private:
  TaskDatabase* database_;  // none: nothing to group
  const IndexedStamps& stamps_;
  const RowsLog log_;
  std::optional<db::Transaction> tx_;  // the open group, if any
  std::chrono::steady_clock::time_point started_;
  size_t notes_ = 0;                       // notes in the open group
  std::vector<std::string_view> stamped_;  // paths stamped in the open group
  bool lost_rows_ = false;
};

// Writes the rows of the scanned note at `path` (its notes row, links and
// tasks) and records its stamp, or forgets the stamp when its links could
// not be written; each failed part is a line ("replace_tasks {path} failed:
// {error}", then "upsert_note_meta ...", then "replace_links ..."). A note
// that could not be read writes nothing. REQUIRES: the database's mutex
// held. Returns whether the note's links were written.
bool write_scanned_rows(db::Database& database, std::string_view path, const PreparedNote& note,
                        const IndexedStamps& stamps, const RowsLog& log);

// A full scan's rows, written in the order the notes are added, in groups
// (RowGroup), on a thread of its own ("velmo-rows"), each note under the
// database's mutex. A note waits in a ring of kRowsWaiting (and
// kRowsWaitingBytes); the rows thread is woken for a run of notes, not for
// each, and a full ring lets the sender go on once half of it is written.
class RowWriter {
 public:
  // Called with each note once its rows are written (on the rows thread).
  using Spent = std::function<void(PreparedNote note)>;

  // Starts the rows thread; with `own_thread` false, or when it cannot
  // start, add writes each note's rows itself. REQUIRES: `database` and
  // `stamps` outlive this object, and `spent` may be called from another
  // thread.
  RowWriter(TaskDatabase& database, const IndexedStamps& stamps, RowsLog log, Spent spent,
            bool own_thread = true);
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  // finish.
  ~RowWriter();

  // Hands over `note`'s rows (its document should be moved out before:
  // nothing else of it is used). Waits while kRowsWaiting notes, or
  // kRowsWaitingBytes of their texts, wait.
  // REQUIRES: `path`'s text outlives this object; not after finish.
  void add(std::string_view path, PreparedNote note);

  // Writes every note added, commits the last group and ends the rows
  // thread. Afterwards every row and stamp of the notes added is written or,
  // having failed, logged.
  void finish();

  // Whether a thread of its own writes the rows.
  bool has_thread() const { return thread_.joinable(); }

  // Counts the links written by target, for take_link_counts: into a
  // database that held no rows, these are the backlink counts the database
  // would give once the scan ends. Counted beside the writes, they spare
  // the end of a first scan a read of every link (at 100,000 notes some
  // 0.35 to 0.5 s in which nothing else ran). `notes` are those a link can
  // resolve to, counted by position (`positions` indexes them): a table
  // keyed by path held some 10 MB through the scan, where these hold 4
  // bytes a note. REQUIRES: before the first add; both outlive this object.
  void count_link_targets(const vault::PackedStrings& notes,
                          const vault::PackedStringIndex& positions);
  // Resolves each note's links with `resolver` before its rows are written
  // (notes come with their links found, not resolved: resolving them is a
  // tenth of a preparer's work, and the rows thread has more time to spare
  // than the preparers). REQUIRES: before the first add; `resolver`
  // outlives this object.
  void resolve_links_with(const vault::LinkResolver& resolver) { resolver_ = &resolver; }
  void resolve_links_with(const vault::LinkResolver&& resolver) = delete;

  // The links written to each of the notes given to count_link_targets, by
  // their positions there, when no group commit failed (a failed one lost
  // links that were counted) and every target was among those notes;
  // otherwise none. REQUIRES: after finish.
  std::optional<std::vector<uint32_t>> take_link_counts();

 private:
  struct Waiting {
    std::string_view path;
    PreparedNote note;
  };

  // The rows thread's loop: waits for a run of notes, writes them in order,
  // makes their slots free a part of the run at a time, until finishing
  // and nothing waits.
  void write_loop();
  // Makes the `notes` oldest slots, holding `bytes` of texts, free.
  void release(size_t notes, uint64_t bytes);
  // One note's rows in the group, then `spent`.
  void write(Waiting& waiting);
  // Whether a rows thread that found too few notes goes on. REQUIRES: mu_
  // held.
  // A sender waiting for room is enough: a large note can find the ring
  // full while few bytes wait.
  bool run_waiting() const {
    return finishing_ || (count_ > 0 && (sender_waiting_ || count_ >= kRowsWaiting / 4 ||
                                         bytes_ >= kRowsWaitingBytes / 4));
  }
  // Whether the next note must wait for room. REQUIRES: mu_ held.
  bool full(uint64_t note_bytes) const {
    return count_ == ring_.size() || (count_ > 0 && bytes_ + note_bytes > kRowsWaitingBytes);
  }
  // Whether a sender that found the ring full goes on. REQUIRES: mu_ held.
  bool has_room() const { return count_ <= kRowsWaiting / 2 && bytes_ <= kRowsWaitingBytes / 2; }

  TaskDatabase& database_;
  const IndexedStamps& stamps_;
  const RowsLog log_;
  const Spent spent_;  // none: a note is freed once written
  // Used by the rows thread only, or by add's caller when there is none.
  RowGroup group_;
  const vault::LinkResolver* resolver_ = nullptr;  // none: links come resolved
  // The links written to each of the notes a link can resolve to.
  struct TargetCounts {
    const vault::PackedStrings& notes;
    const vault::PackedStringIndex& positions;  // of notes
    std::vector<uint32_t> counts;               // by position in notes
    bool complete = true;                       // every target found in notes
  };
  std::optional<TargetCounts> targets_;  // counted when engaged

  std::mutex mu_;                    // guards every member below but ring_ and thread_
  std::condition_variable filled_;   // a run of notes waits for the rows thread, or finishing
  std::condition_variable emptied_;  // the ring has room again
  size_t head_ = 0;                  // the ring's slot of the oldest note waiting
  size_t count_ = 0;                 // notes waiting, from head_ on, written ones included
  uint64_t bytes_ = 0;               // the sizes of their texts
  bool finishing_ = false;
  bool writer_waiting_ = false;  // the rows thread waits for run_waiting
  bool sender_waiting_ = false;  // add waits for has_room
  // A ring of slots: notes head_ to head_ + count_ - 1 (modulo its size).
  // The rows thread writes the slots it found waiting without mu_; add only
  // fills slots past count_.
  std::vector<Waiting> ring_;

  std::jthread thread_;  // started last, joined by finish
};

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_ROW_WRITER_H_
