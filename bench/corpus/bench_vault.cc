/*
 * Opens the vault that benchmarks read and loads its notes into memory. Ownership decides cleanup:
 * a folder taken from the environment is never deleted, while a generated one is removed by
 * whichever object holds the owned flag last. The shared vault and its notes are function-local
 * statics, built once on first call, and loading the notes opens the vault first.
 */
#include "corpus/bench_vault.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "corpus/vault_generator.h"
#include "vault/note_files.h"
#include "vault/text_file.h"

namespace velmo::corpus {

Result<BenchVault> BenchVault::open(uint32_t notes, uint64_t seed) {
  const char* named = std::getenv(std::string(kBenchVaultVariable).c_str());
  if (named != nullptr && *named != '\0') {
    std::error_code ec;
    if (!std::filesystem::is_directory(named, ec)) {
      return std::unexpected(AppError::invalid_path(std::string(kBenchVaultVariable) + "=" + named +
                                                    " is not a folder"));
    }
    return BenchVault(std::filesystem::path(named), false);
  }

  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(AppError::io(IoError::from_errno(ec.value())));
  // mkdtemp replaces the six X's in place, so this must be a writable string; afterwards it holds
  // the real folder name.
  std::string pattern = (tmp / "velmo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(AppError::io_at(pattern, IoError::from_errno(errno)));
  }
  // Takes ownership before generating, so a failed generation removes the half-filled folder on
  // return.
  BenchVault vault(std::filesystem::path(pattern), true);
  VaultOptions options;
  options.seed = seed;
  options.note_count = notes;
  if (auto r = generate_vault(vault.path_, options); !r) return std::unexpected(r.error());
  return vault;
}

const BenchVault& BenchVault::shared() {
  static const BenchVault vault = [] {
    auto opened = open();
    if (!opened) {
      std::fprintf(stderr, "[bench] cannot open the benchmark vault: %s\n",
                   opened.error().message().c_str());
      std::abort();
    }
    std::fprintf(stderr, "[bench] vault: %s%s\n", opened->path().c_str(),
                 opened->generated() ? " (generated)" : "");
    return std::move(*opened);
  }();
  return vault;
}

const VaultNotes& BenchVault::shared_notes() {
  static const VaultNotes notes = [] {
    VaultNotes read = read_vault_notes(shared().path());
    if (read.paths.empty()) {
      std::fprintf(stderr, "[bench] the benchmark vault holds no notes\n");
      std::abort();
    }
    return read;
  }();
  return notes;
}

BenchVault::BenchVault(BenchVault&& other) noexcept
    : path_(std::move(other.path_)), owned_(other.owned_) {
  // Without this, the moved-from local in open() would delete the folder its result still points
  // to.
  other.owned_ = false;
}

BenchVault::~BenchVault() {
  if (!owned_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

VaultNotes read_vault_notes(const std::filesystem::path& vault) {
  VaultNotes notes;
  notes.paths = vault::list_note_paths(vault);
  // Sort before reading: texts are appended in this order, which keeps both vectors aligned by
  // index.
  std::sort(notes.paths.begin(), notes.paths.end());
  notes.texts.reserve(notes.paths.size());
  for (const std::string& rel : notes.paths) {
    auto text = vault::read_text_file(vault / rel);
    // An unreadable note still takes a slot, adding zero bytes.
    notes.texts.push_back(text ? std::move(*text) : std::string());
    notes.bytes += notes.texts.back().size();
  }
  return notes;
}

}  // namespace velmo::corpus
