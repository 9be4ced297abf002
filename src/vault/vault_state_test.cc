/*
 * Runs the state file's reading and updating against a real scratch folder. The tests put raw text
 * in place, call the public functions and compare the exact bytes left on disk, so a change of
 * layout, key order or spacing fails here. What an update reports is checked by capturing stderr,
 * which also tells a file set aside from one left where it was.
 */
#include "vault/vault_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/scratch_folder.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::Pair;

constexpr std::string_view kState = ".velmo/vault_state.json";

using ::velmo::testing::inode_of;

// These two changes set one flag each, so a test can see whether the other flag and the unknown
// members survive.
void seed_agents(VaultState& state) { state.agents_md_seeded = true; }
void show_archive(VaultState& state) { state.archive_visible = true; }

class VaultStateTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(vault_.path() / ".velmo"); }

  testing::ScratchFolder vault_;
};

TEST_F(VaultStateTest, FreshFileHasTheFixedLayout) {
  update_vault_state(vault_.path(), seed_agents);
  EXPECT_EQ(vault_.read(kState), "{\n  \"agentsMdSeeded\": true,\n  \"archiveVisible\": false\n}");
  // The second update has to read the first one's flag back from the file, as no state is kept in
  // memory between the calls.
  update_vault_state(vault_.path(), show_archive);
  EXPECT_EQ(vault_.read(kState), "{\n  \"agentsMdSeeded\": true,\n  \"archiveVisible\": true\n}");
  const VaultState state = read_vault_state(vault_.path());
  EXPECT_TRUE(state.agents_md_seeded);
  EXPECT_TRUE(state.archive_visible);
  EXPECT_TRUE(state.other.empty());
}

TEST_F(VaultStateTest, KeysOfLaterVersionsAreKeptAfterTheKnownOnesInByteOrder) {
  vault_.write(kState,
               R"({"zeta": {"b": 1, "a": [true, null]}, "archiveVisible": true, "Alpha": "x",)"
               R"( "beta": 2.5})");
  update_vault_state(vault_.path(), seed_agents);
  // The expected order is by byte value: "Alpha" comes before "beta" because capitals precede
  // small letters in ASCII. Inside "zeta", "b" stays ahead of "a", since nested members are not
  // sorted.
  EXPECT_EQ(vault_.read(kState),
            "{\n"
            "  \"agentsMdSeeded\": true,\n"
            "  \"archiveVisible\": true,\n"
            "  \"Alpha\": \"x\",\n"
            "  \"beta\": 2.5,\n"
            "  \"zeta\": {\n    \"b\": 1,\n    \"a\": [\n      true,\n      null\n    ]\n  }\n"
            "}");
  // In memory the same values are compact text; the indentation seen in the file comes from
  // writing the whole document.
  EXPECT_THAT(read_vault_state(vault_.path()).other,
              ::testing::ElementsAre(Pair("Alpha", "\"x\""), Pair("beta", "2.5"),
                                     Pair("zeta", R"({"b":1,"a":[true,null]})")));
}

TEST_F(VaultStateTest, UnchangedStateIsNotWrittenAndMissingFileIsCreated) {
  // With no file the state starts as the default, and a change that does nothing leaves it equal,
  // so no file appears.
  update_vault_state(vault_.path(), [](VaultState&) {});
  EXPECT_FALSE(fs::exists(vault_.path() / std::string(kState)));
  update_vault_state(vault_.path(), show_archive);
  // An atomic write puts a new file in place of the old one, so an unchanged inode shows that
  // nothing was written, which equal content alone would not.
  const uint64_t before = inode_of(vault_.path() / std::string(kState));
  update_vault_state(vault_.path(), show_archive);
  EXPECT_EQ(inode_of(vault_.path() / std::string(kState)), before);
}

