/*
 * Drives BuiltinOperations through its one entry, route, against a fake desktop and fake page
 * services that record what reaches them. The fixture builds the window "main" and a hidden
 * "capture" and leaves "find" unbuilt. Its call helper turns plain strings into an Invocation and
 * hands back the Answer, which expect_answer compares with the wanted JSON text. The tests then
 * read the fakes' records; these grow through one test, so their counts and positions follow the
 * order of the calls. Googletest makes a new fixture for each test, so no record carries over.
 */
#include "shell/builtin_operations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_page_services.h"

namespace velmo::shell {
namespace {

using Json = nlohmann::json;
using platform::Answer;

// The members below are initialised before the constructor's body runs, so operations_ is built
// while the desktop still has no windows. That works because it keeps a reference to the desktop
// and sees the windows added later.
class BuiltinOperationsTest : public ::testing::Test {
 protected:
  // Uses EXPECT_TRUE because googletest's ASSERT_ macros return from the enclosing function and
  // cannot be used in a constructor. A window that fails to build is therefore reported, and the
  // test still runs.
  BuiltinOperationsTest() {
    platform::WindowSpec main;
    main.label = "main";
    EXPECT_TRUE(desktop_.create_window(main).has_value());
    platform::WindowSpec capture;
    capture.label = "capture";
    // Hidden on purpose: the dialog tests need a window that exists but cannot own a dialog until
    // it is shown.
    capture.visible = false;
    EXPECT_TRUE(desktop_.create_window(capture).has_value());
  }

  // Calls `service` `operation` as `window`'s page would; answers what it
  // answered, if it did.
  std::optional<Answer> call(BuiltinOperations& operations, std::string service,
                             std::string operation, std::string args_json,
                             std::string window = "main") {
    std::optional<Answer> answer;
    platform::Invocation invocation;
    invocation.service = std::move(service);
    invocation.operation = std::move(operation);
    invocation.args_json = std::move(args_json);
    invocation.window = std::move(window);
    // Writes into a local by reference, so the answer must arrive before route returns. The fakes
    // answer dialogs within the call, which is what lets a dialog be tested like any other
    // operation. A resolver that is never called leaves `answer` empty, and expect_answer reports
    // that as "no answer".
    platform::Resolver resolver = [&answer](Answer a) { answer = std::move(a); };
    operations.route(std::move(invocation), resolver);
    return answer;
  }

  // The same call on the fixture's own operations_; the longer overload exists for tests that
  // build another BuiltinOperations.
  std::optional<Answer> call(std::string service, std::string operation, std::string args_json,
                             std::string window = "main") {
    return call(operations_, std::move(service), std::move(operation), std::move(args_json),
                std::move(window));
  }

