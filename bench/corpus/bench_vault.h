// BenchVault: the vault a benchmark measures. It is the folder named by the
// environment variable VELMO_BENCH_VAULT when that is set (usually made by
// make_vault), else a small vault generated for the run in a temporary
// folder that goes away with the object.
#ifndef VELMO_BENCH_CORPUS_BENCH_VAULT_H_
#define VELMO_BENCH_CORPUS_BENCH_VAULT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"

namespace velmo::corpus {

inline constexpr std::string_view kBenchVaultVariable = "VELMO_BENCH_VAULT";
inline constexpr uint64_t kBenchSeed = 42;
inline constexpr uint32_t kBenchNotes = 10000;

// The notes of a vault in memory: the paths the vault's note walk finds,
// sorted byte-wise so that every file system gives one order, each text at
// the same index (empty when unreadable).
struct VaultNotes {
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  size_t bytes = 0;  // sum of the texts' sizes
};

// Reads every note of `vault` into memory.
VaultNotes read_vault_notes(const std::filesystem::path& vault);

class BenchVault {
 public:
  // The folder VELMO_BENCH_VAULT names (which must be a folder), or a fresh
  // vault of `notes` notes generated from `seed` when the variable is unset
  // or empty.
  static Result<BenchVault> open(uint32_t notes = kBenchNotes, uint64_t seed = kBenchSeed);

  // The process's one shared vault, opened with the defaults on first use.
  // Aborts with a message when it cannot be opened: benchmarks have no
  // meaningful way on without their corpus.
  static const BenchVault& shared();

  // The notes of shared(), read into memory on first use. Aborts with a
  // message when the vault holds no notes.
  static const VaultNotes& shared_notes();

  BenchVault(BenchVault&& other) noexcept;
  BenchVault& operator=(BenchVault&&) = delete;
  BenchVault(const BenchVault&) = delete;
  BenchVault& operator=(const BenchVault&) = delete;
  ~BenchVault();

  const std::filesystem::path& path() const { return path_; }
  // Whether the vault was generated here (and will be removed).
  bool generated() const { return owned_; }

 private:
  BenchVault(std::filesystem::path path, bool owned) : path_(std::move(path)), owned_(owned) {}

  std::filesystem::path path_;  // the vault folder
  bool owned_;                  // generated here: removed by the destructor
};

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_BENCH_VAULT_H_
