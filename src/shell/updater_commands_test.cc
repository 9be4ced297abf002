// The updater's commands through the app's bridge.
#include "shell/updater_commands.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace velmo::shell {
namespace {

using platform::fake::FakeDesktop;

// What check_for_update and install_update answer in an app built with
// `endpoint` and `key`, run from the build tree (no bundle).
std::vector<std::string> checks_answer(std::string endpoint, std::string key) {
  auto context = make_app_context_on_own_thread();
  EXPECT_TRUE(context.has_value());
  context->update_endpoint = std::move(endpoint);
  context->update_public_key = std::move(key);
  FakeDesktop desktop;
  App app(desktop, runtime::PathService({"/home/ann", "", ""}), std::move(*context),
          command_table());
  app.configure();
  std::vector<std::string> answers;
  desktop.set_session([&](FakeDesktop& session) {
    const int check = session.invoke("check_for_update", "{}");
    const int install = session.invoke("install_update", "{}");
    ASSERT_TRUE(session.run_until([&] { return session.answers().size() == 2; }));
    for (int sequence : {check, install}) {
      auto answer = session.answer_to(sequence);
      answers.push_back((answer->ok ? "" : "failed: ") + answer->json);
    }
  });
  app.run();
  return answers;
}

TEST(UpdaterCommandsTest, ChecksAnswerDisabledOrBlockedBeforeAnyRequest) {
  const std::string disabled = R"({"state":"disabled"})";
  const std::string blocked = R"({"state":"blocked","reason":"readOnlyLocation"})";
  // The endpoint would refuse any connection: a request shows as a failure.
  const std::string endpoint = "https://127.0.0.1:1/latest.json";
  EXPECT_EQ(checks_answer(endpoint, ""), (std::vector{disabled, disabled}));
  EXPECT_EQ(checks_answer("", "a key"), (std::vector{disabled, disabled}));
  EXPECT_EQ(checks_answer(endpoint, "a key"), (std::vector{blocked, blocked}));
}

}  // namespace
}  // namespace velmo::shell