TEST_F(VaultStateTest, MalformedFilesReadAsTheDefault) {
  // Wrong types, repeated keys, a top level that is no object, cut-off text and an ill-formed
  // byte. Several cases also hold a flag that is true, so a reader that kept the good part of a
  // bad file would fail.
  const std::string cases[] = {
      R"({"archiveVisible": "yes"})",
      R"({"archiveVisible": null})",
      R"({"agentsMdSeeded": true, "agentsMdSeeded": true})",
      R"({"archiveVisible": false, "x": 1, "archiveVisible": true})",
      R"([true])",
      R"({"agentsMdSeeded": true)",
      "{\"agentsMdSeeded\": true, \"x\": \"\xff\"}",
  };
  for (const std::string& text : cases) {
    vault_.write(kState, text);
    EXPECT_EQ(read_vault_state(vault_.path()), VaultState{}) << text;
  }
  // A known key inside a nested object is just part of another member.
  vault_.write(kState, R"({"agentsMdSeeded": true, "x": {"agentsMdSeeded": 1}})");
  // The inner key is neither a duplicate nor checked for its type, though 1 would be refused at
  // the top level.
  const VaultState nested = read_vault_state(vault_.path());
  EXPECT_TRUE(nested.agents_md_seeded);
  EXPECT_THAT(nested.other, ::testing::ElementsAre(Pair("x", R"({"agentsMdSeeded":1})")));
}

TEST_F(VaultStateTest, DeepNestingIsCappedNeverFollowedToTheEnd) {
  // A member nested as deep as a later version could want is kept; one
  // nested far deeper makes the file unreadable, in time bounded by its size.
  const auto nested = [](int depth) {
    // `depth` counts the arrays inside the top-level object, so 100 stays below the limit of 128.
    return R"({"archiveVisible": true, "later": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  vault_.write(kState, nested(100));
  EXPECT_TRUE(read_vault_state(vault_.path()).archive_visible);

  vault_.write(kState, nested(200'000));
  EXPECT_EQ(read_vault_state(vault_.path()), VaultState{});
  ::testing::internal::CaptureStderr();
  // The read above left the file alone; only an update moves it aside, and it reports the reason
  // the parser gave.
  update_vault_state(vault_.path(), seed_agents);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velmo] vault_state.json is unreadable (nested deeper than 128 levels); keeping it "
            "as vault_state.json.bak\n");
  // "archiveVisible" was true in the refused file but is false here: nothing is carried over from
  // a file that does not parse.
  EXPECT_EQ(vault_.read(kState), "{\n  \"agentsMdSeeded\": true,\n  \"archiveVisible\": false\n}");
  EXPECT_EQ(vault_.read(".velmo/vault_state.json.bak"), nested(200'000));
}

TEST_F(VaultStateTest, UnparsableFileIsSetAsideAndUpdatedFromTheDefault) {
  vault_.write(kState, R"({"archiveVisible": "yes", "later": 1})");
  // An earlier backup is put in place to show that the newly refused file replaces it.
  vault_.write(".velmo/vault_state.json.bak", "older");
  ::testing::internal::CaptureStderr();
  update_vault_state(vault_.path(), seed_agents);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velmo] vault_state.json is unreadable (invalid type for \"archiveVisible\": expected "
            "a boolean); keeping it as vault_state.json.bak\n");
  EXPECT_EQ(vault_.read(".velmo/vault_state.json.bak"), R"({"archiveVisible": "yes", "later": 1})");
  EXPECT_EQ(vault_.read(kState), "{\n  \"agentsMdSeeded\": true,\n  \"archiveVisible\": false\n}");
}

TEST_F(VaultStateTest, TroubleIsReportedAndTheCallerGoesOn) {
  // The byte 0xff never occurs in UTF-8, so the load fails before the parser sees the text. The
  // outcome differs from that of unparsable JSON: a "[vault]" line, and the file stays in place
  // unchanged.
  vault_.write(kState, "\xff");
  ::testing::internal::CaptureStderr();
  update_vault_state(vault_.path(), seed_agents);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vault] couldn't update .velmo/vault_state.json: IO error: File is not valid UTF-8\n");
  EXPECT_EQ(vault_.read(kState), "\xff");

  fs::remove_all(vault_.path() / ".velmo");
  vault_.write(".velmo", "a file where the side folder belongs");
  ::testing::internal::CaptureStderr();
  update_vault_state(vault_.path(), seed_agents);
  // Only the start of the line is compared, which leaves the wording of the underlying error open.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("[vault] couldn't update .velmo/vault_state.json: IO error: "));
  EXPECT_EQ(read_vault_state(vault_.path()), VaultState{});
}

}  // namespace
}  // namespace velmo::vault
