// Start-up and setup through the headless desktop.
#include "shell/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "commands/app_state.h"
#include "platform/fake/fake_desktop.h"
#include "shell/app_icon.h"
#include "shell/command_table.h"
#include "shell/main_window.h"
#include "testing/scratch_folder.h"

namespace velmo::shell {
namespace {

using Json = nlohmann::ordered_json;
using platform::fake::FakeDesktop;
using ::testing::HasSubstr;

// Runs a real App over a FakeDesktop: start() configures it, installs a session and runs the loop,
// and the session plays the person and the pages meanwhile. Both members outlive run(), so a test
// can look at them after it returns as well as from inside the session.
class AppTest : public ::testing::Test {
 protected:
  AppTest()
      : app_(desktop_, runtime::PathService({"/home/ann", "", ""}), context(), command_table()) {}

  static AppContext context() {
    auto made = make_app_context_on_own_thread();
    // An EXPECT rather than an ASSERT, because an ASSERT returns without a value and can't be used
    // in a function that returns one. On an error the failure is recorded and an empty AppContext
    // lets the fixture finish its construction.
    EXPECT_TRUE(made.has_value());
    return std::move(made).value_or(AppContext{});
  }

  // Configures and runs the app; `session` runs while it does.
  int start(std::function<void(FakeDesktop&)> session = {}) {
    app_.configure();
    desktop_.set_session(std::move(session));
    return app_.run();
  }

