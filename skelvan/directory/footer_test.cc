/*
 * Pins the footer's bytes on disk, the order and wording of the checks on reading, and the forms
 * of record that are accepted. Some cases write through the real writers and compare whole files;
 * the others build files by hand with the framing helpers, so that the stated length, the magic or
 * the record can be wrong on purpose. Extraction then runs on the bytes in memory.
 */
#include "skelvan/directory/footer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skelvan/common/little_endian.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/directory/managed_directory.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::directory {
namespace {

using common::FileSlice;
using testing::as_text;
using testing::MemoryWrite;
using testing::TempFolder;

// 77 bytes: the 76 fixed ones plus the single digit of the checksum, which is 0 for an empty body.
constexpr std::string_view kEmptyBodyRecord =
    R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":0})";

// `record` followed by the stated length and the magic.
std::string with_trailer(std::string body, std::string_view record, uint32_t stated_len,
                         uint32_t magic = kFooterMagic) {
  // stated_len is independent of the record's real size, which lets a case claim a length that
  // does not match.
  body += record;
  uint8_t trailer[8];
  common::store_le<uint32_t>(stated_len, trailer);
  common::store_le<uint32_t>(magic, trailer + 4);
  // The count is given explicitly because the trailer contains zero bytes, at which a plain C
  // string would end.
  body.append(reinterpret_cast<const char*>(trailer), 8);
  return body;
}

// The truthful form: the stated length is the record's own size.
std::string framed(std::string body, std::string_view record) {
  return with_trailer(std::move(body), record, static_cast<uint32_t>(record.size()));
}

IoResult<std::pair<Footer, FileSlice>> extract(const std::string& file) {
  return Footer::extract_footer(FileSlice(ownedbytes::OwnedBytes::copy_from(file)));
}

TEST(FooterTest, AnEmptyBodyWrittenThroughOpenWriteIsExactly85Bytes) {
  TempFolder folder;
  auto mmap = MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  auto managed = ManagedDirectory::wrap(mmap->box_clone());
  ASSERT_TRUE(managed.has_value());
  auto writer = managed->open_write("empty.idx");
  ASSERT_TRUE(writer.has_value());
  // The footer is written only now; until it is terminated, the file has no record or trailer.
  ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());

  // 4d is 77, the record's length, and 39 05 is 1337 with the low byte first. The explicit 8 keeps
  // the embedded zero bytes in the string.
  const std::string expected =
      std::string(kEmptyBodyRecord) + std::string("\x4d\x00\x00\x00\x39\x05\x00\x00", 8);
  ASSERT_EQ(kEmptyBodyRecord.size(), 77u);
  EXPECT_EQ(folder.read("empty.idx"), expected);
  EXPECT_EQ(expected.size(), 85u);

  // Reading through the managed directory hides the footer: 85 - 77 - 8 leaves a body of 0 bytes.
  auto body = managed->open_read("empty.idx");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->len(), 0u);
}

TEST(FooterTest, TheProxyChecksumsExactlyTheBytesTheWriterAccepted) {
  auto state = std::make_shared<MemoryWrite::State>();
  // A writer beneath that takes 2 bytes at a time: every short write must be
  // counted once, and only for what it took.
  FooterProxy proxy(std::make_unique<MemoryWrite>(state, 2));
  // The writer beneath takes "ab" and then "c". A proxy that checksummed what it was offered would
  // count "c" twice and miss the value expected below.
  ASSERT_TRUE(proxy.write_all(common::as_byte_span("abc")).has_value());
  ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(proxy)).has_value());
  EXPECT_TRUE(state->terminated);

  // 891568578 is the CRC-32 of "abc"; its nine digits make this record 85 bytes long.
  const std::string record =
      R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":891568578})";
  EXPECT_EQ(as_text(state->bytes), framed("abc", record));

  auto extracted = extract(as_text(state->bytes));
  ASSERT_TRUE(extracted.has_value());
  EXPECT_EQ(extracted->first.crc, 891568578u);
  EXPECT_EQ(extracted->first.version, kVersion);
  EXPECT_EQ(as_text(extracted->second.read_bytes()->as_slice()), "abc");
}

