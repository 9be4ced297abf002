#include "search/index/note_preparers.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "runtime/task.h"
#include "skelvan/writer/worker_plan.h"

namespace velmo::search::index {

size_t default_note_preparers() {
  // Two take the reads and the parses, most of the writing thread's work,
  // off it. On two processors the writer's workers already keep both busy:
  // a preparer there made the open of 100,000 notes cost more processor
  // time (a reopening with nothing changed, 13 s against 15 to 18 s) and
  // ended no sooner.
  const size_t processors = skelvan::writer::available_processors();
  if (processors <= 2) return 0;
  return processors == 3 ? 1 : 2;
}

NotePreparers::NotePreparers(size_t threads, size_t count, Prepare prepare, LookAhead look_ahead)
    : prepare_(std::move(prepare)),
      count_(count),
      look_ahead_{std::max<size_t>(look_ahead.notes, 1), std::max<size_t>(look_ahead.bytes, 1)} {
  threads = std::min(threads, count);
  if (threads == 0) return;
  // The window never holds more than the notes there are.
  window_.resize(std::min(look_ahead_.notes, count));
  given_back_.resize(threads);
  for (std::vector<PreparedNote>& notes : given_back_) notes.reserve(look_ahead_.notes);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    // A thread that cannot start leaves the work to those that did, or, with
    // none, to take.
    try {
      threads_.emplace_back([this, i] {
        runtime::name_this_thread("velmo-prepare");
        prepare_loop(i);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
}

NotePreparers::~NotePreparers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  claimable_.notify_all();
  threads_.clear();  // joins
}

PreparedNote NotePreparers::take(size_t position) {
  if (threads_.empty()) return prepare_(position);
  std::unique_lock lock(mu_);
  if (in_window() == 0 || !slot(next_take_).note.has_value()) {
    // Woken for a run of notes, not for each: when the preparers are the
    // slower side, a wake-up and a sleep for every note were a cost of
    // their own on the taker's thread.
    taker_waiting_ = true;
    filed_.wait(lock, [&] { return run_filed(); });
    taker_waiting_ = false;
  }
  const bool had_room = has_room();
  Slot& front = slot(next_take_);
  PreparedNote note = std::move(*front.note);
  front.note.reset();
  filed_bytes_ -= note.size;
  ++next_take_;
  const bool room_made = !had_room && has_room();
  lock.unlock();
  if (room_made) claimable_.notify_all();
  return note;
}

void NotePreparers::give_back(PreparedNote note) {
  std::unique_lock lock(mu_);
  // A thread that claims no more notes frees no more either.
  if (note.preparer >= given_back_.size() || stopping_ || next_claim_ >= count_) {
    lock.unlock();
    return;  // `note` goes here
  }
  given_back_[note.preparer].push_back(std::move(note));
}

bool NotePreparers::may_claim() const {
  return next_claim_ < count_ && in_window() < look_ahead_.notes &&
         filed_bytes_ < look_ahead_.bytes;
}

bool NotePreparers::has_room() const {
  return in_window() <= look_ahead_.notes / 2 && filed_bytes_ <= look_ahead_.bytes / 2;
}

bool NotePreparers::run_filed() const {
  const size_t run_wanted = std::max<size_t>(look_ahead_.notes / 4, 1);
  size_t run = 0;
  while (run < run_wanted && run < in_window() && slot(next_take_ + run).note.has_value()) ++run;
  return run > 0 && (run == run_wanted || run == in_window());
}

void NotePreparers::prepare_loop(size_t preparer) {
  // Swapped with the notes given back, so both lists keep their capacity.
  std::vector<PreparedNote> to_free;
  to_free.reserve(look_ahead_.notes);
  for (;;) {
    size_t position;
    {
      std::unique_lock lock(mu_);
      // A full window is left until the taker has emptied half of it: woken
      // for every note taken, a preparer cost a wake-up and a sleep per note.
      if (!may_claim()) {
        claimable_.wait(lock, [&] { return stopping_ || next_claim_ >= count_ || has_room(); });
      }
      to_free.swap(given_back_[preparer]);
      if (stopping_ || next_claim_ >= count_) return;
      position = next_claim_++;
    }
    to_free.clear();
    PreparedNote note = prepare_(position);
    note.preparer = preparer;
    bool wake_taker;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      // The taker has not gone past an unfiled position, so `position` is
      // still in the window.
      filed_bytes_ += note.size;
      slot(position).note = std::move(note);
      wake_taker = taker_waiting_ && run_filed();
    }
    if (wake_taker) filed_.notify_one();
  }
}

}  // namespace velmo::search::index
