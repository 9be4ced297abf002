/*
 * Decodes minisign key and signature files and verifies archives against them with libsodium. Both
 * kinds of file go from Base64 to text, then to lines, then to fixed-size binary fields, and each
 * stage must succeed before the next reads its result. verify_signature checks the layout and key
 * id first, then the signature over the archive's hash, and last the one over the trusted comment.
 * The line views and raw pointers refer to decoded strings held by the calling function, so those
 * strings must outlive them.
 */
#include "shell/updater_signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velmo::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kHashSize = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512
static_assert(kHashSize == 64);
// The field offsets and the array sizes in PublicKey depend on these lengths, so a mismatch stops
// the build.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);

// Only changes the pointer's type: nothing is copied, and callers must pass the length separately.
const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

void init_sodium() {
  // Safe to call from any thread, any number of times; fails only when the
  // system has no source of randomness, which verifying does not need.
  if (sodium_init() < 0) std::abort();
}

// The lines of `text` without their "\n" or "\r\n"; a final line break
// does not start another line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text. "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and an
  // empty line, and empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The Base64 `line`, which must decode to exactly `size` bytes.
std::expected<std::string, std::string> exact_base64(std::string_view line, std::size_t size,
                                                     std::string_view what) {
  auto decoded = from_base64(line);
  // The exact size is what lets callers read at fixed offsets without further bounds checks.
  if (!decoded || decoded->size() != size) {
    return std::unexpected("the " + std::string(what) + " is malformed");
  }
  return decoded;
}

}  // namespace

std::string to_base64(std::string_view data) {
  init_sodium();
  // The encoded length includes a terminating NUL: for "Ed" it is 5, and dropping the NUL leaves
  // the four characters "RWQ=".
  std::string text(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes(data), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

std::expected<std::string, std::string> from_base64(std::string_view text) {
  init_sodium();
  // Three bytes for each full group of four characters, plus three for a partial group: 56
  // characters give room for 45 bytes, of which a key line uses 42.
  std::string data(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder may stop at a foreign character and still return 0, so the
  // end must also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(data.data()), data.size(), text.data(),
                        text.size(), nullptr, &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected("not Base64");
  }
  data.resize(size);
  return data;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view configured) {
  auto file = from_base64(configured);
  if (!file) return std::unexpected("the public key is not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected("the public key is not a key file");
  }
  // 2 + 8 + 32 = 42 bytes: the algorithm at 0, the key id from 2 and the key from 10.
  auto raw = exact_base64(lines[1], 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES, "public key");
  if (!raw) return std::unexpected(raw.error());
  if (!raw->starts_with("Ed")) return std::unexpected("the public key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes(*raw) + 2, kKeyIdSize, key.id.begin());
  std::copy_n(bytes(*raw) + 2 + kKeyIdSize, key.key.size(), key.key.begin());
  return key;
}

std::expected<void, std::string> verify_signature(const PublicKey& key, std::string_view signature,
                                                  std::string_view data) {
  auto file = from_base64(signature);
  if (!file) return std::unexpected("the signature is not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("the signature is not a signature file");
  }
  // 2 + 8 + 64 = 74 bytes, laid out like the key line but with the signature from offset 10.
  auto raw = exact_base64(lines[1], 2 + kKeyIdSize + crypto_sign_BYTES, "signature");
  if (!raw) return std::unexpected(raw.error());
  auto global = exact_base64(lines[3], crypto_sign_BYTES, "trusted comment's signature");
  if (!global) return std::unexpected(global.error());
  // The case of the second letter matters: key files say "Ed", while a signature over the hash
  // says "ED".
  if (!raw->starts_with("ED")) {
    return std::unexpected("the signature is not of a prehashed archive");
  }
  // The id is covered by neither signature, so a match proves nothing by itself; it gives a
  // clearer message when the key is simply a different one.
  if (!std::equal(key.id.begin(), key.id.end(), bytes(*raw) + 2)) {
    return std::unexpected("the signature was made with another key");
  }
  const unsigned char* sig = bytes(*raw) + 2 + kKeyIdSize;

  unsigned char hash[kHashSize];
  // Unkeyed BLAKE2b over the whole archive; the signature is then checked against these 64 bytes,
  // not the archive itself.
  crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig, hash, sizeof hash, key.key.data()) != 0) {
    return std::unexpected("the signature does not match the archive");
  }
  // Rebuilds the message of the second signature: the 64 raw signature bytes, then the comment
  // without its prefix or line break. For "trusted comment: a" that is 65 bytes. Including the
  // first signature stops a comment from being moved to another archive's file.
  std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace velmo::shell::updater