TEST(FooterTest, ChecksRunInOrderWithTheirTexts) {
  struct Case {
    std::string name;
    std::string file;
    IoErrorKind kind;
    std::string text;
  };
  // Shared by two cases, a file of zeros and one that also states a length over the limit, since
  // the magic is judged first in both.
  const std::string magic_text =
      "Footer magic byte mismatch. File corrupted or index was created using old an skelvan "
      "version which is not supported anymore. Please use skelvan 0.15 or above to recreate the "
      "index.";
  const Case cases[] = {
      {"empty", "", IoErrorKind::kUnexpectedEof,
       "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {"three bytes", "abc", IoErrorKind::kUnexpectedEof,
       "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"seven bytes (magic present)", std::string("\x01\x00\x00\x39\x05\x00\x00", 7),
       IoErrorKind::kUnexpectedEof,
       "File corrupted. The file is too small to hold a footer's length and magic (len=7)."},
      {"bad magic", std::string(8, '\0'), IoErrorKind::kInvalidData, magic_text},
      // The magic is checked before the length, whatever the length says.
      {"bad magic before a bad length", with_trailer("", "", 60'000, 1338),
       IoErrorKind::kInvalidData, magic_text},
      {"length above the limit", with_trailer("", "", 50'001), IoErrorKind::kInvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the "
       "index was created with a different & old version of skelvan."},
      // 20 bytes stating 13: the message shows the whole footer's size.
      {"longer than the file", with_trailer("", std::string(12, ' '), 13),
       IoErrorKind::kUnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=21)."},
      // 20 bytes stating 12: the length checks pass and the record is read.
      {"record parsed", with_trailer("", R"({"crc":5}   )", 12), IoErrorKind::kInvalidData,
       "missing field `version` at line 1 column 9"},
      {"record not JSON", framed("body", "{nope"), IoErrorKind::kInvalidData, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = extract(c.file);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    // An empty text means that only the error's kind is checked, as for the record that is not
    // JSON.
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
}

TEST(FooterTest, ALengthOfExactlyTheLimitIsAccepted) {
  const std::string record = R"({"version":[0,22,1,6],"crc":1})";
  // Trailing spaces are legal JSON whitespace, so the record grows to exactly 50,000 bytes without
  // changing its meaning. Together with the refused 50,001 above, this fixes the limit as
  // inclusive.
  std::string padded = record + std::string(50'000 - record.size(), ' ');
  auto result = extract(framed("", padded));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->first.crc, 1u);
  EXPECT_EQ(result->second.len(), 0u);
}

TEST(FooterTest, RecordsReadLikeDeclaredRecords) {
  struct Case {
    std::string record;
    bool ok;
    std::string text;
  };
  // The first two records state the same footer, once by position and once by name with the
  // members reversed and an unknown one added. The others are each refused for one reason: a
  // repeated member, a version one element short, a crc one above the largest u32, and text after
  // the record.
  const Case cases[] = {
      {R"([[0,10,0,3],7])", true, ""},
      {R"({"crc":7,"extra":[1,2],"version":{"index_format_version":3,"patch":0,"minor":10,"major":0}})",
       true, ""},
      {R"({"version":[0,10,0,3],"crc":7,"crc":8})", false,
       "duplicate field `crc` at line 1 column 35"},
      {R"({"version":[0,10,0],"crc":7})", false,
       "invalid length 3, expected struct Version with 4 elements at line 1 column 19"},
      {R"({"version":[0,10,0,3],"crc":4294967296})", false,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
      {R"({"version":[0,10,0,3],"crc":7} x)", false, "trailing characters at line 1 column 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // The body "xy" comes before the record, yet the columns in the expected texts count from the
    // record's own start: the stray x is at column 32, not 34.
    auto result = extract(framed("xy", c.record));
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().text());
    if (c.ok) {
      // Index format 3 is extracted without complaint, because extraction does not judge
      // compatibility; is_compatible is a separate question.
      EXPECT_EQ(result->first.version, (Version{0, 10, 0, 3}));
      EXPECT_EQ(result->first.crc, 7u);
      EXPECT_EQ(as_text(result->second.read_bytes()->as_slice()), "xy");
    } else {
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
}

TEST(FooterTest, CompatibleFormatsAreFourToSix) {
  // 0 to 8 takes in both edges, so 3 and 7 have to be refused while 4 and 6 are accepted.
  for (uint32_t format = 0; format < 9; ++format) {
    const Footer footer{Version{0, 1, 0, format}, 0};
    EXPECT_EQ(footer.is_compatible(), format >= 4 && format <= 6) << format;
  }
}

}  // namespace
}  // namespace skelvan::directory
