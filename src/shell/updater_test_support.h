// Test helpers for the updater: signing keys made at test time, signature
// files in the updater's format, and gzip-compressed tar archives built in
// memory.
#ifndef VELMO_SHELL_UPDATER_TEST_SUPPORT_H_
#define VELMO_SHELL_UPDATER_TEST_SUPPORT_H_

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::shell::updater::testing {

struct SigningKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  // As the app's configuration carries it: Base64 of the key file.
  std::string configured() const;
};

// A fresh random key pair and key id.
SigningKey make_signing_key();

struct SignOptions {
  std::string algorithm = "ED";  // "Ed": the older form over the raw bytes
  std::string trusted_comment = "timestamp:1700000000\tfile:velmo.tar.gz";
  // The comment written to the file; differs from the signed one to forge.
  std::string shown_comment = trusted_comment;
};

// Base64 of a signature file for `data` made with `key`.
std::string sign(const SigningKey& key, std::string_view data, const SignOptions& options = {});

struct TarEntry {
  enum class Kind { kFile, kFolder, kSymlink, kHardlink };
  std::string path{};
  std::string content{};  // a file's bytes
  Kind kind = Kind::kFile;
  std::string link{};  // a link's target
  mode_t mode = 0644;
};

// The gzip-compressed tar of `entries`, in order.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// An information file naming `version`.
std::string info_plist(std::string_view version);

// The entries of a small bundle "Velmo.app" of `version` whose executable
// holds `marker`.
std::vector<TarEntry> bundle_entries(std::string_view version, std::string_view marker);

}  // namespace velmo::shell::updater::testing

#endif  // VELMO_SHELL_UPDATER_TEST_SUPPORT_H_
