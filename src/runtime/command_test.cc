/*
 * Checks how argument text is parsed, read and refused, and how a command's answer reaches its
 * caller. The reading tests send JSON text through parse_command_args into a CommandCall and
 * compare values or the exact refusal text, so a change of wording in the readers shows up here.
 * The answering test builds its calls with a reply that records what it receives, then settles
 * them, takes their resolver or drops it. Parsing and failure encoding are also tested directly,
 * without a call.
 */
#include "runtime/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/fake/recording_event_sink.h"

namespace velmo::runtime {
namespace {

using Json = nlohmann::ordered_json;

// Supplies the services a CommandCall needs. The call keeps a reference to services_, which in
// turn refers to the members above it, so a call made here must not outlive the fixture.
class CommandCallTest : public ::testing::Test {
 protected:
  // EXPECT_TRUE records a failure but carries on, so value_or supplies an empty object instead of
  // reading a result that is not there. No reply is passed: these calls can be read but not
  // answered later.
  CommandCall call(std::string_view args_text) {
    auto args = parse_command_args("toggle_task", args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    return CommandCall("toggle_task", args.value_or(Json::object()), "main", services_);
  }

  fake::RecordingEventSink events_;
  PathService paths_{PathEnvironment{"/home/ann", "", ""}};
  BlockingPool blocking_{"test-blocking", 1};
  ManagedStates states_;
  CommandServices services_{events_, paths_, blocking_, states_};
};

// The numbers sit on the upper limits, 2^32-1 for u32 and 2^64-1 for u64. value() throws when a
// reader refused, so an unexpected refusal fails the test too.
TEST_F(CommandCallTest, ReadersAcceptTheirTypesAndTreatAbsentAsNoneForOptionals) {
  auto c = call(R"({"path":"a.md","line":4294967295,"id":18446744073709551615,
                    "on":true,"tags":["x","y"],"opts":{"limit":3},"nil":null})");
  EXPECT_EQ(c.string("path").value(), "a.md");
  EXPECT_EQ(c.u32("line").value(), 4294967295u);
  EXPECT_EQ(c.u64("id").value(), 18446744073709551615u);
  EXPECT_EQ(c.boolean("on").value(), true);
  EXPECT_EQ(c.strings("tags").value(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(c.object("opts").value(), Json::parse(R"({"limit":3})"));
  EXPECT_EQ(c.optional_string("absent").value(), std::nullopt);
  // The key "nil" is present but null, and the optional readers treat it just like the absent key
  // above.
  EXPECT_EQ(c.optional_string("nil").value(), std::nullopt);
  EXPECT_EQ(c.optional_boolean("nil").value(), std::nullopt);
  EXPECT_EQ(c.optional_object("absent").value(), std::nullopt);
  EXPECT_EQ(c.optional_boolean("on").value(), true);
  EXPECT_EQ(c.strings("tags").value().size(), 2u);
  // The general reader hands any present value over as it came.
  EXPECT_EQ(c.value("opts").value(), Json::parse(R"({"limit":3})"));
  EXPECT_EQ(c.value("tags").value(), Json::parse(R"(["x","y"])"));
  // Unlike the optional readers, value() keeps a present null as a JSON null.
  EXPECT_EQ(c.value("nil").value(), nullptr);
  EXPECT_EQ(
      c.value("absent").error().json(),
      R"("invalid args `absent` for command `toggle_task`: command toggle_task missing required key absent")");
}

// Each row names a reader and the full refusal it must give. The text is compared in its JSON
// form, which is why the quotes around the key appear escaped.
TEST_F(CommandCallTest, WrongTypesAndMissingKeysAreRefusedWithTheCommandAndKey) {
  struct Case {
    std::string args;
    std::string key;
    std::string kind;  // which reader
    std::string text;  // the refusal, as its JSON string
  };
  // The number rows mark the borders. 1.0 is refused although it is whole, because the parser
  // stores it as a float. 4294967296 is 2^32, which passes u64() and fails the 32-bit check.
  // 18446744073709551616 is 2^64, too big for an unsigned integer, so it arrives as a float and is
  // called a plain "number".
  const Case cases[] = {
      {R"({})", "label", "string",
       R"("invalid args `label` for command `toggle_task`: command toggle_task missing required key label")"},
      {R"({"label":5})", "label", "string",
       R"("invalid args for command toggle_task: key \"label\": expected a string, found number")"},
      {R"({"line":-1})", "line", "u32",
       R"("invalid args for command toggle_task: key \"line\": expected an unsigned integer, found a negative number")"},
      {R"({"line":1.5})", "line", "u32",
       R"("invalid args for command toggle_task: key \"line\": expected an unsigned integer, found number")"},
      {R"({"line":1.0})", "line", "u32",
       R"("invalid args for command toggle_task: key \"line\": expected an unsigned integer, found number")"},
      {R"({"line":4294967296})", "line", "u32",
       R"("invalid args for command toggle_task: key \"line\": integer out of range for a 32-bit unsigned integer")"},
      {R"({"id":18446744073709551616})", "id", "u64",
       R"("invalid args for command toggle_task: key \"id\": expected an unsigned integer, found number")"},
      {R"({"line":"3"})", "line", "u32",
       R"("invalid args for command toggle_task: key \"line\": expected an unsigned integer, found string")"},
      {R"({"on":null})", "on", "boolean",
       R"("invalid args for command toggle_task: key \"on\": expected a boolean, found null")"},
      {R"({"on":1})", "on", "optional_boolean",
       R"("invalid args for command toggle_task: key \"on\": expected a boolean or null, found number")"},
      {R"({"tags":["x",1]})", "tags", "strings",
       R"("invalid args for command toggle_task: key \"tags\": expected an array of strings (each element a string), found number")"},
      {R"({"tags":"x"})", "tags", "strings",
       R"("invalid args for command toggle_task: key \"tags\": expected an array of strings, found string")"},
      {R"({"opts":[]})", "opts", "optional_object",
       R"("invalid args for command toggle_task: key \"opts\": expected an object or null, found array")"},
      {R"({"color":false})", "color", "optional_string",
       R"("invalid args for command toggle_task: key \"color\": expected a string or null, found boolean")"},
  };
  for (const Case& c : cases) {
    auto cc = call(c.args);
    // CommandFailure has no public constructor from text, so the variable starts as an empty
    // optional and is filled by the reader that `kind` selects.
    std::optional<CommandFailure> failure;
    // error() may be called only on a result that holds a refusal, so a row must be input that its
    // reader refuses. A new reader in the table needs its own line here.
    if (c.kind == "string") failure = cc.string(c.key).error();
    if (c.kind == "u32") failure = cc.u32(c.key).error();
    if (c.kind == "u64") failure = cc.u64(c.key).error();
    if (c.kind == "boolean") failure = cc.boolean(c.key).error();
    if (c.kind == "optional_boolean") failure = cc.optional_boolean(c.key).error();
    if (c.kind == "strings") failure = cc.strings(c.key).error();
    if (c.kind == "optional_object") failure = cc.optional_object(c.key).error();
    if (c.kind == "optional_string") failure = cc.optional_string(c.key).error();
    // Catches a row whose `kind` matches none of the lines above, which would leave nothing to
    // compare.
    ASSERT_TRUE(failure.has_value()) << c.args;
    EXPECT_EQ(failure->json(), c.text) << c.args;
  }
}

// Covers the accepted forms first, then one refusal for each check in parse_command_args.
TEST(CommandArgsTest, ArgumentTextMustBeAJsonObjectOfBoundedDepth) {
  // Empty text is accepted by a special case, while the blanks around {} in the next line are
  // skipped by the JSON parser itself.
  EXPECT_EQ(parse_command_args("list_tags", "").value(), Json::object());
  EXPECT_EQ(parse_command_args("list_tags", " {} ").value(), Json::object());
  // One key in two different objects is no duplicate.
  EXPECT_EQ(parse_command_args("list_tags", R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})").value(),
            Json::parse(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})"));
  struct Case {
    std::string text;
    std::string refusal;
  };
  // "null" and "[1]" are valid JSON and fail only the object check. In the "newTab" row an empty
  // object opens and closes between the two equal keys, so the outer object's set of keys must
  // survive the inner one. The brackets of the last row are balanced, so depth alone is what
  // refuses it.
  const Case cases[] = {
      {"{", R"("invalid args for command list_tags: the arguments are not valid JSON")"},
      {"\x89PNG\r\n", R"("invalid args for command list_tags: the arguments are not valid JSON")"},
      {"[1]", R"("invalid args for command list_tags: the arguments must be a JSON object")"},
      {"null", R"("invalid args for command list_tags: the arguments must be a JSON object")"},
      {R"({"path":"a.md","path":"b.md"})",
       R"("invalid args for command list_tags: duplicate key \"path\"")"},
      {R"({"choice":[1,{"newTab":true,"x":{},"newTab":false}]})",
       R"("invalid args for command list_tags: duplicate key \"newTab\"")"},
      {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       R"("invalid args for command list_tags: the arguments are nested too deeply")"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_command_args("list_tags", c.text);
    // Shows just the first 20 characters on failure, since the deep row is over 200000 long.
    ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 20);
    EXPECT_EQ(parsed.error().json(), c.refusal);
  }
}

TEST(CommandFailureTest, AnAppErrorTravelsAsItsWireObject) {
  auto failure = CommandFailure::from(AppError::generic("No vault open"));
  // Both sides are compared as parsed JSON, so spacing in the wire text does not matter. The
  // "Generic error: " prefix comes from AppError, not from CommandFailure.
  EXPECT_EQ(Json::parse(failure.json()),
            Json::parse(R"({"code":"GENERIC_ERROR","message":"Generic error: No vault open"})"));
  // Text that is not UTF-8 (a file name) still makes valid JSON.
  EXPECT_TRUE(Json::accept(CommandFailure::refusal("bad \xff name").json()));
}

// The body starts with a zero byte, so its length is passed explicitly; without it the string
// would end up empty.
TEST_F(CommandCallTest, HeadersAreFoundWhateverTheirCase) {
  CommandCall c("save_attachment", Json::object(), "main", services_, std::string("\x00\x01", 2),
                {{"X-Velmo-Filename", "a%20b.png"}});
  // The value comes back still percent-encoded, as it was sent.
  EXPECT_EQ(c.header("x-velmo-filename"), "a%20b.png");
  EXPECT_EQ(c.header("content-type"), std::nullopt);
  EXPECT_EQ(c.raw_body()->size(), 2u);
  EXPECT_EQ(c.window(), "main");
}

// Three calls share one list of replies, so the final comparison shows both how often each call
// answered and in which order.
TEST_F(CommandCallTest, AnswersOnceThroughItsReplyWhenSettledOrLater) {
  std::vector<std::string> replies;
  // Takes success and failure alike as JSON text. Each call gets its own copy, and all of them
  // write to the same `replies`.
  const auto reply = [&](CommandOutcome outcome) {
    replies.push_back(outcome ? outcome->dump() : outcome.error().json());
  };
  {
    CommandCall now("read_note", Json::object(), "main", services_, {}, {}, reply);
    // The first settle() answers and discards the resolver, leaving the second nothing to answer
    // with.
    now.settle(Json("now"));
    now.settle(Json("twice"));  // a settled call has answered
  }
  {
    CommandCall later("find_attachment", Json::object(), "main", services_, {}, {}, reply);
    CommandResolver resolver = later.answer_later();
    later.settle(answered_later());  // the resolver's holder answers, not the handler
    // Still just the reply of the first call: settling a call whose resolver was taken sends
    // nothing.
    EXPECT_EQ(replies.size(), 1u);
    resolver.resolve(Json("later"));
    // The resolver gave up its reply in the first resolve(), so "again" is dropped, and so is the
    // answer its destructor would otherwise send.
    resolver.resolve(Json("again"));
  }
  {
    CommandCall dropped("find_attachment", Json::object(), "main", services_, {}, {}, reply);
    // Never resolved: the resolver is destroyed at the end of this block and sends the failure
    // itself. The call no longer holds one, so a single reply results.
    CommandResolver resolver = dropped.answer_later();
  }
  EXPECT_EQ(replies, (std::vector<std::string>{
                         R"("now")", R"("later")",
                         R"({"code":"GENERIC_ERROR",)"
                         R"("message":"Generic error: the command ended without an answer"})"}));
}

}  // namespace
}  // namespace velmo::runtime
