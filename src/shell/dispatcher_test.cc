/*
 * Drives the Dispatcher through a fake desktop, with a small command table whose handlers bring
 * about the outcomes to check: a result, an error value, a throw, a late answer or a dropped
 * resolver. The fixture sends the desktop's invocations to route(); synchronous commands answer
 * within that call, asynchronous ones from a worker, and the tests turn the desktop's loop until
 * the answer shows up. Two global gates hold a handler or its background work still; a test sets
 * the gate pointer before it invokes the command that waits there.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fake/fake_desktop.h"
#include "runtime/fake/recording_event_sink.h"

namespace velmo::shell {
namespace {

using Json = nlohmann::ordered_json;
using runtime::CommandCall;
using runtime::CommandMode;
using runtime::CommandOutcome;

// The gate the slow command waits at; the test opens it.
std::promise<void>* g_gate = nullptr;
// Atomic because toggle() runs on a worker and echo_label() on the test's thread. The count lasts
// across tests, so a test that reads it resets it first.
std::atomic<int> g_handler_runs{0};

CommandOutcome echo_label(CommandCall& call) {
  ++g_handler_runs;
  auto label = call.string("label");
  if (!label) return std::unexpected(label.error());
  return Json{{"label", *label}, {"window", call.window()}};
}

// Reads its keys one at a time and returns at the first bad one, so a refusal names path before
// line and line before bodyOnly. An absent or null bodyOnly reads as an empty optional and comes
// back as false.
CommandOutcome toggle(CommandCall& call) {
  ++g_handler_runs;
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto line = call.u32("line");
  if (!line) return std::unexpected(line.error());
  auto body_only = call.optional_boolean("bodyOnly");
  if (!body_only) return std::unexpected(body_only.error());
  return Json{{"line", *line}, {"bodyOnly", body_only->value_or(false)}};
}

CommandOutcome slow(CommandCall&) {
  // A promise gives out its future once, so only one slow_command may run per gate. If the gate is
  // opened first, the wait returns at once.
  g_gate->get_future().wait();
  return "slow";
}

CommandOutcome fast(CommandCall&) { return "fast"; }

CommandOutcome no_vault(CommandCall&) { return runtime::fail(AppError::generic("No vault open")); }

CommandOutcome conflict(CommandCall&) {
  return runtime::fail(AppError::conflict("a.md", "disk text", "1f"));
}

CommandOutcome throws(CommandCall&) { throw std::runtime_error("broken handler"); }

// The byte E9 opens a multi-byte UTF-8 sequence that the dot after it does not continue, so a
// strict dump would throw on this string.
CommandOutcome not_utf8(CommandCall&) { return Json{{"path", "caf\xe9.md"}}; }

CommandOutcome bytes(CommandCall& call) {
  if (!call.raw_body()) return runtime::fail(AppError::generic("expects the file's bytes"));
  return Json{{"size", call.raw_body()->size()},
              {"name", call.header("x-velmo-filename").value_or("")}};
}

// The gate the later-answering command's blocking work waits at.
std::shared_future<void>* g_later_gate = nullptr;

CommandOutcome later(CommandCall& call) {
  auto label = call.string("label");
  if (!label) return std::unexpected(label.error());
  // The label and the shared future are copied into the task, since this handler returns while the
  // task still waits. answer_later() takes the resolver before that return, and the second
  // function answers through it once the first has ended.
  call.blocking().spawn(
      [label = *label, gate = *g_later_gate] {
        gate.wait();
        return label;
      },
      [answer = call.answer_later()](runtime::Joined<std::string> found) mutable {
        answer.resolve(found ? CommandOutcome(Json(*found))
                             : runtime::fail(AppError::generic(found.error())));
      });
  return runtime::answered_later();
}

CommandOutcome forgets(CommandCall& call) {
  // The resolver is destroyed unanswered when the function returns. Once it has been taken, the
  // answer is its to give, so the text returned below is ignored.
  runtime::CommandResolver dropped = call.answer_later();
  return "what the handler returns is not the answer";
}

// The dispatcher keeps pointers to these rows, so the table needs static storage. save_attachment
// alone sets the input kind; the other rows leave it at its default and take JSON arguments.
constexpr runtime::CommandSpec kTable[] = {
    {"echo_label", CommandMode::kSync, echo_label},
    {"toggle_task", CommandMode::kAsync, toggle},
    {"slow_command", CommandMode::kAsync, slow},
    {"fast_command", CommandMode::kAsync, fast},
    {"search_notes", CommandMode::kAsync, no_vault},
    {"write_note", CommandMode::kAsync, conflict},
    {"broken_command", CommandMode::kSync, throws},
    {"list_notes", CommandMode::kSync, not_utf8},
    {"save_attachment", CommandMode::kAsync, bytes, runtime::CommandInput::kBytes},
    {"find_attachment", CommandMode::kAsync, later},
    {"forgetful_command", CommandMode::kAsync, forgets},
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    desktop_.set_command_router([this](platform::Invocation&& inv, platform::Resolver& resolver) {
      return dispatcher_.route(std::move(inv), resolver);
    });
  }

  // Invokes and turns the loop until the answer is there.
  platform::Answer call(std::string command, std::string args, std::string window = "main") {
    const int seq = desktop_.invoke(std::move(command), std::move(args), std::move(window));
    EXPECT_TRUE(desktop_.run_until([&] { return desktop_.answer_to(seq).has_value(); }));
    return desktop_.answer_to(seq).value_or(platform::Answer{false, "no answer"});
  }

  // Declared first and so destroyed last, after the pools whose tasks may still hold resolvers it
  // handed out.
  platform::fake::FakeDesktop desktop_;
  runtime::fake::RecordingEventSink events_;
  runtime::PathService paths_{runtime::PathEnvironment{"/home/ann", "", ""}};
  runtime::BlockingPool blocking_{"test-blocking", 2};
  runtime::ManagedStates states_;
  runtime::CommandServices services_{events_, paths_, blocking_, states_};
  Dispatcher dispatcher_{kTable, services_, workers_};
  // Declared after dispatcher_ and so destroyed before it, because queued tasks hold a pointer to
  // the dispatcher. The dispatcher's constructor only binds a reference to the pool, so the pool
  // need not be built yet.
  runtime::WorkerPool workers_{"test-worker", 4};
};

TEST_F(DispatcherTest, UnknownNamesAreRejectedAsNotFoundWithoutRunningAnything) {
  g_handler_runs = 0;
  // Near misses in case, spaces and length show that the match is exact. The last name is the ten
  // characters of echo_label plus a zero byte; without the explicit length of 11 it would end at
  // that byte and match the real command.
  const std::string names[] = {"Echo_label",  "echo_label ",
                               " echo_label", "echo_labels",
                               "echo",        "",
                               "ECHO_LABEL",  std::string("echo_label\0", 11)};
  for (const std::string& name : names) {
    const platform::Answer answer = call(name, R"({"label":"x"})");
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(Json::parse(answer.json), "command " + name + " not found") << name;
  }
  EXPECT_EQ(g_handler_runs.load(), 0);
}

TEST_F(DispatcherTest, BadArgumentsAreRefusedBeforeTheHandlerDoesAnything) {
  struct Case {
    std::string command, args, refusal;
  };
  // Two stages refuse here. parse_command_args() turns away the array and the cut-off text before
  // a handler is called, while a missing or mistyped key is found by the handler's own read, which
  // returns the error before any result is built.
  const Case cases[] = {
      {"echo_label", R"({"label":5})",
       R"(invalid args for command echo_label: key "label": expected a string, found number)"},
      {"echo_label", "{}",
       R"(invalid args `label` for command `echo_label`: command echo_label missing required key label)"},
      {"echo_label", "[]",
       "invalid args for command echo_label: the arguments must be a JSON object"},
      {"echo_label",
       "{\"label\":", "invalid args for command echo_label: the arguments are not valid JSON"},
      {"toggle_task", R"({"path":"a.md","line":-1})",
       R"(invalid args for command toggle_task: key "line": expected an unsigned integer, found a negative number)"},
      {"toggle_task", R"({"path":"a.md","line":1.5})",
       R"(invalid args for command toggle_task: key "line": expected an unsigned integer, found number)"},
      {"toggle_task", R"({"path":"a.md","line":1,"bodyOnly":"yes"})",
       R"(invalid args for command toggle_task: key "bodyOnly": expected a boolean or null, found string)"},
  };
  for (const Case& c : cases) {
    const platform::Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(Json::parse(answer.json), c.refusal) << c.args;
  }
}

TEST_F(DispatcherTest, AnswersCarryResultsAndAppErrorsInTheirWireForm) {
  EXPECT_EQ(Json::parse(call("echo_label", R"({"label":"x"})", "find").json),
            Json::parse(R"({"label":"x","window":"find"})"));
  // Absent and null optional keys both count as none.
  EXPECT_EQ(Json::parse(call("toggle_task", R"({"path":"a.md","line":4294967295})").json),
            Json::parse(R"({"line":4294967295,"bodyOnly":false})"));
  EXPECT_EQ(Json::parse(call("toggle_task", R"({"path":"a","line":0,"bodyOnly":null})").json),
            Json::parse(R"({"line":0,"bodyOnly":false})"));

  platform::Answer failure = call("search_notes", "{}");
  EXPECT_FALSE(failure.ok);
  EXPECT_EQ(Json::parse(failure.json),
            Json::parse(R"({"code":"GENERIC_ERROR","message":"Generic error: No vault open"})"));
  failure = call("write_note", "{}");
  EXPECT_EQ(Json::parse(failure.json),
            Json::parse(R"({"code":"CONFLICT","message":"a.md changed on disk",
                            "diskContent":"disk text","diskHash":"1f"})"));

  ::testing::internal::CaptureStderr();
  failure = call("broken_command", "{}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velmo] broken_command failed: broken handler\n");
  EXPECT_EQ(Json::parse(failure.json)["code"], "GENERIC_ERROR");

  // A result holding bytes that are not UTF-8 still reaches the page as JSON.
  EXPECT_EQ(Json::parse(call("list_notes", "{}").json)["path"], "caf\xEF\xBF\xBD.md");
}

TEST_F(DispatcherTest, AsynchronousAnswersArriveInTheOrderTheirWorkEnds) {
  std::promise<void> gate;
  g_gate = &gate;
  const int slow_call = desktop_.invoke("slow_command", "{}");
  const int fast_call = desktop_.invoke("fast_command", "{}");
  // The slow handler cannot end before the gate opens, so the check that follows does not depend
  // on timing.
  ASSERT_TRUE(desktop_.run_until([&] { return desktop_.answer_to(fast_call).has_value(); }));
  EXPECT_FALSE(desktop_.answer_to(slow_call).has_value());
  gate.set_value();
  ASSERT_TRUE(desktop_.run_until([&] { return desktop_.answers().size() == 2; }));
  const auto answers = desktop_.answers();
  EXPECT_EQ(answers[0].first, fast_call);
  EXPECT_EQ(answers[1].first, slow_call);
  EXPECT_EQ(answers[1].second.json, R"("slow")");
}

TEST_F(DispatcherTest, ASynchronousCallAnswersBeforeAnEarlierAsynchronousOne) {
  std::promise<void> gate;
  g_gate = &gate;
  const int slow_call = desktop_.invoke("slow_command", "{}");
  const int sync_call = desktop_.invoke("echo_label", R"({"label":"now"})");
  // The synchronous answer is there without the loop turning for the worker.
  ASSERT_TRUE(desktop_.answer_to(sync_call).has_value());
  EXPECT_FALSE(desktop_.answer_to(slow_call).has_value());
  gate.set_value();
  // Waiting here keeps the local promise alive until the handler has passed the gate.
  EXPECT_TRUE(desktop_.run_until([&] { return desktop_.answer_to(slow_call).has_value(); }));
}

TEST_F(DispatcherTest, RawBytesGoOnlyToTheCommandThatTakesThem) {
  std::promise<platform::Answer> got;
  platform::Resolver resolver = [&](platform::Answer a) { got.set_value(std::move(a)); };
  // The arguments text is empty, which would not parse as JSON, but a bytes command is given an
  // empty object and the text is never read.
  ASSERT_TRUE(dispatcher_.route({"save_attachment",
                                 "",
                                 "main",
                                 std::string("\x89PNG", 4),
                                 {{"x-velmo-filename", "a%20b.png"}}},
                                resolver));
  EXPECT_EQ(Json::parse(got.get_future().get().json),
            Json::parse(R"({"size":4,"name":"a%20b.png"})"));

  // JSON for the bytes command reaches its handler, with no body, to be
  // refused in the command's own words.
  const platform::Answer json_for_bytes = call("save_attachment", R"({"name":"x"})");
  EXPECT_EQ(Json::parse(json_for_bytes.json),
            Json::parse(
                R"({"code":"GENERIC_ERROR","message":"Generic error: expects the file's bytes"})"));

  std::promise<platform::Answer> refused;
  platform::Resolver r2 = [&](platform::Answer a) { refused.set_value(std::move(a)); };
  // The raw body is checked before the arguments are parsed, so the refusal is about the bytes and
  // not the empty arguments text. echo_label is synchronous, so the promise is already set when
  // route() returns.
  ASSERT_TRUE(dispatcher_.route({"echo_label", "", "main", std::string("raw"), {}}, r2));
  EXPECT_EQ(Json::parse(refused.get_future().get().json),
            "invalid args for command echo_label: expected JSON arguments, not raw bytes");
}

TEST_F(DispatcherTest, AHandlerAnsweringLaterHoldsNoWorkerWhileItsWorkRuns) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  g_later_gate = &gate;
  // Twice as many calls as workers wait on the blocking pool...
  std::vector<int> waiting;
  // With four workers and eight calls, handlers that each blocked a worker would fill the pool,
  // and the fast_command call below would get no answer.
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(
        desktop_.invoke("find_attachment", Json{{"label", std::to_string(i)}}.dump(), "main"));
  }
  // ...and a quick command still finds a free worker.
  EXPECT_EQ(Json::parse(call("fast_command", "{}").json), "fast");
  for (int seq : waiting) EXPECT_FALSE(desktop_.answer_to(seq).has_value());
  open.set_value();
  // The answers may come in any order. Each is looked up by its own call number and must carry the
  // label that call sent, so "3" belongs to the fourth call.
  for (int i = 0; i < 8; ++i) {
    const int seq = waiting[i];
    ASSERT_TRUE(desktop_.run_until([&] { return desktop_.answer_to(seq).has_value(); }));
    EXPECT_EQ(Json::parse(desktop_.answer_to(seq)->json), std::to_string(i));
  }
}

TEST_F(DispatcherTest, AResolverDroppedUnansweredRejectsTheCall) {
  const platform::Answer answer = call("forgetful_command", "{}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(Json::parse(answer.json),
            Json::parse(R"({"code":"GENERIC_ERROR",)"
                        R"("message":"Generic error: the command ended without an answer"})"));
}

}  // namespace
}  // namespace velmo::shell
