#include "skelvan/tokenizer/token_recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skelvan::tokenizer {
namespace {

// Texts of every length through the short copy's paths and beyond it, many
// times over so that the storage grows while texts are added: each reads
// back as it was, with its position, and so does the replay.
TEST(TokenRecordingTest, TextsOfEveryLengthReadBackAsPushed) {
  std::vector<std::string> pushed;
  for (int round = 0; round < 20; ++round) {
    for (size_t n = 0; n <= 40; ++n) {
      std::string text;
      for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + (i + round) % 26));
      pushed.push_back(text);
    }
    pushed.push_back(std::string(300, static_cast<char>('A' + round)));
  }
  TokenRecording recording;
  for (size_t i = 0; i < pushed.size(); ++i) recording.push(i, i + 1, i, 1, pushed[i]);
  ASSERT_EQ(recording.size(), pushed.size());
  RecordedTokenStream replay(recording);
  for (size_t i = 0; i < pushed.size(); ++i) {
    EXPECT_EQ(recording.text(i), pushed[i]) << i;
    EXPECT_EQ(recording.position(i), i);
    ASSERT_TRUE(replay.advance());
    EXPECT_EQ(replay.token().text, pushed[i]) << i;
    EXPECT_EQ(replay.token().offset_from, i);
  }
  EXPECT_FALSE(replay.advance());
}

// A text that lies in the recording itself is copied whole, also when the
// push grows the storage under it.
TEST(TokenRecordingTest, ATextFromTheRecordingItselfIsCopiedWhole) {
  TokenRecording recording;
  recording.push(0, 0, 0, 1, "the first word");
  std::vector<std::string> expected = {"the first word"};
  for (size_t i = 1; i < 200; ++i) {
    const std::string copy(recording.text(i - 1));
    recording.push(0, 0, i, 1, recording.text(i - 1));
    expected.push_back(copy);
  }
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(recording.text(i), expected[i]) << i;
  recording.clear();
  EXPECT_EQ(recording.size(), 0u);
  recording.push(0, 0, 0, 1, "again");
  EXPECT_EQ(recording.text(0), "again");
}

}  // namespace
}  // namespace skelvan::tokenizer
