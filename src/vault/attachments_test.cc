/*
 * Exercises saving and finding attachments in a real scratch vault. Saves are checked through the
 * relative path they return: first its shape, then the bytes read back from it. Lookups take a
 * needle already in lower case and must answer with the path as spelled on disk, or nullopt; near
 * misses are laid out beside the real matches to show where matching stops.
 */
#include "vault/attachments.h"

#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_folder.h"

namespace velmo::vault {
namespace {

class AttachmentsTest : public ::testing::Test {
 protected:
  velmo::testing::ScratchFolder vault_;
};

TEST_F(AttachmentsTest, SavesUnderTimeNamesWithCounterAndLowerCaseExtension) {
  // Enough saves that several land in one millisecond and take counters.
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    auto r = save_attachment(vault_.path(), "Screen Shot.PNG", "png-bytes");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The counter part is optional: two saves in one millisecond give, say, 1700000000000.png and
    // then 1700000000000-1.png.
    EXPECT_TRUE(std::regex_match(*r, std::regex(R"(\.attachments/\d+(-\d+)?\.png)"))) << *r;
    EXPECT_EQ(vault_.read(*r), "png-bytes");
    names.insert(*r);
  }
  EXPECT_EQ(names.size(), 50u);
}

TEST_F(AttachmentsTest, PastesAtOnceIntoAVaultWithoutTheFolderAllSucceed) {
  constexpr int kRounds = 40;
  constexpr int kPastes = 4;
  for (int round = 0; round < kRounds; ++round) {
    // A new root each round, so .attachments is missing whenever the four threads are let go by
    // the latch.
    const std::filesystem::path root = vault_.path() / std::to_string(round);
    std::filesystem::create_directory(root);
    std::latch start(kPastes);
    std::vector<std::string> outcomes(kPastes);
    {
      // The inner block ends with the jthreads' destructors, which join; only then are the
      // outcomes complete. Each thread writes its own element, so no lock is needed.
      std::vector<std::jthread> pastes;
      for (int i = 0; i < kPastes; ++i) {
        pastes.emplace_back([&, i] {
          start.arrive_and_wait();
          auto saved = save_attachment(root, "a.png", "png");
          outcomes[i] = saved ? "ok" : saved.error().message();
        });
      }
    }
    for (const std::string& outcome : outcomes) ASSERT_EQ(outcome, "ok") << "round " << round;
  }
}

TEST_F(AttachmentsTest, ExtensionRules) {
  using namespace std::string_view_literals;
  // Names with a NUL inside need the sv suffix: a plain literal would end there, turning
  // "a.png\0x" into "a.png". The dot of ".hidden" starts the name and marks no extension, while
  // "trailing." has one that is empty.
  const struct {
    std::string_view name;
    std::string ext;
  } cases[] = {
      {"noext", "bin"},
      {"bad.\xff", "bin"},
      {"trailing.", ""},
      {"dir/x.ÄB", "äb"},
      {".hidden", "bin"},
      // Control characters, as a percent-decoded name can carry them: in
      // the extension they make it "bin"; elsewhere they are never used.
      {"a.png\0x"sv, "bin"},
      {"a.p\nng", "bin"},
      {"a.\tpdf", "bin"},
      {"a\0b.png"sv, "png"},
      {"two\nlines.pdf", "pdf"},
  };
  // Group 1 is the optional counter, so the extension is group 2, which may be empty, as in
  // "1700000000000.".
  const std::regex stored(R"(\.attachments/\d+(-\d+)?\.(.*))");
  for (const auto& c : cases) {
    auto r = save_attachment(vault_.path(), c.name, "bytes");
    ASSERT_TRUE(r.has_value()) << c.name;
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(*r, parts, stored)) << *r;
    EXPECT_EQ(parts[2], c.ext) << *r;
    // The answer names the file that holds the bytes, whole.
    EXPECT_EQ(vault_.read(*r), "bytes") << *r;
  }
}

TEST_F(AttachmentsTest, RefusesASymlinkedFolder) {
  // The link leads to a folder inside the vault, so it is refused for being a link, not for
  // leading outside.
  std::filesystem::create_directory(vault_.path() / "elsewhere");
  std::filesystem::create_directory_symlink(vault_.path() / "elsewhere",
                                            vault_.path() / ".attachments");
  auto r = save_attachment(vault_.path(), "a.png", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "INVALID_PATH");
}

