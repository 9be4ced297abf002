// The preparers' window: every note prepared once and taken in order, the
// look-ahead held to its notes and bytes, and an early drop that ends every
// thread.
#include "search/index/note_preparers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace velmo::search::index {
namespace {

constexpr size_t kNoteBytes = 1000;

// Counts the preparations of each position and the furthest any ran ahead
// of the notes taken so far.
struct PreparationLog {
  explicit PreparationLog(size_t count) : calls(count) {}

  NotePreparers::Prepare prepare() {
    return [this](size_t position) {
      calls[position].fetch_add(1);
      const size_t ahead = position - taken.load();
      size_t seen = furthest.load();
      while (ahead > seen && !furthest.compare_exchange_weak(seen, ahead)) {
      }
      PreparedNote note;
      note.read = true;
      note.size = kNoteBytes;
      note.hash = std::to_string(position);
      return note;
    };
  }
  size_t total_calls() const {
    size_t sum = 0;
    for (const auto& c : calls) sum += c.load();
    return sum;
  }

  std::vector<std::atomic<size_t>> calls;
  std::atomic<size_t> taken{0};     // notes the test has taken
  std::atomic<size_t> furthest{0};  // most positions prepared past `taken`
};

struct WindowCase {
  size_t threads;
  LookAhead look_ahead;
  size_t most_ahead;  // bound of a position's distance past the notes taken
};

class NotePreparersTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(NotePreparersTest, EveryNoteIsPreparedOnceAndTakenInOrderWithinTheWindow) {
  const WindowCase& c = GetParam();
  constexpr size_t kCount = 500;
  PreparationLog log(kCount);
  {
    NotePreparers preparers(c.threads, kCount, log.prepare(), c.look_ahead);
    EXPECT_EQ(preparers.threads(), c.threads);
    for (size_t i = 0; i < kCount; ++i) {
      const PreparedNote note = preparers.take(i);
      ASSERT_EQ(note.hash, std::to_string(i));
      log.taken.store(i + 1);
    }
  }
  for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(log.calls[i].load(), 1u) << i;
  EXPECT_LE(log.furthest.load(), c.most_ahead);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, NotePreparersTest,
    ::testing::Values(
        // None: take prepares each note itself, when it is asked for.
        WindowCase{0, {}, 0},
        // Bounded by notes: a claim leaves fewer than `notes` untaken, one of
        // which may be the note being taken.
        WindowCase{1, {4, size_t{1} << 30}, 4}, WindowCase{3, {8, size_t{1} << 30}, 8},
        // Bounded by bytes: nothing more is claimed while a prepared note
        // waits, so only the notes being prepared run ahead.
        WindowCase{3, {1000, 1}, 3}, WindowCase{2, {1000, 3 * kNoteBytes}, 2 + 3}));

// Notes given back go to their preparers to be freed. However they come
// back (at once, some takes later, out of order, never), every note is
// still prepared once and taken in order within the window, and whatever is
// given back is freed exactly once: by a preparer, by give_back itself, or
// with the preparers (LeakSanitizer and ASan check the last two).
TEST(NotePreparersGiveBackTest, NotesGivenBackAnyWayLeaveTheWindowAsItWas) {
  struct Case {
    const char* name;
    size_t threads;
    size_t held;  // notes held before the oldest goes back; SIZE_MAX: none goes back
    bool newest_first;
  };
  const Case kCases[] = {
      {"no threads, at once", 0, 0, false},      {"one thread, at once", 1, 0, false},
      {"three threads, at once", 3, 0, false},   {"two threads, three held", 2, 3, false},
      {"two threads, newest first", 2, 4, true}, {"three threads, none back", 3, SIZE_MAX, false},
  };
  constexpr size_t kCount = 300;
  const LookAhead look_ahead{8, size_t{1} << 30};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PreparationLog log(kCount);
    std::vector<PreparedNote> held;
    {
      NotePreparers preparers(c.threads, kCount, log.prepare(), look_ahead);
      for (size_t i = 0; i < kCount; ++i) {
        PreparedNote note = preparers.take(i);
        ASSERT_EQ(note.hash, std::to_string(i));
        // A heap block of the taker's, freed by whichever thread frees it.
        note.title.assign(100, 't');
        log.taken.store(i + 1);
        held.push_back(std::move(note));
        if (c.held == SIZE_MAX || held.size() <= c.held) continue;
        auto oldest = c.newest_first ? held.end() - 1 : held.begin();
        preparers.give_back(std::move(*oldest));
        held.erase(oldest);
      }
      // What is still held goes back after every claim, as the scan's last
      // notes do.
      if (c.held != SIZE_MAX) {
        for (PreparedNote& note : held) preparers.give_back(std::move(note));
        held.clear();
      }
    }
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(log.calls[i].load(), 1u) << i;
    EXPECT_LE(log.furthest.load(), look_ahead.notes);
  }
}

TEST(NotePreparersStopTest, DroppedEarlyItEndsItsThreadsAndPreparesNoMore) {
  for (const size_t threads : {1, 2, 4}) {
    constexpr size_t kCount = 10'000;
    const LookAhead look_ahead{16, size_t{1} << 30};
    PreparationLog log(kCount);
    {
      NotePreparers preparers(threads, kCount, log.prepare(), look_ahead);
      for (size_t i = 0; i < 10; ++i) ASSERT_EQ(preparers.take(i).hash, std::to_string(i));
      log.taken.store(10);
    }
    // Joined: what was prepared is final, and the window held it back.
    const size_t prepared = log.total_calls();
    EXPECT_LE(prepared, 10 + look_ahead.notes) << threads;
    EXPECT_EQ(log.total_calls(), prepared);
  }
}

TEST(NotePreparersStopTest, NothingTakenAndNothingToPrepare) {
  PreparationLog log(100);
  { NotePreparers preparers(3, 100, log.prepare()); }
  { NotePreparers none(3, 0, log.prepare()); EXPECT_EQ(none.threads(), 0u); }
  EXPECT_LE(log.total_calls(), LookAhead{}.notes);
}

}  // namespace
}  // namespace velmo::search::index
