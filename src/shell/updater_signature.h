// Signatures of update archives, in the two-line key and four-line
// signature files of the common minisign format:
//
//   public key file   "untrusted comment: <text>"
//                     Base64 of: "Ed" | key id (8 bytes) | Ed25519 key (32)
//   signature file    "untrusted comment: <text>"
//                     Base64 of: "ED" | key id (8) | signature (64)
//                     "trusted comment: <text>"
//                     Base64 of: the signature (64) of signature | text
//
// The first signature covers the BLAKE2b-512 hash of the archive (the
// prehashed form; the older form over the raw bytes is refused), the
// second binds the trusted comment to it. The app's configuration and the
// release manifest carry each file's whole text as Base64.
#ifndef VELMO_SHELL_UPDATER_SIGNATURE_H_
#define VELMO_SHELL_UPDATER_SIGNATURE_H_

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmo::shell::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> id{};    // which key signed, as the signature says
  std::array<std::uint8_t, 32> key{};  // the Ed25519 public key
};

// The key from the configured text: Base64 of the public-key file.
std::expected<PublicKey, std::string> parse_public_key(std::string_view configured);

// Succeeds only when `signature` (Base64 of a signature file) is made by
// `key`'s key id, verifies over `data`, and its trusted comment verifies.
std::expected<void, std::string> verify_signature(const PublicKey& key, std::string_view signature,
                                                  std::string_view data);

// Standard Base64 (with padding) of `bytes`, and its inverse (none for
// text that is not Base64; blanks and line breaks are not skipped).
std::string to_base64(std::string_view bytes);
std::expected<std::string, std::string> from_base64(std::string_view text);

}  // namespace velmo::shell::updater

#endif  // VELMO_SHELL_UPDATER_SIGNATURE_H_
