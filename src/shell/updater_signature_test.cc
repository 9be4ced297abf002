/*
 * Tests the key parser, the verifier and the Base64 helpers. One fixed key file pins the byte
 * layout, while the verification cases make fresh keys and signatures through the test support
 * code. Each bad signature departs from a good one in a chosen way, and the exact error text shows
 * which check stopped it.
 */
#include "shell/updater_signature.h"

#include <gtest/gtest.h>

#include "shell/updater_test_support.h"

namespace velmo::shell::updater {
namespace {

using testing::make_signing_key;
using testing::sign;
using testing::SigningKey;
using testing::SignOptions;

// A key file by hand: "Ed", the key id ef cd ab 89 67 45 23 01 (written
// as 0123456789ABCDEF, the other way round), and the key 5a, thirty 11s, a2.
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key 0123456789ABCDEF\n"
    "RWTvzauJZ0UjAVoRERERERERERERERERERERERERERERERERERERERGi\n";

TEST(UpdaterSignatureTest, ReadsTheKeyIdAndKeyOfAConfiguredKeyFile) {
  auto key = parse_public_key(to_base64(kKeyFile));
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::array<std::uint8_t, 8> id = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
  EXPECT_EQ(key->id, id);
  EXPECT_EQ(key->key[0], 0x5a);
  EXPECT_EQ(key->key[31], 0xa2);
  // 56 bytes of comment line and 57 of key line make 113; Base64 turns each started group of three
  // into four characters, so 38 * 4 = 152.
  EXPECT_EQ(to_base64(kKeyFile).size(), 152u);
}

TEST(UpdaterSignatureTest, RefusesKeysThatAreNotKeyFiles) {
  // The second line alone, so the text decodes properly but has one line where two are required.
  const std::string_view key_line = kKeyFile.substr(kKeyFile.find('\n') + 1);
  for (std::string configured : {
           std::string(""),
           std::string("not base64!"),
           to_base64(key_line),                                // no comment line
           to_base64("untrusted comment: x\nRWTvzauJZ0U=\n"),  // too short
           to_base64(
               "untrusted comment: x\nRUXvzauJZ0UjAVoRERERERERERERERERERERERERERERERERERERERGi"
               "\n"),  // "EE": not an Ed25519 key
           to_base64(std::string(kKeyFile) + "extra line\n"),
       }) {
    // Only the refusal is checked, not its text, so a case may fail at any stage of the parser.
    EXPECT_FALSE(parse_public_key(configured).has_value()) << configured;
  }
}

TEST(UpdaterSignatureTest, VerifiesOnlyTheSignedBytesWithTheirKeyAndComment) {
  const SigningKey key = make_signing_key();
  const SigningKey other = make_signing_key();
  // Carries the expected id but signs with a different key, so it passes the id comparison and
  // must be stopped by the signature check itself.
  SigningKey same_id_other_key = other;
  same_id_other_key.id = key.id;
  // The key takes the same route as a configured one, through Base64 and the key file parser.
  auto public_key = parse_public_key(key.configured());
  ASSERT_TRUE(public_key.has_value()) << public_key.error();
  const std::string data = "the archive's bytes";

  struct Case {
    std::string name;
    std::string signature;
    std::string data;
    std::string outcome;
  };
  // The order of checks in verify_signature decides the texts: the "Ed" form is refused before any
  // signature is computed over, and a foreign id before the archive is hashed. In the comment case
  // "a" is signed but "b" is shown, so the archive's signature still matches and only the second
  // one fails.
  const Case cases[] = {
      {"good", sign(key, data), data, "verified"},
      {"other bytes", sign(key, data), data + ".", "the signature does not match the archive"},
      {"foreign key id", sign(other, data), data, "the signature was made with another key"},
      {"another key under our id", sign(same_id_other_key, data), data,
       "the signature does not match the archive"},
      {"the older form over raw bytes", sign(key, data, SignOptions{.algorithm = "Ed"}), data,
       "the signature is not of a prehashed archive"},
      {"forged trusted comment",
       sign(key, data, SignOptions{.trusted_comment = "a", .shown_comment = "b"}), data,
       "the trusted comment's signature does not match"},
      {"not Base64", "%%%", data, "the signature is not Base64"},
      {"not a signature file", to_base64("hello"), data, "the signature is not a signature file"},
  };
  for (const Case& c : cases) {
    auto verified = verify_signature(*public_key, c.signature, c.data);
    // error() is read only on failure; success is mapped to the word "verified" so that one
    // comparison serves all cases.
    EXPECT_EQ(verified ? "verified" : verified.error(), c.outcome) << c.name;
  }
}

TEST(UpdaterSignatureTest, Base64RoundsTripAndRefusesJunk) {
  // One, two and three bytes cover the endings with two, one and no padding characters.
  for (std::string_view bytes : {"", "a", "ab", "abc", "\0\xff\x10"}) {
    EXPECT_EQ(from_base64(to_base64(bytes)), bytes);
  }
  EXPECT_EQ(to_base64("Ed"), "RWQ=");
  // Two bytes need one "=", and the decoder insists on it.
  EXPECT_FALSE(from_base64("RWQ").has_value());
  // The four characters before the blank are valid, so this depends on from_base64 comparing the
  // decoder's end with the end of the text.
  EXPECT_FALSE(from_base64("RWQ= ").has_value());
}

}  // namespace
}  // namespace velmo::shell::updater