  // The order of these four matters: operations_ refers to the desktop, the page services and the
  // paths, so it is declared last, built last and destroyed first.
  platform::fake::FakeDesktop desktop_;
  platform::fake::FakePageServices page_;
  runtime::PathService paths_{{"/home/ann", "/home/ann/no-config", ""}};
  BuiltinOperations operations_{desktop_, page_.services(), paths_};
};

// Answers are compared as JSON text, so a string keeps its quotes: ok("/home/ann") expects
// "/home/ann" with the quotes included, and ok(nullptr) expects the four letters null.
Answer ok(const Json& value) { return {true, value.dump()}; }
// A refusal carries its text as a JSON string too, so quotes inside the text, as around "trash"
// below, are escaped by dump in the same way on both sides.
Answer refused(const std::string& text) { return {false, Json(text).dump()}; }

// The ASSERT guards the dereferences after it, but leaves only this helper: the calling test goes
// on with its next line. `what` names the failing case, since the reported line is the one in
// here.
void expect_answer(const std::optional<Answer>& got, const Answer& want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what << ": no answer";
  EXPECT_EQ(got->ok, want.ok) << what << ": " << got->json;
  EXPECT_EQ(got->json, want.json) << what;
}

// Checks both the answer, null for each button, and the record of the call with the label of the
// window that made it. The "find" case passes although that window is not built, so the label is
// handed on as given. The hidden "capture" is not replaced by "main" here, as it would be for a
// dialog.
TEST_F(BuiltinOperationsTest, WindowButtonsAndTheOpenerReachThePlatformForTheCallingWindow) {
  struct Case {
    const char* operation;
    const char* window;
    Json recorded;
  };
  const Case cases[] = {
      {"close", "main", {{"service", "window"}, {"operation", "close"}, {"window", "main"}}},
      {"minimize", "main", {{"service", "window"}, {"operation", "minimize"}, {"window", "main"}}},
      {"toggle-maximize",
       "find",
       {{"service", "window"}, {"operation", "toggle-maximize"}, {"window", "find"}}},
      // The double click on a drag region is the maximise toggle too.
      {"drag-region-toggle-maximize",
       "main",
       {{"service", "window"}, {"operation", "toggle-maximize"}, {"window", "main"}}},
      {"start-dragging",
       "capture",
       {{"service", "window"}, {"operation", "start-dragging"}, {"window", "capture"}}},
  };
  for (const Case& c : cases) {
    expect_answer(call("window", c.operation, "{}", c.window), ok(nullptr), c.operation);
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(page_.recorded().empty()) << c.operation;
    // Only the newest record is compared, because the list still holds those of the earlier cases.
    EXPECT_EQ(page_.recorded().back(), c.recorded) << c.operation;
  }

  expect_answer(call("opener", "open-url", R"({"url":"https://example.com/a?b=c"})"), ok(nullptr),
                "open-url");
  EXPECT_EQ(page_.recorded().back(), (Json{{"service", "opener"},
                                           {"operation", "open-url"},
                                           {"url", "https://example.com/a?b=c"}}));
  // From here the fake opener fails with this reason. The answer must then be a refusal that joins
  // the URL and the reason, not null.
  page_.fail_opener("no browser");
  expect_answer(call("opener", "open-url", R"({"url":"https://example.com/"})"),
                refused("could not open https://example.com/: no browser"), "failed open-url");
}

// The cases follow the order of the checks. An operation, window or URL outside the capability
// gives "is not allowed"; one that is granted but not carried, such as application version, gives
// "is not available"; only after that do bad arguments give "invalid args for ...", naming the
// argument at fault. "window close" from "settings" shows that a granted operation is still
// refused to a window that is not listed.
TEST_F(BuiltinOperationsTest, RefusesWhatIsNotGrantedNotCarriedOrBadlyAsked) {
  struct Case {
    const char* service;
    const char* operation;
    const char* args;
    const char* window;
    const char* text;
  };
  const Case cases[] = {
      {"window", "set-title", R"({"title":"x"})", "main", "window set-title is not allowed"},
      {"global-shortcut", "register", "{}", "main", "global-shortcut register is not allowed"},
      {"opener", "open-path", R"({"path":"/etc/passwd"})", "main",
       "opener open-path is not allowed"},
      {"window", "close", "{}", "settings", "window close is not allowed"},
      {"opener", "open-url", R"({"url":"http://example.com/"})", "main",
       "opener open-url is not allowed for http://example.com/"},
      {"opener", "open-url", R"({"url":"file:///etc/passwd"})", "main",
       "opener open-url is not allowed for file:///etc/passwd"},
      {"application", "version", "{}", "main", "application version is not available"},
      {"events", "emit", "[1]", "main", "invalid args for events emit: expected a JSON object"},
      {"events", "emit", R"({"payload":1})", "main",
       "invalid args for events emit: missing string `event`"},
      {"events", "emit", R"({"event":"velmo:x');alert(1);//"})", "main",
       "invalid args for events emit: `event` is not an event name"},
      {"dialog", "message", R"({"message":"m","kind":"fatal"})", "main",
       "invalid args for dialog message: `kind` must be \"info\", \"warning\" or \"error\""},
      {"dialog", "save", R"({"filters":[{"name":"PDF","extensions":"pdf"}]})", "main",
       "invalid args for dialog save: `filters` must be a list of {name, extensions}"},
      {"window", "set-theme", R"({"theme":"blue"})", "main",
       "invalid args for window set-theme: `theme` must be \"light\", \"dark\" or null"},
      {"path", "resolve-directory", R"({"directory":"trash"})", "main",
       "invalid args for path resolve-directory: unknown directory \"trash\""},
  };
  // Several cases share a service and an operation, so the arguments are part of the label too.
  for (const Case& c : cases) {
    const std::string what = std::string(c.service) + " " + c.operation + " " + c.args;
    expect_answer(call(c.service, c.operation, c.args, c.window), refused(c.text), what);
  }
  // Nothing reached the platform or the windows.
  EXPECT_EQ(page_.recorded(), std::vector<Json>{});
  // Looked at once after the loop: both records accumulate, so a single leak from one of the cases
  // would still show here.
  EXPECT_TRUE(desktop_.events().empty());
}

// Three calls leave two events: the first has no label and is meant for every window, the second
// is addressed to "capture", which gets it although hidden, and the third names "find", which is
// not built.
TEST_F(BuiltinOperationsTest, EventsGoToEveryWindowOrToOneLiveWindow) {
  expect_answer(
      call("events", "emit", R"({"event":"velmo:prefs-changed","payload":{"theme":"dark"}})"),
      ok(nullptr), "emit");
  expect_answer(call("events", "emit-to",
                     R"({"target":"capture","event":"velmo:capture-flush","payload":{"id":7}})"),
                ok(nullptr), "emit-to capture");
  // No such window: dropped, and the caller is not told otherwise.
  expect_answer(call("events", "emit-to", R"({"target":"find","event":"velmo:capture-flush"})"),
                ok(nullptr), "emit-to a window not built");
  const auto events = desktop_.events();
  // Stops here on a wrong count, so the indexes below stay in range.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, std::nullopt);
  EXPECT_EQ(events[0].name, "velmo:prefs-changed");
  // Parsed before comparing, so spacing and key order in the payload text do not matter.
  EXPECT_EQ(Json::parse(events[0].payload_json), (Json{{"theme", "dark"}}));
  EXPECT_EQ(events[1].label, std::optional<std::string>("capture"));
  EXPECT_EQ(Json::parse(events[1].payload_json), (Json{{"id", 7}}));
}

TEST_F(BuiltinOperationsTest, DialogsAnswerThePersonsChoiceAndCancelAsNullOrFalse) {
  // The fake hands these out in order, one to each dialog. Four answers serve the first four
  // calls: a folder, a file path, true, and a null that a message dialog must turn into false. The
  // fifth call finds none left.
  page_.queue_answers({"/home/ann/Vault", "/home/ann/Desktop/Note.pdf", true, nullptr});
  expect_answer(call("dialog", "open", R"({"title":"Open Vault"})"), ok("/home/ann/Vault"),
                "folder chosen");
  expect_answer(call("dialog", "save",
                     R"({"title":"Export","defaultPath":"/home/ann/Desktop/Note.pdf",
                         "filters":[{"name":"PDF","extensions":["pdf"]}]})"),
                ok("/home/ann/Desktop/Note.pdf"), "save path chosen");
  expect_answer(call("dialog", "message",
                     R"({"message":"Delete?","title":"Trash","kind":"warning","buttons":"yesNo",
                         "okLabel":"Move to Trash"})"),
                ok(true), "confirmed");
  expect_answer(call("dialog", "message", R"({"message":"Discard?"})"), ok(false), "refused");
  // The queue is empty: the person cancels.
  expect_answer(call("dialog", "open", "{}"), ok(nullptr), "cancelled");

  const auto recorded = page_.recorded();
  // The cancelled dialogs are recorded as well, so five calls give five records, in the order of
  // the calls.
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[0]["title"], "Open Vault");
  // A start path that is no folder gives the folder and a proposed name.
  EXPECT_EQ(recorded[1]["startFolder"], "/home/ann/Desktop");
  // The default path "/home/ann/Desktop/Note.pdf" is split at its last slash: "/home/ann/Desktop"
  // becomes the start folder and "Note.pdf" the proposed name.
  EXPECT_EQ(recorded[1]["fileName"], "Note.pdf");
  EXPECT_EQ(recorded[1]["filters"], Json::parse(R"([{"name":"PDF","extensions":["pdf"]}])"));
  EXPECT_EQ(recorded[2]["kind"], "warning");
  EXPECT_EQ(recorded[2]["confirmLabel"], "Move to Trash");
  // The call asked for "yesNo" and gave only okLabel. That label replaces the confirming one,
  // while the other falls back to the "No" of the pair.
  EXPECT_EQ(recorded[2]["cancelLabel"], "No");
  // With neither buttons nor labels nor kind given, the defaults are the "okCancel" pair and
  // "info".
  EXPECT_EQ(recorded[3]["confirmLabel"], "OK");
  EXPECT_EQ(recorded[3]["cancelLabel"], "Cancel");
  EXPECT_EQ(recorded[3]["kind"], "info");
}

// Makes the same call twice from "capture", before and after it is shown. The owner changes from
// "main" to "capture", so visibility has to be read at each call and not remembered.
TEST_F(BuiltinOperationsTest, ADialogOfAHiddenWindowBelongsToTheMainWindow) {
  page_.queue_answers({true, true});
  expect_answer(call("dialog", "message", R"({"message":"Discard?"})", "capture"), ok(true),
                "from the hidden capture panel");
  desktop_.show_window("capture");
  expect_answer(call("dialog", "message", R"({"message":"Discard?"})", "capture"), ok(true),
                "from the shown capture panel");
  const auto recorded = page_.recorded();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["window"], "main");
  EXPECT_EQ(recorded[1]["window"], "capture");
}

