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
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    // A thread that cannot start leaves the work to those that did, or, with
    // none, to take.
    try {
      threads_.emplace_back([this] {
        runtime::name_this_thread("velmo-prepare");
        prepare_loop();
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
  if (window_.empty() || !window_.front().has_value()) {
    // Woken for a run of notes, not for each: when the preparers are the
    // slower side, a wake-up and a sleep for every note were a cost of
    // their own on the taker's thread.
    taker_waiting_ = true;
    filed_.wait(lock, [&] { return run_filed(); });
    taker_waiting_ = false;
  }
  const bool had_room = has_room();
  PreparedNote note = std::move(*window_.front());
  window_.pop_front();
  filed_bytes_ -= note.size;
  ++next_take_;
  const bool room_made = !had_room && has_room();
  lock.unlock();
  if (room_made) claimable_.notify_all();
  return note;
}

bool NotePreparers::may_claim() const {
  return next_claim_ < count_ && window_.size() < look_ahead_.notes &&
         filed_bytes_ < look_ahead_.bytes;
}

bool NotePreparers::has_room() const {
  return window_.size() <= look_ahead_.notes / 2 && filed_bytes_ <= look_ahead_.bytes / 2;
}

bool NotePreparers::run_filed() const {
  const size_t run_wanted = std::max<size_t>(look_ahead_.notes / 4, 1);
  size_t run = 0;
  while (run < run_wanted && run < window_.size() && window_[run].has_value()) ++run;
  return run > 0 && (run == run_wanted || run == window_.size());
}

void NotePreparers::prepare_loop() {
  for (;;) {
    size_t position;
    {
      std::unique_lock lock(mu_);
      // A full window is left until the taker has emptied half of it: woken
      // for every note taken, a preparer cost a wake-up and a sleep per note.
      if (!may_claim()) {
        claimable_.wait(lock, [&] { return stopping_ || next_claim_ >= count_ || has_room(); });
      }
      if (stopping_ || next_claim_ >= count_) return;
      position = next_claim_++;
      window_.emplace_back();
    }
    PreparedNote note = prepare_(position);
    bool wake_taker;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      // The taker has not gone past an unfiled position, so `position` is
      // still in the window.
      filed_bytes_ += note.size;
      window_[position - next_take_] = std::move(note);
      wake_taker = taker_waiting_ && run_filed();
    }
    if (wake_taker) filed_.notify_one();
  }
}

}  // namespace velmo::search::index
