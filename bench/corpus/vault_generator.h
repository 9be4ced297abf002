// generate_vault: writes a realistic vault of N notes from a seed, the one
// corpus every benchmark measures. The same seed, note count and word list
// always give byte-identical files with identical modification times.
#ifndef VELMO_BENCH_CORPUS_VAULT_GENERATOR_H_
#define VELMO_BENCH_CORPUS_VAULT_GENERATOR_H_

#include <cstdint>
#include <filesystem>

#include "corpus/word_list.h"
#include "error/app_error.h"

namespace velmo::corpus {

inline constexpr uint32_t kMaxNotes = 1'000'000;

struct VaultOptions {
  uint64_t seed = 1;
  uint32_t note_count = 1000;  // 1 .. kMaxNotes; realistic from 100 up
  std::filesystem::path word_list{std::string(kDefaultWordList)};
};

struct VaultSummary {
  uint32_t notes = 0;
  uint32_t folders = 0;  // the vault folder itself not counted
  uint32_t attachments = 0;
  uint64_t note_bytes = 0;
  uint64_t median_note_bytes = 0;
};

// Writes the vault into `folder`, which must be absent or an empty folder;
// its parent must exist. On failure the partly written vault is left as is.
Result<VaultSummary> generate_vault(const std::filesystem::path& folder,
                                    const VaultOptions& options);

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_VAULT_GENERATOR_H_
