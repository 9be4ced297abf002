/*
 * Checks segment ids through their text: a fixed id must print in its known forms and parse back
 * from each accepted one, while malformed text must fail with readable errors. Random ids are
 * checked for their fixed bits, round trip, uniqueness and order. The last test reuses the fixed
 * id to pin the file name of every segment file kind.
 */
#include "skelvan/index/segment_id.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "skelvan/common/utf8.h"
#include "skelvan/index/segment_file.h"

namespace skelvan::index {
namespace {

// Byte 6 is 0x47 and byte 8 is 0x91, so this fixed id also carries the version-4 and variant bits.
const SegmentId::Bytes kBytes = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x47, 0x80,
                                 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7, 0x08};
constexpr std::string_view kFull = "1a2b3c4d5e6f478091a2b3c4d5e6f708";
constexpr std::string_view kHyphenated = "1a2b3c4d-5e6f-4780-91a2-b3c4d5e6f708";

TEST(SegmentIdTest, TextForms) {
  const SegmentId id = SegmentId::from_bytes(kBytes);
  EXPECT_EQ(id.uuid_string(), kFull);
  EXPECT_EQ(id.hyphenated_string(), kHyphenated);
  EXPECT_EQ(id.short_uuid_string(), "1a2b3c4d");
  EXPECT_EQ(id.debug_string(), "Seg(\"1a2b3c4d\")");
  const SegmentId ids[] = {id, id};
  EXPECT_EQ(debug_string(ids), "[Seg(\"1a2b3c4d\"), Seg(\"1a2b3c4d\")]");
  // The empty list takes neither a separator nor an entry, leaving just the brackets.
  EXPECT_EQ(debug_string(std::span<const SegmentId>()), "[]");
}

TEST(SegmentIdTest, ParsesEveryAcceptedForm) {
  const SegmentId id = SegmentId::from_bytes(kBytes);
  // The upper-case row must equal the same id, which shows that case is lost in parsing.
  for (const std::string_view text :
       {"1a2b3c4d5e6f478091a2b3c4d5e6f708", "1A2B3C4D5E6F478091A2B3C4D5E6F708",
        "1a2b3c4d-5e6f-4780-91a2-b3c4d5e6f708", "{1a2b3c4d-5e6f-4780-91a2-b3c4d5e6f708}",
        "urn:uuid:1a2b3c4d-5e6f-4780-91a2-b3c4d5e6f708"}) {
    const auto parsed = SegmentId::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, id) << text;
  }
}

TEST(SegmentIdTest, RejectsMalformedText) {
  // The rows fail at different steps. The misplaced hyphen leaves 35 characters, a length no form
  // has, and the undashed digits in a wrapper come to 41 or 34. The underscore row has the right
  // 36 characters and fails at the separator check at index 23; the parenthesised and "urn:uuie:"
  // rows have valid lengths but the wrong wrapper.
  for (const std::string_view text : {
           "",
           "1a2b3c4d5e6f478091a2b3c4d5e6f70",      // 31 digits
           "1a2b3c4d5e6f478091a2b3c4d5e6f7088",    // 33 digits
           "1a2b3c4d5e6f478091a2b3c4d5e6f70g",     // not hex
           "1a2b3c4d5e6f-4780-91a2-b3c4d5e6f708",  // misplaced hyphen
           "1a2b3c4d-5e6f-4780-91a2_b3c4d5e6f708",
           "(1a2b3c4d-5e6f-4780-91a2-b3c4d5e6f708)",
           "urn:uuie:1a2b3c4d-5e6f-4780-91a2-b3c4d5e6f708",
           "urn:uuid:1a2b3c4d5e6f478091a2b3c4d5e6f708",
           "{1a2b3c4d5e6f478091a2b3c4d5e6f708}",
       }) {
    EXPECT_FALSE(SegmentId::parse(text).has_value()) << text;
  }
}

