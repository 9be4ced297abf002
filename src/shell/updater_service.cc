/*
 * Finds, downloads and installs a newer release. check() fetches the manifest and turns it into an
 * Update, download() fetches that update's archive and returns its bytes once the signature
 * verifies, and install() unpacks the bytes beside the bundle and exchanges the two folders. The
 * service keeps only its configuration, parsed key and fetcher between calls, so the caller
 * carries the Update and the archive from one step to the next. Failures come back as text, and
 * install() removes its staging folder on each failure after making it.
 */
#include "shell/updater_service.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "fmt/format.h"
#include "shell/updater_archive.h"
#include "shell/updater_version.h"

namespace velmo::shell::updater {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

bool success(long status) { return status >= 200 && status < 300; }

// The string under `key` of `object`, or none.
std::optional<std::string> string_at(const Json& object, const char* key) {
  auto it = object.find(key);
  // A value of another type counts as missing; get<std::string>() would throw on it.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A fresh name beside `bundle` for the unpacked update.
fs::path staging_beside(const fs::path& bundle) {
  // The process id separates running copies and the counter separates calls within one, as in
  // ".Velmo.app.update-4242-0". Sharing the bundle's parent matters because a rename cannot cross
  // file systems.
  static std::atomic<unsigned> counter{0};
  return bundle.parent_path() / fmt::format(".{}.update-{}-{}", bundle.filename().string(),
                                            ::getpid(), counter.fetch_add(1));
}

std::string system_text(std::string_view what, int error) {
  return fmt::format("{}: {}", what, std::strerror(error));
}

// Flushes the file system that holds `folder` to the disk.
std::expected<void, std::string> sync_files_under(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text("cannot open " + folder.string(), errno));
  // syncfs covers the whole file system, so the unpacked files need not be opened and synced one
  // by one.
  const int synced = ::syncfs(fd);
  // Saved at once, because close() may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(system_text("cannot flush the new bundle", error));
  return {};
}

}  // namespace

std::string_view native_target() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

std::expected<Update, std::string> parse_manifest(std::string_view text, std::string_view target) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so fails
  // the next test.
  Json manifest = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object()) return std::unexpected("the manifest is not a JSON object");
  auto version = string_at(manifest, "version");
  if (!version) version = string_at(manifest, "name");
  if (!version) return std::unexpected("the manifest names no version");
  // Points into `manifest`, either at its top level or at one platform's entry, so it is valid
  // only while that local lives; the strings are copied out before returning.
  const Json* release = &manifest;
  // Once "platforms" is present it alone decides: a missing target is an error, even if the top
  // level has a url and signature.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return std::unexpected("the manifest's platforms are malformed");
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object()) {
      return std::unexpected(fmt::format("the manifest has no release for {}", target));
    }
    release = &*entry;
  }
  auto url = string_at(*release, "url");
  auto signature = string_at(*release, "signature");
  if (!url || !signature) return std::unexpected("the manifest's release has no url or signature");
  // running_version stays empty here; check() fills it in.
  return Update{.version = *version, .url = *url, .signature = *signature};
}

std::expected<UpdateService, std::string> UpdateService::build(const UpdateConfig& config,
                                                               Fetcher& fetcher) {
  // An unconfigured build gets its own message here, before the key parser could call the empty
  // key malformed.
  if (!config.enabled()) return std::unexpected("this build has no update endpoint or key");
  auto key = parse_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  return UpdateService(config, *key, fetcher);
}

std::expected<std::optional<Update>, std::string> UpdateService::check() {
  auto answer = fetcher_->get(config_.endpoint, kMaxManifestBytes);
  if (!answer) return std::unexpected(answer.error());
  // Must come before success(), which accepts 204 as well: the empty body would then be reported
  // as a bad manifest.
  if (answer->status == 204) return std::nullopt;
  if (!success(answer->status)) {
    return std::unexpected("update endpoint did not respond with a successful status code");
  }
  auto update = parse_manifest(answer->body, config_.target);
  if (!update) return std::unexpected(update.error());
  if (!is_newer(update->version, config_.running_version)) return std::nullopt;
  update->running_version = config_.running_version;
  return update;
}

std::expected<std::string, std::string> UpdateService::download(const Update& update) {
  auto answer = fetcher_->get(update.url, kMaxArchiveBytes);
  if (!answer) return std::unexpected(answer.error());
  if (!success(answer->status)) {
    return std::unexpected(fmt::format("Download request failed with status: {}", answer->status));
  }
  // The body is checked whole in memory, and on failure none of it reaches the caller.
  if (auto verified = verify_signature(key_, update.signature, answer->body); !verified) {
    return std::unexpected(verified.error());
  }
  // Moved and not copied, as the archive may be as large as 1 GiB.
  return std::move(answer->body);
}

std::expected<void, std::string> UpdateService::install(const Update& update,
                                                        std::string_view archive,
                                                        const fs::path& bundle) {
  // The archive arrives as a separate argument, and nothing ties it to an earlier download(), so
  // it is verified before the archive reader sees a byte.
  if (auto verified = verify_signature(key_, update.signature, archive); !verified) {
    return std::unexpected(verified.error());
  }
  auto archived = read_archived_bundle(archive);
  if (!archived) return std::unexpected(archived.error());

  const fs::path staging = staging_beside(bundle);
  // mkdir fails if the name already exists, so the update is never unpacked over leftovers in an
  // older folder.
  if (::mkdir(staging.c_str(), 0755) != 0) {
    return std::unexpected(system_text("cannot make " + staging.string(), errno));
  }
  // Removes whatever stands at the staging path when called: the new copy before the exchange, the
  // old one after it. Its own errors are dropped so that the caller gets the first failure.
  auto remove_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  if (auto unpacked = unpack_bundle(archive, archived->folder, staging); !unpacked) {
    remove_staging();
    return std::unexpected(unpacked.error());
  }
  // The new copy's bytes reach the disk before it takes the bundle's place,
  // so a crash after the swap never leaves a bundle of empty files.
  if (auto synced = sync_files_under(staging); !synced) {
    remove_staging();
    return synced;
  }
  // One step: at every moment the bundle's path holds a whole copy.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    // Read before the cleanup, whose system calls may change errno. The exchange needs both paths
    // to exist, so a bundle that has vanished ends up here.
    const int error = errno;
    remove_staging();
    return std::unexpected(system_text("cannot swap in the new bundle", error));
  }
  // A failure to delete the old copy doesn't undo the update; install() still reports success.
  remove_staging();  // now the old copy
  return {};
}

}  // namespace velmo::shell::updater
