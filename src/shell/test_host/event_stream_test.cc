/*
 * Exercises the streams directly, with no server in between. publish() has filled the queues by
 * the time it returns, so a zero wait is enough to read what was sent.
 */
#include "shell/test_host/event_stream.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmo::shell::test_host {
namespace {

using std::chrono::milliseconds;

TEST(EventStreamTest, MessageIsTheEventNameAndItsPayloadAsJson) {
  EXPECT_EQ(event_message("velmo:find-open", R"({"path":"a.md","line":null})"),
            R"({"event":"velmo:find-open","payload":{"path":"a.md","line":null}})");
  EXPECT_EQ(event_message("velmo:index-committed", ""),
            R"({"event":"velmo:index-committed","payload":null})");
  // The quote and the line break in the name come out as the escapes \" and \n.
  EXPECT_EQ(event_message("a\"b\n", "1"), R"({"event":"a\"b\n","payload":1})");
}

TEST(EventStreamTest, EachClientGetsTheEventsForEveryWindowAndItsOwn) {
  EventStreams streams;
  auto find = streams.subscribe("find");
  auto every = streams.subscribe(std::nullopt);
  streams.publish(std::nullopt, "velmo:index-committed", "null");
  streams.publish("capture", "velmo:panel-shown", "null");
  streams.publish("find", "velmo:panel-hidden", "null");

  // Collects whole messages until the queue is drained. The empty text must break the loop,
  // because an optional holding an empty string still counts as true.
  auto names = [](EventStreams::Subscription& s) {
    std::vector<std::string> out;
    while (auto message = s.next(milliseconds(0))) {
      if (message->empty()) break;
      out.push_back(*message);
    }
    return out;
  };
  EXPECT_EQ(names(*find),
            (std::vector<std::string>{R"({"event":"velmo:index-committed","payload":null})",
                                      R"({"event":"velmo:panel-hidden","payload":null})"}));
  // Without a window nothing is filtered: one untargeted event and two targeted ones make 3.
  EXPECT_EQ(names(*every).size(), 3u);
}

TEST(EventStreamTest, AQuietWaitAnswersEmptyAndClosingEndsEveryStream) {
  EventStreams streams;
  auto client = streams.subscribe(std::nullopt);
  EXPECT_EQ(client->next(milliseconds(1)), std::string());

  std::optional<std::string> last = "unset";
  // close() may come before or during this wait; ended_ is part of the wait's condition, so both
  // orders return none long before the hour is up.
  std::jthread waiter([&] { last = client->next(std::chrono::hours(1)); });
  streams.close();
  waiter.join();
  EXPECT_EQ(last, std::nullopt);
  EXPECT_EQ(streams.subscribe("main")->next(milliseconds(0)), std::nullopt);
}

TEST(EventStreamTest, AClientThatWentAwayIsSkipped) {
  EventStreams streams;
  // Dropping the sole owner leaves an expired entry in the list, which the next subscribe()
  // erases.
  streams.subscribe(std::nullopt).reset();
  auto kept = streams.subscribe(std::nullopt);
  streams.publish(std::nullopt, "velmo:menu", R"("new-note")");
  EXPECT_EQ(kept->next(milliseconds(0)), R"({"event":"velmo:menu","payload":"new-note"})");
}

}  // namespace
}  // namespace velmo::shell::test_host
