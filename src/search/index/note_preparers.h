// NotePreparers: threads that prepare a full scan's notes ahead of the
// thread that writes them, which takes them strictly in order. The writing
// thread (rows, documents) was the scan's bound while the index writer's
// workers waited for it; reading and parsing the notes is most of its work
// and needs nothing that thread holds.
//
// Look-ahead is bounded by a number of notes and by the bytes of the notes
// prepared and not yet taken, so a vault of huge notes does not sit in
// memory; the next note to be taken is always prepared, whatever its size.
#ifndef VELMO_SEARCH_INDEX_NOTE_PREPARERS_H_
#define VELMO_SEARCH_INDEX_NOTE_PREPARERS_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "search/index/prepared_note.h"

namespace velmo::search::index {

// How far the preparers may run ahead of the taker. The taker stops
// whenever the index writer's queue is full; room for some 3 ms of a scan's
// notes keeps both preparers working through most of those stops.
struct LookAhead {
  size_t notes = 64;               // prepared or being prepared, not yet taken
  size_t bytes = size_t{4} << 20;  // of the notes' texts prepared, not yet taken
};

// The preparer threads a scan starts on this machine: none on one or two
// processors, where the taker prepares its notes itself.
size_t default_note_preparers();

class NotePreparers {
 public:
  // Prepares notes 0 to `count` - 1 with `prepare`, called from `threads`
  // threads at once (none: each note is prepared by take, on the caller's
  // thread). REQUIRES: `prepare` is safe to call from several threads and
  // whatever it uses outlives this object.
  using Prepare = std::function<PreparedNote(size_t position)>;
  NotePreparers(size_t threads, size_t count, Prepare prepare, LookAhead look_ahead = {});
  NotePreparers(const NotePreparers&) = delete;
  NotePreparers& operator=(const NotePreparers&) = delete;
  // Drops the notes prepared ahead and waits for the threads, which finish
  // at most the note each is preparing.
  ~NotePreparers();

  // The note at `position`, once it is prepared. REQUIRES: positions are
  // taken once each, in order from 0, below `count`.
  PreparedNote take(size_t position);

  // Hands `note`, which the caller is done with, back to the thread that
  // prepared it (`note.preparer`), which frees what is left of it (its
  // hash, title, links and tasks) before it prepares its next note. Freed by
  // another thread, each of those blocks went back to the allocator's shared
  // arena under its lock, while the preparer took fresh ones from it; freed
  // by the preparer, they go to that thread's own cache for its next note.
  // Notes may come back in any order, from any thread, while take runs on
  // another. A note no preparer thread made, or any note once every note is
  // claimed, is freed here. REQUIRES: not after the destructor began.
  void give_back(PreparedNote note);

  // How many threads prepare notes (fewer than asked if some could not
  // start).
  size_t threads() const { return threads_.size(); }

 private:
  // A slot of the window: a note once prepared.
  struct Slot {
    std::optional<PreparedNote> note;
  };

  // A preparer thread's loop: frees the notes given back to it, claims the
  // next position the window allows, prepares it, files it, until every
  // position is claimed or stop.
  void prepare_loop(size_t preparer);
  // Positions claimed and not yet taken. REQUIRES: mu_ held.
  size_t in_window() const { return next_claim_ - next_take_; }
  // The slot of a position in the window. REQUIRES: mu_ held.
  Slot& slot(size_t position) { return window_[position % window_.size()]; }
  const Slot& slot(size_t position) const { return window_[position % window_.size()]; }
  // Whether the window lets a next position be claimed. REQUIRES: mu_ held.
  bool may_claim() const;
  // Whether the window is down to half its notes and bytes, when a preparer
  // that found it full goes on. REQUIRES: mu_ held.
  bool has_room() const;
  // Whether the notes from the window's front are prepared up to a quarter
  // of the window, or up to the last one claimed, when a taker that found
  // its note missing goes on. REQUIRES: mu_ held.
  bool run_filed() const;

  const Prepare prepare_;
  const size_t count_;
  const LookAhead look_ahead_;

  std::mutex mu_;                      // guards every member below but threads_
  std::condition_variable claimable_;  // the window has room again, or stop
  std::condition_variable filed_;      // a waiting taker's run of notes is ready
  size_t next_claim_ = 0;              // the next position no thread claimed
  size_t next_take_ = 0;               // the next position take hands out
  size_t filed_bytes_ = 0;             // sizes of the prepared notes in window_
  bool stopping_ = false;
  bool taker_waiting_ = false;  // take waits for run_filed
  // A ring of slots: positions next_take_ to next_claim_ - 1 at their
  // position modulo its size, each prepared, or none while being prepared.
  // Sized once, as many as the window may hold: a queue of notes took a
  // block of memory on a preparer and freed it on the taker every two notes.
  std::vector<Slot> window_;
  // Notes given back, by the preparer that frees them.
  std::vector<std::vector<PreparedNote>> given_back_;

  std::vector<std::jthread> threads_;  // started last, joined by the destructor
};

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_NOTE_PREPARERS_H_