// The errors reach meta.json's corruption message whole: a character outside
// ASCII is shown whole, a byte that is no character as U+FFFD.
TEST(SegmentIdTest, ErrorsShowWholeCharacters) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The padding brings each text to exactly 32 bytes, or 36 in the last row; otherwise the length
  // error would come first and no character would be shown. Seven leading digits put the bad byte
  // at index 7, reported as 8. In the fourth row 0xC3 is followed by "0", which does not complete
  // a character, so only that one byte is replaced.
  const Case cases[] = {
      {"0123456\xc3\xa9" + std::string(23, '0'), "found `\xc3\xa9` at 8"},
      {"0123456\xe2\x82\xac" + std::string(22, '0'), "found `\xe2\x82\xac` at 8"},
      {"0123456\xff" + std::string(24, '0'), "found `\xef\xbf\xbd` at 8"},
      {"0123456\xc3" + std::string(24, '0'), "found `\xef\xbf\xbd` at 8"},
      {"01234567\xc3\xa9" + std::string(26, '0'), "expected `-`, found `\xc3\xa9` at 9"},
  };
  for (const Case& c : cases) {
    const auto parsed = SegmentId::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_TRUE(common::is_valid_utf8(parsed.error())) << parsed.error();
    EXPECT_NE(parsed.error().find(c.shown), std::string::npos) << parsed.error();
  }
}

TEST(SegmentIdTest, RandomIdsAreVersionFourAndDistinct) {
  std::unordered_set<SegmentId> seen;
  for (int i = 0; i < 200; ++i) {
    const SegmentId id = SegmentId::generate_random();
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    // The mask keeps the top two bits, which must be 10; the other six are random.
    EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
    // Index 14 opens the third group: 8 digits, a hyphen, 4 digits and a hyphen come before it.
    EXPECT_EQ(id.hyphenated_string()[14], '4');
    EXPECT_EQ(SegmentId::parse(id.hyphenated_string()), id);
    // A repeated id would make `insert` report false; the lookup goes through the hash
    // specialization and equality.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

// One set sorts by the ids' bytes, the other by their text. Walking both together must pair each
// id with its own text, which holds because the text has a fixed width and the digits 0-9 sort
// before a-f in ASCII.
TEST(SegmentIdTest, OrderFollowsTheFullForm) {
  std::set<SegmentId> ids;
  std::set<std::string> texts;
  for (int i = 0; i < 50; ++i) {
    const SegmentId id = SegmentId::generate_random();
    ids.insert(id);
    texts.insert(id.uuid_string());
  }
  auto text = texts.begin();
  for (const SegmentId& id : ids) EXPECT_EQ(id.uuid_string(), *text++);
}

TEST(SegmentFileTest, NamesOfEveryKind) {
  const SegmentId id = SegmentId::from_bytes(kBytes);
  const std::string full(kFull);
  const struct {
    SegmentFileKind kind;
    uint64_t stamp;
    std::string name;
  } cases[] = {
      {SegmentFileKind::kPostings, 0, full + ".idx"},
      {SegmentFileKind::kPositions, 0, full + ".pos"},
      {SegmentFileKind::kFastFields, 0, full + ".fast"},
      {SegmentFileKind::kFieldNorms, 0, full + ".fieldnorm"},
      {SegmentFileKind::kTerms, 0, full + ".term"},
      {SegmentFileKind::kStore, 0, full + ".store"},
      {SegmentFileKind::kTempStore, 0, full + ".store.temp"},
      {SegmentFileKind::kDelete, 0, full + ".0.del"},
      {SegmentFileKind::kDelete, 42, full + ".42.del"},
      {SegmentFileKind::kStore, 42, full + ".store"},  // the stamp names only deletes
  };
  // The stamp is passed for every row, so the ".store" row with 42 shows that the other kinds
  // ignore it.
  for (const auto& c : cases) {
    EXPECT_EQ(segment_file_name(id, c.kind, c.stamp), c.name);
  }
}

}  // namespace
}  // namespace skelvan::index
