// Ranked search end to end through the loopback test host: search_notes
// and list_tags over HTTP on a generated vault with a few hand-written
// notes, as the find panel calls them, before and after the indexer task's
// commits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corpus/vault_generator.h"
#include "shell/test_host/loopback_fixture.h"
#include "vault/content_hash.h"

namespace velmo::shell::test_host {
namespace {

using ::testing::ElementsAre;

// The generated notes never use these made-up words.
constexpr std::string_view kKnownWord = "zorbquill";
constexpr std::string_view kWrittenWord = "glimmerwick";

class SearchLoopbackTest : public LoopbackTest {
 protected:
  SearchLoopbackTest() {
    corpus::VaultOptions options;
    options.seed = 5;
    options.note_count = 40;
    EXPECT_TRUE(corpus::generate_vault(vault(), options).has_value());
  }

  Json search(std::string_view text) {
    Answer answer = invoke("search_notes", {{"query", text}});
    EXPECT_EQ(answer.status, 200) << text << ": " << answer.body.dump();
    return answer.body;
  }

  static std::vector<std::string> paths(const Json& response) {
    std::vector<std::string> out;
    for (const Json& hit : response["hits"]) out.push_back(hit["path"].get<std::string>());
    return out;
  }

  // Waits for commits until `text` finds something; fatal after kPatience.
  void wait_until_found(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (search(text)["total"] == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << text << " never found";
      ASSERT_NO_FATAL_FAILURE(wait_for_commit());
    }
  }
};

TEST_F(SearchLoopbackTest, WithoutAVaultTheAnswersAreEmpty) {
  EXPECT_EQ(search(kKnownWord).dump(),
            R"({"hits":[],"total":0,"facets":{"folders":[],"tags":[]},"warning":null})");
  Answer tags = invoke("list_tags", Json::object());
  EXPECT_EQ(tags.status, 200);
  EXPECT_EQ(tags.body, Json::array());
}

TEST_F(SearchLoopbackTest, AWordOfAKnownNoteFindsItFirstOnceCommitted) {
  write("Projects/survey.md",
        "---\ntags: [fieldwork]\n---\n# Zorbquill survey\n\nThe zorbquill nests by the river.\n");
  write("Reading/mention.md", "# Mention\n\nOnce, in passing, a zorbquill.\n");
  write("Archive/old.md", "# Old zorbquill notes\n\nzorbquill zorbquill\n");
  ASSERT_NO_FATAL_FAILURE(open_vault());

  // The title and the body outrank the body alone; the Archive stays out.
  const Json response = search(kKnownWord);
  EXPECT_THAT(paths(response), ElementsAre("Projects/survey.md", "Reading/mention.md"));
  EXPECT_EQ(response["total"], 2);
  ASSERT_FALSE(response["hits"].empty());
  const Json& best = response["hits"][0];
  EXPECT_EQ(best["title"], "Zorbquill survey");
  EXPECT_EQ(best["folder"], "Projects");
  EXPECT_EQ(best["lineText"], "# Zorbquill survey");
  EXPECT_EQ(response["facets"], Json::parse(R"({
    "folders": [{"label": "/Projects", "count": 1}, {"label": "/Reading", "count": 1}],
    "tags": [{"label": "fieldwork", "count": 1}]})"));
  EXPECT_EQ(response["warning"], nullptr);

  // The beginning of the word and a typo find the same note first.
  for (std::string_view text : {"zorbq", "zorbqiull", "f:projects zorbquill"}) {
    const Json found = search(text);
    ASSERT_FALSE(found["hits"].empty()) << text;
    EXPECT_EQ(found["hits"][0]["path"], "Projects/survey.md") << text;
  }

  Answer tags = invoke("list_tags", Json::object());
  ASSERT_EQ(tags.status, 200);
  EXPECT_THAT(tags.body, ::testing::Contains(Json{{"label", "fieldwork"}, {"count", 1}}));
}

TEST_F(SearchLoopbackTest, AWordWrittenWithWriteNoteIsFoundAfterTheNextCommit) {
  write("Projects/plan.md", "# Plan\n\nA first draftling.\n");
  ASSERT_NO_FATAL_FAILURE(open_vault());
  ASSERT_THAT(paths(search("draftling")), ElementsAre("Projects/plan.md"));
  EXPECT_EQ(search(kWrittenWord)["total"], 0);

  const std::string text = "# Plan\n\nThe glimmerwick budget.\n";
  Answer saved = invoke("write_note", {{"path", "Projects/plan.md"},
                                       {"content", text},
                                       {"baseHash", vault::content_hash(read("Projects/plan.md"))}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  ASSERT_NO_FATAL_FAILURE(wait_until_found(kWrittenWord));

  const Json response = search(kWrittenWord);
  EXPECT_THAT(paths(response), ElementsAre("Projects/plan.md"));
  EXPECT_EQ(response["hits"][0]["lineText"], "The glimmerwick budget.");
  // The note's old text is gone from the index with it.
  EXPECT_EQ(search("draftling")["total"], 0);
}

}  // namespace
}  // namespace velmo::shell::test_host
