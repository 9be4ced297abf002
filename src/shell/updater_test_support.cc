/*
 * Makes the keys, signature files and archives that the updater tests feed in, all in memory with
 * libsodium and libarchive. A SigningKey comes from make_signing_key(), goes to the updater
 * through configured() and signs an archive through sign(), so both sides agree on key and id.
 * bundle_entries() describes a small app bundle that make_tar_gz() packs, and tests may add
 * entries in between.
 */
#include "shell/updater_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstdlib>

#include "shell/updater_signature.h"

namespace velmo::shell::updater::testing {
namespace {

// The explicit size keeps zero bytes, which keys and signatures may contain.
std::string raw(const void* data, std::size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// Write callback for libarchive; `user` is the output string given to archive_write_open.
// Returning the full size reports that everything was taken.
la_ssize_t append(archive*, void* user, const void* data, std::size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

// Encodes twice: the key line is Base64 of 2 + 8 + 32 = 42 bytes, giving 56 characters, and the
// whole two-line text is then encoded again.
std::string SigningKey::configured() const {
  const std::string line =
      to_base64("Ed" + raw(id.data(), id.size()) + raw(public_key.data(), public_key.size()));
  return to_base64("untrusted comment: minisign public key\n" + line + "\n");
}

SigningKey make_signing_key() {
  // A repeated call returns 1, not an error, so only negative values count as failure.
  if (sodium_init() < 0) std::abort();
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  // The random id lets tests tell two keys apart by id alone.
  randombytes_buf(key.id.data(), key.id.size());
  return key;
}

// Makes two signatures: one over the data and one over that signature followed by the trusted
// comment. The second ties the comment to the data.
std::string sign(const SigningKey& key, std::string_view data, const SignOptions& options) {
  unsigned char hash[64];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  // "ED" signs the 64-byte hash; any other value signs the data itself and is written to the file
  // as given.
  const bool prehashed = options.algorithm == "ED";
  unsigned char signature[64];
  if (prehashed) {
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, key.secret_key.data());
  } else {
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), key.secret_key.data());
  }
  const std::string signed_comment = raw(signature, 64) + options.trusted_comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr,
                       reinterpret_cast<const unsigned char*>(signed_comment.data()),
                       signed_comment.size(), key.secret_key.data());
  // The file shows shown_comment while the second signature covers trusted_comment, so setting
  // them apart yields a file whose comment fails verification. The signature line encodes 2 + 8 +
  // 64 = 74 bytes for a two-letter algorithm.
  const std::string file =
      "untrusted comment: signature from a test key\n" +
      to_base64(options.algorithm + raw(key.id.data(), key.id.size()) + raw(signature, 64)) +
      "\ntrusted comment: " + options.shown_comment + "\n" + to_base64(raw(global, 64)) + "\n";
  return to_base64(file);
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  // Compression and format have to be chosen before the archive is opened.
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open(writer, &out, nullptr, append, nullptr);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is part of the tar header, so it must be known before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::kHardlink:
        // Tar has no file type for hard links here: the entry is a regular file with a link
        // target, and no content follows it.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (e.kind == TarEntry::Kind::kFile)
      archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and of the gzip stream into `out`, so the string is complete
  // only after this.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// The version goes in unescaped, so it must not contain XML markup characters.
std::string info_plist(std::string_view version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleName</key>\n  <string>Velmo</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         std::string(version) + "</string>\n</dict>\n</plist>\n";
}

std::vector<TarEntry> bundle_entries(std::string_view version, std::string_view marker) {
  using Kind = TarEntry::Kind;
  // Folders come before what they contain. The link is relative to Contents/Resources and so leads
  // to the executable inside the bundle.
  return {
      {.path = "Velmo.app/", .kind = Kind::kFolder, .mode = 0755},
      {.path = "Velmo.app/Contents/", .kind = Kind::kFolder, .mode = 0755},
      {.path = "Velmo.app/Contents/Info.plist", .content = info_plist(version)},
      {.path = "Velmo.app/Contents/MacOS/", .kind = Kind::kFolder, .mode = 0755},
      {.path = "Velmo.app/Contents/MacOS/velmo", .content = std::string(marker), .mode = 0755},
      {.path = "Velmo.app/Contents/Resources/", .kind = Kind::kFolder, .mode = 0755},
      {.path = "Velmo.app/Contents/Resources/current",
       .kind = Kind::kSymlink,
       .link = "../MacOS/velmo"},
  };
}

}  // namespace velmo::shell::updater::testing
