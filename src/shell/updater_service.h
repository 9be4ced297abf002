// UpdateService: the network and installation side of the updater. It reads
// the release manifest from the configured endpoint, downloads the archive
// it names, verifies the archive's signature with the configured key and
// swaps the unpacked bundle in for the running one.
//
// The release manifest is a JSON object:
//   {"version": "1.4.0",              ("name" is accepted in its place)
//    "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// or with "url" and "signature" at its top level in place of "platforms".
// The signature is Base64 of a signature file (updater_signature.h).
#ifndef VELMO_SHELL_UPDATER_SERVICE_H_
#define VELMO_SHELL_UPDATER_SERVICE_H_

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/updater_fetch.h"
#include "shell/updater_signature.h"

namespace velmo::shell::updater {

// The target name this build looks for under "platforms":
// "linux-x86_64" or "linux-aarch64".
std::string_view native_target();

// What the app's build says about updates.
struct UpdateConfig {
  std::string endpoint{};         // the manifest's HTTPS address; empty: no updates
  std::string public_key{};       // Base64 of the public-key file; empty: no updates
  std::string running_version{};  // the app's own version
  std::string target{native_target()};

  // Whether this build checks for updates at all.
  bool enabled() const { return !endpoint.empty() && !public_key.empty(); }
};

// A newer release, as the manifest announced it.
struct Update {
  std::string version{};          // as announced
  std::string running_version{};  // the version it replaces
  std::string url{};              // the archive's address
  std::string signature{};        // Base64 of its signature file
};

// The manifest's release for `target`, or a text saying what is wrong.
std::expected<Update, std::string> parse_manifest(std::string_view text, std::string_view target);

// The largest manifest and archive the updater accepts.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 30;

class UpdateService {
 public:
  // Builds the service from the configuration (the key must parse); the
  // fetcher must outlive it. Every failure's text is the service's own,
  // for the caller to put behind "Update failed: ".
  static std::expected<UpdateService, std::string> build(const UpdateConfig& config,
                                                         Fetcher& fetcher);

  // Asks the endpoint for the manifest: none for a 204 answer or a release
  // that is not newer than the running version.
  std::expected<std::optional<Update>, std::string> check();

  // The archive's bytes, only once its signature verifies.
  std::expected<std::string, std::string> download(const Update& update);

  // Verifies `archive` again, unpacks its bundle into a fresh folder beside
  // `bundle` and swaps the two in one step; the old copy is then removed.
  // Any failure before the swap leaves `bundle` untouched.
  std::expected<void, std::string> install(const Update& update, std::string_view archive,
                                           const std::filesystem::path& bundle);

 private:
  UpdateService(const UpdateConfig& config, PublicKey key, Fetcher& fetcher)
      : config_(config), key_(key), fetcher_(&fetcher) {}

  UpdateConfig config_;
  PublicKey key_;
  Fetcher* fetcher_;  // not owned
};

}  // namespace velmo::shell::updater

#endif  // VELMO_SHELL_UPDATER_SERVICE_H_