  // Declared before app_, which is constructed with it and must be destroyed before it.
  FakeDesktop desktop_;
  App app_;
};

TEST_F(AppTest, StartUpConfiguresTheShellAndSetupBuildsTheHiddenMainWindow) {
  ASSERT_EQ(start([](FakeDesktop& desktop) {
              const auto* main = desktop.window("main");
              // Inside a session an ASSERT returns from the lambda alone: the app still runs to
              // its end and the test goes on after start(). Here it keeps a missing window from
              // being dereferenced.
              ASSERT_NE(main, nullptr);
              EXPECT_FALSE(main->visible);  // hidden until its page has loaded
              desktop.finish_loading("main");
              EXPECT_TRUE(desktop.is_window_visible("main"));
            }),
            0);
  EXPECT_TRUE(desktop_.spell_checking());
  EXPECT_EQ(desktop_.schemes(), (std::vector<std::string>{"velmo", "velmo-file"}));

  // AppState is managed, every slot empty.
  auto& state = app_.states().get<commands::AppState>();
  EXPECT_FALSE(state.vault_root.has_value());
  EXPECT_EQ(state.database, nullptr);
  EXPECT_EQ(state.indexer, nullptr);
  EXPECT_TRUE(state.journals.empty());
  EXPECT_EQ(state.journals.last_id(), 0u);
}

TEST_F(AppTest, EveryWindowHasVelmosIconBeforeTheFirstIsBuilt) {
  // Starts false, so a session that never runs fails the test as surely as a missing icon does.
  bool had_icon_first = false;
  ASSERT_EQ(start([&](FakeDesktop& desktop) { had_icon_first = !desktop.default_icon().empty(); }),
            0);
  EXPECT_TRUE(had_icon_first);
  const std::span<const std::uint8_t> png = app_icon_png();
  EXPECT_TRUE(std::ranges::equal(desktop_.default_icon(), png));
  // A PNG file whose header gives the square size the program promises.
  ASSERT_GT(png.size(), 24u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::ranges::equal(png.first(8), signature));
  // In a PNG the 8 signature bytes are followed by the first chunk: 4 bytes of length, then its
  // type at 12 to 15, then for IHDR the width at 16 to 19 and the height at 20 to 23. The size
  // check above keeps these reads inside the data.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // Reads four bytes, most significant first: 0, 0, 2, 0 gives 2 << 8 = 512.
  const auto be32 = [&](std::size_t at) {
    return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), kAppIconSize);
  EXPECT_EQ(be32(20), kAppIconSize);
}

TEST_F(AppTest, TheMainWindowHasItsSizesAndTheAppearancesBackground) {
  for (auto [appearance, colour] :
       {std::pair{platform::Appearance::kLight, platform::Rgba{247, 247, 245, 255}},
        std::pair{platform::Appearance::kDark, platform::Rgba{32, 32, 32, 255}}}) {
    const platform::WindowSpec window_spec = main_window_spec(appearance);
    EXPECT_EQ(window_spec.label, "main");
    EXPECT_EQ(window_spec.url, "velmo://localhost/index.html");
    EXPECT_EQ(window_spec.title, "Velmo");
    EXPECT_EQ(std::tie(window_spec.width, window_spec.height, window_spec.min_width,
                       window_spec.min_height),
              std::make_tuple(1200, 800, 800, 600));
    EXPECT_FALSE(window_spec.decorated);
    EXPECT_FALSE(window_spec.visible);
    EXPECT_TRUE(window_spec.resizable);
    EXPECT_EQ(window_spec.background, colour);
  }
  // Set before start(), because build_main_window() reads the appearance once, while it makes the
  // window.
  desktop_.set_appearance(platform::Appearance::kDark);
  start();
  EXPECT_EQ(desktop_.window("main")->window_spec.background, (platform::Rgba{32, 32, 32, 255}));
}

TEST_F(AppTest, AReopenBringsTheMainWindowBackAndClosingItHidesIt) {
  start([this](FakeDesktop& desktop) {
    desktop.reopen();
    EXPECT_TRUE(desktop.is_window_visible("main"));
    // The page hasn't finished loading in this session, so the one showing counted here comes from
    // the re-open and not from main_page_loaded().
    EXPECT_EQ(desktop.window("main")->shown, 1);
    desktop.hide_window("main");
    desktop.reopen();
    EXPECT_TRUE(desktop.is_window_visible("main"));
    // quitting_ is still false, so the close handler hides the window and answers false, which
    // keeps it alive; the loop isn't asked to quit either.
    desktop.request_close("main");
    EXPECT_TRUE(desktop.has_window("main"));
    EXPECT_FALSE(desktop.is_window_visible("main"));
    EXPECT_FALSE(desktop.quit_requested());
    desktop.reopen();
    EXPECT_TRUE(desktop.is_window_visible("main"));
    app_.windows().set_quitting(true);
    desktop.request_close("main");
    EXPECT_FALSE(desktop.has_window("main"));
    desktop.reopen();  // no main window any more: nothing to show, no fault
  });
}

TEST_F(AppTest, TheWindowCommandsSummonHideAndReportThePanels) {
  start([](FakeDesktop& desktop) {
    desktop.finish_loading("main");
    // Sends a command as the page in `window` would and waits for its answer. invoke() gives only
    // a sequence number, so run_until() keeps the desktop going until that number has an answer;
    // the refusal used as a fallback lets the comparison fail instead of reading an empty
    // optional.
    const auto answer = [&](const std::string& command, const std::string& args,
                            const std::string& window = "main") {
      const int sequence = desktop.invoke(command, args, window);
      EXPECT_TRUE(desktop.run_until([&] { return desktop.answer_to(sequence).has_value(); }));
      return desktop.answer_to(sequence).value_or(platform::Answer{false, "no answer"});
    };
    EXPECT_EQ(answer("capture_panel_ready", "").json, "false");
    EXPECT_EQ(answer("show_quick_capture", "").json, "null");
    ASSERT_TRUE(desktop.has_window("capture"));
    EXPECT_EQ(answer("capture_panel_ready", "").json, "false");  // still loading
    // The summon left show_on_load set, so this load is what shows and focuses the panel and turns
    // the loaded flag on.
    desktop.finish_loading("capture");
    EXPECT_TRUE(desktop.is_window_focused("capture"));
    EXPECT_EQ(answer("capture_panel_ready", "").json, "true");

    // The command takes no label: the window it comes from names the panel, so the same call does
    // nothing from "main" and hides the panel from "capture".
    EXPECT_EQ(answer("hide_panel", "", "main").json, "null");  // not a panel: nothing
    EXPECT_TRUE(desktop.is_window_visible("capture"));
    EXPECT_EQ(answer("hide_panel", "", "capture").json, "null");
    EXPECT_FALSE(desktop.is_window_visible("capture"));
    const auto stranger = answer("hide_panel", "", "preview");
    EXPECT_FALSE(stranger.ok);
    EXPECT_EQ(Json::parse(stranger.json), "current webview is not a WebviewWindow");

    // The refusal names the outer key first and then what is wrong beneath it; it arrives as a
    // JSON string, hence the parse before the comparison.
    const auto refused = answer("find_open_note", R"({"choice":{"path":"a.md"}})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(
        Json::parse(refused.json),
        R"(invalid args for command find_open_note: key "choice": missing required key "newTab")");
    const auto twice =
        answer("find_open_note", R"({"choice":{"path":"a.md","newTab":true,"path":"b.md"}})");
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(Json::parse(twice.json),
              R"(invalid args for command find_open_note: duplicate key "path")");
    const auto neither = answer("find_open_note", R"({"choice":"a.md"})");
    EXPECT_FALSE(neither.ok);
    EXPECT_EQ(Json::parse(neither.json),
              "invalid args for command find_open_note: key \"choice\": expected an object or an "
              "array of 4 values, found string");
    const std::size_t refused_events = desktop.events().size();

    // The object form and the array of its four values in order.
    const std::pair<const char*, const char*> choices[] = {
        {R"({"choice":{"path":"a.md","newTab":true}})",
         R"({"path":"a.md","line":null,"lineText":null,"newTab":true})"},
        {R"({"choice":["b.md",7,"- [ ] call Ann",false]})",
         R"({"path":"b.md","line":7,"lineText":"- [ ] call Ann","newTab":false})"},
    };
    // If a find window existed, find_open_note() would send "velmo:panel-hidden" after
    // "velmo:find-open"; without one, the last event is the one to inspect and each call adds just
    // one.
    for (const auto& [args, payload] : choices) {
      EXPECT_EQ(answer("find_open_note", args, "find").json, "null") << args;
      const auto events = desktop.events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().name, "velmo:find-open");
      EXPECT_EQ(events.back().label, std::nullopt);
      EXPECT_EQ(events.back().payload_json, payload);
    }
    EXPECT_EQ(desktop.events().size(), refused_events + 2);  // refusals sent nothing
  });
}