// The page services are given a resolved theme, never null. With a dark desktop, "light" stays
// light, while null becomes "dark" with the background #202020. After the desktop turns light, a
// missing `theme` counts as null and gives "light".
TEST_F(BuiltinOperationsTest, SetThemePaintsTheWindowInTheChosenOrTheDesktopsAppearance) {
  desktop_.set_appearance(platform::Appearance::kDark);
  expect_answer(call("window", "set-theme", R"({"theme":"light"})"), ok(nullptr), "light");
  expect_answer(call("window", "set-theme", R"({"theme":null})"), ok(nullptr), "system");
  desktop_.set_appearance(platform::Appearance::kLight);
  expect_answer(call("window", "set-theme", "{}"), ok(nullptr), "system, absent");
  const auto recorded = page_.recorded();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0]["theme"], "light");
  EXPECT_EQ(recorded[0]["background"], "#f7f7f5");
  EXPECT_EQ(recorded[1]["theme"], "dark");
  EXPECT_EQ(recorded[1]["background"], "#202020");
  EXPECT_EQ(recorded[2]["theme"], "light");
}

// Both answers come from paths_: "home" is the first path it was built with, and "desktop" is the
// folder Desktop under it.
TEST_F(BuiltinOperationsTest, ResolvesTheDesktopAndHomeFolders) {
  expect_answer(call("path", "resolve-directory", R"({"directory":"desktop"})"),
                ok("/home/ann/Desktop"), "desktop");
  expect_answer(call("path", "resolve-directory", R"({"directory":"home"})"), ok("/home/ann"),
                "home");
}

// The refused calls are granted by the capability, so the text must be "is not available" and not
// "is not allowed". `bare` shares the fixture's desktop and paths, which is all that events and
// folders need.
TEST_F(BuiltinOperationsTest, WithoutPageServicesOnlyEventsAndFoldersAreCarried) {
  BuiltinOperations bare(desktop_, std::nullopt, paths_);
  expect_answer(call(bare, "window", "minimize", "{}"), refused("window minimize is not available"),
                "minimize");
  expect_answer(call(bare, "dialog", "open", "{}"), refused("dialog open is not available"),
                "dialog");
  expect_answer(call(bare, "events", "emit", R"({"event":"velmo:prefs-changed"})"), ok(nullptr),
                "emit");
  expect_answer(call(bare, "path", "resolve-directory", R"({"directory":"home"})"), ok("/home/ann"),
                "home");
}

}  // namespace
}  // namespace velmo::shell
