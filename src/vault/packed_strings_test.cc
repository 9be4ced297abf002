/*
 * Exercises a packed string list and the hash index that refers to it by position. The index
 * stores no text, so each test fills a list first and hands the same list to every insert and
 * lookup. A string has to be in the list before its position is indexed, because the insert reads
 * the text back from there. The index sizes are chosen to reach duplicates, the state without
 * slots, and the widths at which a slot's position bits change.
 */
#include "vault/packed_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmo::vault {
namespace {

TEST(PackedStringsTest, GivesBackEachStringWhole) {
  const std::vector<std::string> texts = {"", "a.md", "", "Folder/Name x.md", "ü/é.md", "a.md"};
  PackedStrings strings;
  strings.reserve(2, 3);  // fewer than needed: the list grows
  for (const std::string& text : texts) strings.push_back(text);
  strings.shrink_to_fit();
  ASSERT_EQ(strings.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(strings[i], texts[i]) << i;
}

TEST(PackedStringsTest, ViewsSurviveAMove) {
  // A short buffer, the case a small-string optimisation would move.
  PackedStrings strings;
  strings.push_back("ab");
  // The view is taken before the move and compared after it: moving a vector hands over its heap
  // buffer, so even two bytes keep their address.
  const std::string_view view = strings[0];
  PackedStrings moved = std::move(strings);
  EXPECT_EQ(moved[0].data(), view.data());
  EXPECT_EQ(view, "ab");
}

TEST(PackedStringIndexTest, FindsTheFirstPositionOfEachText) {
  const std::vector<std::string> texts = {"b", "a", "", "b", "c/d", "a", ""};
  PackedStrings strings;
  PackedStringIndex index(texts.size());
  // A repeated text returns its earlier position: "b" at 3 gives 0, "a" at 5 gives 1, and the
  // second empty string at 6 gives 2.
  const std::vector<uint32_t> expected_insert = {0, 1, 2, 0, 4, 1, 2};
  for (uint32_t i = 0; i < texts.size(); ++i) {
    strings.push_back(texts[i]);
    EXPECT_EQ(index.insert(strings, i), expected_insert[i]) << texts[i];
  }
  const struct {
    std::string_view text;
    std::optional<uint32_t> position;
  } cases[] = {{"b", 0}, {"a", 1}, {"", 2}, {"c/d", 4}, {"c", std::nullopt}, {"B", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(index.find(strings, c.text), c.position) << c.text;
}

TEST(PackedStringIndexTest, ManyTextsAndAnEmptyIndex) {
  // A default index has no slots, so find must return before it masks a hash with the slot count
  // minus one.
  EXPECT_EQ(PackedStringIndex().find(PackedStrings(), "x"), std::nullopt);
  constexpr uint32_t kCount = 5000;
  PackedStrings strings;
  PackedStringIndex index(kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    strings.push_back("note " + std::to_string(i));
    ASSERT_EQ(index.insert(strings, i), i);
  }
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(index.find(strings, "note " + std::to_string(i)), i);
  }
  EXPECT_EQ(index.find(strings, "note 5000"), std::nullopt);
}

TEST(PackedStringIndexTest, EveryPositionComesBackWholeAtEachIndexSize) {
  // Sizes at the edges of the bits a slot gives its position: the last
  // position of each must not be taken for an empty slot or lose a bit to
  // the hash kept beside it.
  for (const uint32_t count : {1u, 2u, 3u, 4u, 7u, 8u, 255u, 256u, 257u, 4096u}) {
    PackedStrings strings;
    PackedStringIndex index(count);
    for (uint32_t i = 0; i < count; ++i) {
      strings.push_back("Folder/note " + std::to_string(i) + ".md");
      ASSERT_EQ(index.insert(strings, i), i) << count;
    }
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(index.find(strings, "Folder/note " + std::to_string(i) + ".md"), i) << count;
    }
    // The first name past the end was not added, so the probe has to stop at an empty slot. For
    // count 7 a position takes 3 bits and the last one is 6, binary 110, which leaves a bit clear
    // whatever the tag holds.
    EXPECT_EQ(index.find(strings, "Folder/note " + std::to_string(count) + ".md"), std::nullopt)
        << count;
  }
}

}  // namespace
}  // namespace velmo::vault
