/*
 * Checks what search_notes and list_tags answer while no index is open, and how malformed
 * arguments are refused. Each test hands run() the arguments as JSON text, which is parsed,
 * wrapped in a CommandCall over the fixture's services and passed straight to the handler.
 * AppState has to be in states_ before that, which the fixture's constructor sees to. Answers and
 * refusals are compared as serialized text, so the order of the keys counts too.
 */
#include "commands/search_commands.h"

#include <gtest/gtest.h>

#include <memory>

#include "commands/app_state.h"
#include "runtime/fake/recording_event_sink.h"

namespace velmo::commands {
namespace {

using Json = nlohmann::ordered_json;

// The search commands with no vault open (AppState as the shell creates it).
class SearchCommandsTest : public ::testing::Test {
 protected:
  SearchCommandsTest() { states_.manage<AppState>(); }

  runtime::CommandOutcome run(std::string_view command, std::string_view args_text) {
    auto args = runtime::parse_command_args(command, args_text);
    // A parse failure is recorded without ending the test; the call then goes on with an empty
    // object.
    EXPECT_TRUE(args.has_value()) << args_text;
    runtime::CommandCall call(std::string(command), args.value_or(Json::object()), "find",
                              services_);
    return command == "list_tags" ? list_tags(call) : search_notes(call);
  }

  runtime::fake::RecordingEventSink events_;
  runtime::PathService paths_{runtime::PathEnvironment{"/home/ann", "", ""}};
  runtime::BlockingPool blocking_{"test-blocking", 1};
  runtime::ManagedStates states_;
  // Built from the four members above. Members are initialized in the order of their declaration,
  // so this one has to stay below them.
  runtime::CommandServices services_{events_, paths_, blocking_, states_};
};

TEST_F(SearchCommandsTest, WithoutAnIndexTheAnswersAreEmpty) {
  for (std::string_view args : {R"({"query":"budget"})", R"({"query":"x","opts":null})",
                                R"({"query":"x","opts":[true,"Archive",3]})"}) {
    auto answer = run("search_notes", args);
    ASSERT_TRUE(answer.has_value()) << args;
    EXPECT_EQ(answer->dump(),
              R"({"hits":[],"total":0,"facets":{"folders":[],"tags":[]},"warning":null})");
  }
  auto tags = run("list_tags", "{}");
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->dump(), "[]");
}

TEST_F(SearchCommandsTest, BadArgumentsAreRefusedBeforeSearching) {
  // The four refusals differ in cause: a missing key, a negative limit in the object form, an
  // array of one element instead of three, and a string where an object or array belongs.
  const struct {
    std::string_view args;
    std::string_view refusal;
  } cases[] = {
      {R"({})",
       R"("invalid args `query` for command `search_notes`: command search_notes missing required key query")"},
      {R"({"query":"x","opts":{"limit":-1}})",
       R"("invalid args for command search_notes: key \"opts\": invalid value: integer `-1`, )"
       R"(expected a non-negative integer")"},
      {R"({"query":"x","opts":[true]})",
       R"("invalid args for command search_notes: key \"opts\": invalid length 1, expected )"
       R"(struct SearchOpts with 3 elements")"},
      {R"({"query":"x","opts":"Projects"})",
       R"("invalid args for command search_notes: key \"opts\": invalid type: string )"
       R"(\"Projects\", expected struct SearchOpts")"},
  };
  for (const auto& c : cases) {
    auto answer = run("search_notes", c.args);
    ASSERT_FALSE(answer.has_value()) << c.args;
    EXPECT_EQ(answer.error().json(), c.refusal) << c.args;
  }
}

}  // namespace
}  // namespace velmo::commands
