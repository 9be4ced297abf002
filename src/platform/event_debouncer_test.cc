/*
 * Drives the debouncer with made-up times, so the tests neither sleep nor depend on the machine's
 * speed. They check when a batch falls due, which repeats collapse and in what order the survivors
 * come out.
 */
#include "platform/event_debouncer.h"

#include <gtest/gtest.h>

namespace velmo::platform {
namespace {

using std::chrono::milliseconds;
using Clock = EventDebouncer::Clock;

TEST(EventDebouncerTest, ABatchIsDueAFixedDelayAfterItsFirstEventHoweverManyFollow) {
  EventDebouncer debouncer(milliseconds(500));
  const auto t0 = Clock::now();
  EXPECT_TRUE(debouncer.empty());
  EXPECT_FALSE(debouncer.due().has_value());

  debouncer.add(FileEvent::created("/v/a.md"), t0);
  // Neither this event nor the error at 450 ms moves the due time: it stays at 0 + 500, not 400 +
  // 500 or 450 + 500.
  debouncer.add(FileEvent::data_changed("/v/b.md"), t0 + milliseconds(400));
  debouncer.add_error("cannot watch /v/x: Permission denied", t0 + milliseconds(450));
  ASSERT_TRUE(debouncer.due().has_value());
  EXPECT_EQ(*debouncer.due(), t0 + milliseconds(500));

  WatchBatch batch = debouncer.take();
  EXPECT_EQ(batch.events, (std::vector<FileEvent>{FileEvent::created("/v/a.md"),
                                                  FileEvent::data_changed("/v/b.md")}));
  EXPECT_EQ(batch.errors, std::vector<std::string>{"cannot watch /v/x: Permission denied"});
  // take() has to clear the due time along with the contents, since empty() looks at nothing else.
  EXPECT_TRUE(debouncer.empty());

  // The next batch starts its own clock.
  debouncer.add(FileEvent::removed("/v/a.md"), t0 + milliseconds(900));
  // 900 + 500 = 1400: the delay counts from the new batch's first event, not from the take().
  EXPECT_EQ(*debouncer.due(), t0 + milliseconds(1400));
}

TEST(EventDebouncerTest, RepeatsAreKeptOnceAtTheirLastPlace) {
  EventDebouncer debouncer(milliseconds(500));
  const auto t = Clock::now();
  // A note saved twice, removed, then created again: the removal must stay
  // before the last creation, or the batch would say the note is gone.
  debouncer.add(FileEvent::data_changed("/v/a.md"), t);
  debouncer.add(FileEvent::data_changed("/v/a.md"), t);
  debouncer.add(FileEvent::removed("/v/a.md"), t);
  debouncer.add(FileEvent::created("/v/a.md"), t);
  // The third identical change empties the slot of the second one and lands behind the creation.
  debouncer.add(FileEvent::data_changed("/v/a.md"), t);
  debouncer.add(FileEvent::renamed("/v/a.md", "/v/b.md"), t);
  debouncer.add(FileEvent::renamed("/v/b.md", "/v/a.md"), t);
  // Repeats the first rename, not the second: the order of the two paths is part of the key, so a
  // to b and b to a stay two events.
  debouncer.add(FileEvent::renamed("/v/a.md", "/v/b.md"), t);
  debouncer.add_error("e", t);
  debouncer.add_error("e", t);

  const WatchBatch batch = debouncer.take();
  // Eight events leave five: three data changes count once, and so do the two renames from a to b.
  EXPECT_EQ(batch.events, (std::vector<FileEvent>{
                              FileEvent::removed("/v/a.md"),
                              FileEvent::created("/v/a.md"),
                              FileEvent::data_changed("/v/a.md"),
                              FileEvent::renamed("/v/b.md", "/v/a.md"),
                              FileEvent::renamed("/v/a.md", "/v/b.md"),
                          }));
  EXPECT_EQ(batch.errors, std::vector<std::string>{"e"});
}

TEST(EventDebouncerTest, EventsOfOtherKindsOrFlagsOnOnePathStayApart) {
  EventDebouncer debouncer(milliseconds(500));
  const auto t = Clock::now();
  debouncer.add(FileEvent::data_changed("/v/a.md"), t);
  debouncer.add(FileEvent::metadata_changed("/v/a.md"), t);
  debouncer.add(FileEvent::renamed_from("/v/a.md"), t);
  debouncer.add(FileEvent::renamed_to("/v/a.md"), t);
  debouncer.add(FileEvent::lost_track("/v"), t);
  debouncer.add(FileEvent::renamed_to("/v"), t);
  // Four events share /v/a.md and two share /v, yet all six survive, because the path alone never
  // makes two events equal.
  EXPECT_EQ(debouncer.take().events.size(), 6u);
}

}  // namespace
}  // namespace velmo::platform
