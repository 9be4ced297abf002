/*
 * Compares whole strings, so a changed space or key order in the bridge's texts fails here.
 */
#include "platform/bridge_texts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo::platform {
namespace {

TEST(BridgeTextsTest, AnswersTravelInOneEnvelopeThatParses) {
  EXPECT_EQ(answer_envelope(true, R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
  // An empty result becomes null, because nothing after "value": would leave the object
  // unparseable.
  EXPECT_EQ(answer_envelope(true, ""), R"({"ok":true,"value":null})");
  EXPECT_EQ(answer_envelope(false, R"("command x not found")"),
            R"({"ok":false,"error":"command x not found"})");
  EXPECT_EQ(command_not_found_json("read_Note"), R"("command read_Note not found")");
  // A hostile name is quoted, not spliced.
  EXPECT_EQ(nlohmann::json::parse(command_not_found_json("a\"}\n\xff")),
            "command a\"}\n\xEF\xBF\xBD not found");
}

TEST(BridgeTextsTest, EventScriptsCarryOnlyPlainEventNames) {
  EXPECT_EQ(event_script("velmo:index-committed", "null"),
            R"(window.dispatchEvent(new CustomEvent("velmo:index-committed",{detail:null}));)");
  EXPECT_EQ(event_script("velmo:menu", R"("new-note")"),
            R"(window.dispatchEvent(new CustomEvent("velmo:menu",{detail:"new-note"}));)");
  // Each name breaks the rule its own way: empty, upper case, quote and brackets, space,
  // non-ASCII.
  for (const char* bad : {"", "Velmo:x", "velmo:x\");alert(1);//", "velmo x", "velmo:\xc3\xa9"}) {
    EXPECT_EQ(event_script(bad, "null"), "") << bad;
  }
}

}  // namespace
}  // namespace velmo::platform