TEST_F(AppTest, TheAppSchemeServesTheEmbeddedFrontEndAndNothingElse) {
  start([](FakeDesktop& desktop) {
    std::string module;
    for (const char* url : {"velmo://localhost/index.html", "velmo://localhost/",
                            "velmo://localhost/index.html?find"}) {
      auto page = desktop.fetch(url);
      ASSERT_TRUE(page.has_value()) << url;
      EXPECT_EQ(page->status, 200) << url;
      ASSERT_EQ(page->headers.size(), 2u);
      EXPECT_EQ(page->headers[0],
                (std::pair<std::string, std::string>{"Content-Type", "text/html; charset=utf-8"}));
      EXPECT_EQ(page->headers[1].first, "Content-Security-Policy");
      EXPECT_THAT(page->headers[1].second, HasSubstr("script-src 'self' 'sha256-"));
      EXPECT_THAT(page->body, HasSubstr("<title>Velmo</title>"));
      std::smatch match;
      // The pattern holds a )" of its own, which would end a plain raw string, so this one is
      // closed by )re" instead.
      ASSERT_TRUE(std::regex_search(page->body, match, std::regex(R"re(src="(/assets/[^"]+)")re")));
      // Copied out because match points into page->body, which is gone after this pass.
      module = match[1];
    }
    auto script = desktop.fetch("velmo://localhost" + module);
    EXPECT_EQ(script->status, 200);
    // The whole list is compared, so a script must carry its type and no Content-Security-Policy.
    EXPECT_EQ(script->headers,
              (platform::Headers{{"Content-Type", "text/javascript; charset=utf-8"}}));
    EXPECT_FALSE(script->body.empty());
    for (const char* url : {"velmo://localhost/missing.js", "velmo://localhost/index.html/x",
                            "velmo://localhost/%2e%2e/etc/passwd", "velmo://localhost/assets"}) {
      EXPECT_EQ(desktop.fetch(url)->status, 404) << url;
    }
  });
}

TEST_F(AppTest, TheVaultFileSchemeServesTheOpenVaultsImagesOnly) {
  testing::ScratchFolder vault;
  const auto image = vault.write("Inbox/a b.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  // The whole path as one percent-encoded segment, as the front end forms it.
  std::string url = "velmo-file://localhost/";
  // Only the slash and the space are replaced: /tmp/v/a b.svg becomes %2Ftmp%2Fv%2Fa%20b.svg and
  // so stays one segment.
  for (char c : image.string())
    url += c == '/' ? std::string("%2F") : c == ' ' ? "%20" : std::string(1, c);
  start([&](FakeDesktop& desktop) {
    EXPECT_EQ(desktop.fetch(url)->status, 403);  // no vault open
    auto& state = app_.states().get<commands::AppState>();
    {
      // The root is written under its mutex, and the block ends the lock before the fetches that
      // follow.
      std::lock_guard lock(state.vault_mu);
      state.vault_root = vault.path();
    }
    for (const std::string& asked : {url, url + "?v=2", url + "#top", url + "?v=2#top"}) {
      auto served = desktop.fetch(asked);
      EXPECT_EQ(served->status, 200) << asked;
      EXPECT_EQ(served->body, "<svg xmlns='http://www.w3.org/2000/svg'/>");
    }
  });
}

TEST_F(AppTest, TheMainWindowStaysOnTheAppsOwnPages) {
  start([](FakeDesktop& desktop) {
    EXPECT_TRUE(desktop.navigate("main", "velmo://localhost/index.html"));
    EXPECT_TRUE(desktop.navigate("main", "velmo://localhost/index.html?find"));
    // Even velmo-file, which the app itself serves, is refused as a place to navigate to.
    for (const char* url : {"https://example.com/", "file:///etc/passwd", "data:text/html,x",
                            "about:blank", "velmo-file://localhost/%2Ftmp%2Fa.png"}) {
      EXPECT_FALSE(desktop.navigate("main", url)) << url;
    }
  });
}

TEST_F(AppTest, CommandsReachTheTableThroughTheBridge) {
  start([](FakeDesktop& desktop) {
    // Four commands are sent before any answer is awaited, and each answer is then picked by its
    // own sequence number, so the order in which they come doesn't matter.
    const int marked = desktop.invoke("timing_mark", R"({"label":"vault opened"})");
    const int refused = desktop.invoke("timing_mark", R"({"label":5})");
    const int missing = desktop.invoke("timing_mark", "{}");
    const int unknown = desktop.invoke("timing_marks", "{}");
    ASSERT_TRUE(desktop.run_until([&] { return desktop.answers().size() == 4; }));
    EXPECT_EQ(desktop.answer_to(marked)->json, "null");
    EXPECT_TRUE(desktop.answer_to(marked)->ok);
    EXPECT_FALSE(desktop.answer_to(refused)->ok);
    EXPECT_EQ(
        Json::parse(desktop.answer_to(missing)->json),
        R"(invalid args `label` for command `timing_mark`: command timing_mark missing required key label)");
    EXPECT_EQ(Json::parse(desktop.answer_to(unknown)->json), "command timing_marks not found");
  });
}

TEST_F(AppTest, EventsReachTheWindowsAsJson) {
  start([this](FakeDesktop& desktop) {
    // A null payload still travels as the JSON text null, and the string below gains its quotes; a
    // target of all() shows as an empty label.
    app_.services().events.emit(runtime::EventTarget::all(), "velmo:index-committed", nullptr);
    app_.services().events.emit(runtime::EventTarget::to("main"), "velmo:menu", "new-note");
    const auto events = desktop.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].label, std::nullopt);
    EXPECT_EQ(events[0].payload_json, "null");
    EXPECT_EQ(events[1].label, "main");
    EXPECT_EQ(events[1].name, "velmo:menu");
    EXPECT_EQ(events[1].payload_json, R"("new-note")");
  });
}

TEST(AppRunTest, TheWholeStartUpAnswersTheLoopsStatus) {
  FakeDesktop desktop;
  bool ran = false;
  // `ran` also depends on the main window, so the session must start after setup has built it.
  desktop.set_session([&](FakeDesktop& d) { ran = d.has_window("main"); });
  EXPECT_EQ(run(desktop, runtime::PathService({"/home/ann", "", ""})), 0);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmo::shell