TEST_F(AttachmentsTest, FindsShortestMatchCaseInsensitively) {
  vault_.write("pic.png", "");
  vault_.write("images/pic.png", "");
  vault_.write("deep/images/PIC.PNG", "");
  vault_.write(".velmo/only-here.png", "");
  vault_.write(".attachments/att.png", "");
  vault_.write(".archive/old.png", "");
  // Ends with "pic.png" but not after a "/", so it is a different name.
  vault_.write("xpic.png", "");

  // Three files match, with paths of 7, 14 and 19 bytes; the shortest wins.
  EXPECT_EQ(find_file_named(vault_.path(), "pic.png"), "pic.png");
  EXPECT_EQ(find_file_named(vault_.path(), "images/pic.png"), "images/pic.png");
  EXPECT_EQ(find_file_named(vault_.path(), "deep/images/pic.png"), "deep/images/PIC.PNG");
  EXPECT_EQ(find_file_named(vault_.path(), "only-here.png"), std::nullopt);
  EXPECT_EQ(find_file_named(vault_.path(), "att.png"), ".attachments/att.png");
  EXPECT_EQ(find_file_named(vault_.path(), "old.png"), ".archive/old.png");
  EXPECT_EQ(find_file_named(vault_.path(), "images"), std::nullopt);  // folders never match
}

TEST_F(AttachmentsTest, FindsByFullLowerCaseAndSearchesOnlyTheTwoHiddenFolders) {
  // The sign takes three bytes, so this name has 12 against the needle's 10 and can match only
  // when compared after lower-casing.
  vault_.write("\u212Aelvin.PNG", "");  // KELVIN SIGN lower-cases to an ASCII "k"
  vault_.write("Ünïcode/ÄRGER.png", "");
  // Below a searched hidden folder, further hidden folders are searched too.
  vault_.write(".attachments/.thumbs/t.png", "");
  // .attachments counts only at the vault's root, so this one is skipped.
  vault_.write("Work/.attachments/w.png", "");
  vault_.write(".archived/a.png", "");  // begins with ".archive"
  vault_.write("a/b/c/d/e/f/deep.png", "");
  vault_.write("deep.png.bak", "");
  vault_.write("x/deep.png/inner.png", "");  // a folder of that name never matches

  EXPECT_EQ(find_file_named(vault_.path(), "kelvin.png"), "\u212Aelvin.PNG");
  EXPECT_EQ(find_file_named(vault_.path(), "ärger.png"), "Ünïcode/ÄRGER.png");
  EXPECT_EQ(find_file_named(vault_.path(), "ünïcode/ärger.png"), "Ünïcode/ÄRGER.png");
  EXPECT_EQ(find_file_named(vault_.path(), "t.png"), ".attachments/.thumbs/t.png");
  EXPECT_EQ(find_file_named(vault_.path(), "w.png"), std::nullopt);
  EXPECT_EQ(find_file_named(vault_.path(), "a.png"), ".archived/a.png");
  EXPECT_EQ(find_file_named(vault_.path(), "e/f/deep.png"), "a/b/c/d/e/f/deep.png");
  EXPECT_EQ(find_file_named(vault_.path(), "x/f/deep.png"), std::nullopt);
  // "x/deep.png" would be shorter, but it is a folder.
  EXPECT_EQ(find_file_named(vault_.path(), "deep.png"), "a/b/c/d/e/f/deep.png");
}

TEST_F(AttachmentsTest, TheShortestMatchWinsWhereverTheWalkMeetsIt) {
  // Longer matches in many folders, a shorter one in one of them: whichever
  // the walk lists first, only the shortest is answered.
  for (int i = 0; i < 20; ++i) vault_.write("f" + std::to_string(i) + "/sub/pic.png", "");
  vault_.write("f7/pic.png", "");
  // Once f7/pic.png (10 bytes) is the best match, this 14-byte folder path cannot hold a shorter
  // one and is not listed; met earlier, its 22-byte match is replaced.
  vault_.write("f12/sub/deeper/pic.png", "");
  EXPECT_EQ(find_file_named(vault_.path(), "pic.png"), "f7/pic.png");
  vault_.write("pic.png", "");
  EXPECT_EQ(find_file_named(vault_.path(), "pic.png"), "pic.png");
}

TEST_F(AttachmentsTest, FoundPathsAreUtf8WhateverTheFolderNames) {
  // Folders are opened by their raw bytes, while in the answer each invalid byte becomes U+FFFD.
  vault_.write("b\xff/c\xfe/deep.png", "");
  vault_.write("b\xff/bad\xfd.png", "");
  EXPECT_EQ(find_file_named(vault_.path(), "deep.png"), "b\uFFFD/c\uFFFD/deep.png");
  // Names are compared after the lossy conversion, so a needle holding U+FFFD finds the file.
  EXPECT_EQ(find_file_named(vault_.path(), "b\uFFFD/bad\uFFFD.png"), "b\uFFFD/bad\uFFFD.png");
}

}  // namespace
}  // namespace velmo::vault
