/*
 * Checks the exact text of key and opening errors, and that an error keeps its own copies of the
 * keys. The key errors come from real builders fed a bad last key, and the opening errors from
 * Fst::open on hand-made bytes. Because whole strings are compared, a change of wording in
 * error.cc must be made here too.
 */
#include "skelvan/fst/error.h"

#include <gtest/gtest.h>

#include "skelvan/fst/builder.h"
#include "skelvan/fst/fst.h"
#include "skelvan/fst/test_util.h"

namespace skelvan::fst {
namespace {

using testing::Bytes;

// Inserts all keys but the last, which must succeed, then returns the error of the last, which
// must fail. `keys` must not be empty, since back() is called on it.
Error insert_error(std::vector<Bytes> keys) {
  auto builder = MapBuilder<common::VecWriter>::create({});
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) EXPECT_TRUE(builder->insert(keys[i], 0));
  auto r = builder->insert(keys.back(), 0);
  EXPECT_FALSE(r);
  return r.error();
}

TEST(ErrorTest, KeyErrorTexts) {
  EXPECT_EQ(insert_error({{'c'}, {'b'}}).message(),
            "Error inserting out-of-order key: b. (Previous key was c.) Keys must be\n"
            "inserted in lexicographic order.");
  EXPECT_EQ(insert_error({{0xFF, 0x00}, {0xFF, 0x00}}).message(),
            "Error inserting duplicate key: [255, 0].");
  EXPECT_EQ(insert_error({{'a'}, {'a'}}).message(), "Error inserting duplicate key: a.");
  // Valid multi-byte UTF-8 shows as text; a lone continuation byte does not.
  EXPECT_EQ(insert_error({{0xC3, 0xA9}, {0xC3, 0xA9}}).message(),
            "Error inserting duplicate key: \xC3\xA9.");
  EXPECT_EQ(insert_error({{0x80}, {0x80}}).message(), "Error inserting duplicate key: [128].");
  // These three bytes have the shape of a UTF-8 sequence but encode U+D800, so the key must print
  // as numbers.
  EXPECT_EQ(insert_error({{0xED, 0xA0, 0x80}, {0xED, 0xA0, 0x80}}).message(),
            "Error inserting duplicate key: [237, 160, 128].")
      << "surrogates are not UTF-8";
}

TEST(ErrorTest, OpeningTexts) {
  // Sixteen bytes are fewer than the 32 of header and footer, so open() fails on size before it
  // looks at the version.
  auto short_data = Fst::open(Bytes(16, 0));
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error().message(),
            "Error opening FST: An unknown error occurred. This usually means you're trying\n"
            "to read data that isn't actually an encoded FST.");
  EXPECT_EQ(short_data.error().debug_string(), "Fst(" + short_data.error().message() + ")");

  // The three node bytes fill positions 16 to 18, after the header, so root address 18 is the last
  // of them.
  Bytes version7 = testing::assemble({0x00, 0x00, 0x00}, 0, 18);
  // The version is little-endian, so changing its lowest byte from 2 makes it read as 7.
  version7[0] = 7;
  auto bad_version = Fst::open(version7);
  ASSERT_FALSE(bad_version);
  const raw::Error& raw = bad_version.error().fst();
  EXPECT_EQ(raw.kind(), raw::Error::Kind::kUnsupportedVersion);
  EXPECT_EQ(raw.expected_version(), 2u);
  EXPECT_EQ(raw.found_version(), 7u);
  const std::string text = raw.message();
  const std::string first = "Error opening FST: expected API version 2, got API version 7.\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // One line break ends the first line and three separate the hint's four lines; the last line has
  // none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << "a hint of four lines follows";
  EXPECT_EQ(raw.debug_string(), text);
}

TEST(ErrorTest, KeyCopiesOutliveTheBuilder) {
  std::optional<Error> kept;
  {
    auto builder = MapBuilder<common::VecWriter>::create({});
    ASSERT_TRUE(builder->insert("zz", 0));
    // The error leaves the block while the builder is destroyed at its end, so the checks below
    // would read freed memory if the error held only views of the builder's keys.
    kept = builder->insert("aa", 0).error();
  }
  EXPECT_EQ(kept->fst().key(), (Bytes{'a', 'a'}));
  EXPECT_EQ(kept->fst().previous_key(), (Bytes{'z', 'z'}));
}

}  // namespace
}  // namespace skelvan::fst
