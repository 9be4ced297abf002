// The engine's commit trial: a child adds and deletes documents and commits
// in a loop until killed; the index must then open at its last commit (or
// the one in flight) with exactly that commit's documents, every file the
// commit lists present.
#ifndef VELMO_RELIABILITY_ENGINE_TRIAL_H_
#define VELMO_RELIABILITY_ENGINE_TRIAL_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmo::reliability {

// Runs in the child: commits forever into the index in `folder`, writing
// to the ledger at `ledger` (lines "A path", "D path", "P n" before commit
// n, "C n" after it) before each step. With `kill_at` not 0 the process
// kills itself just before its file call number `kill_at`.
[[noreturn]] void run_engine_child(const std::filesystem::path& folder,
                                   const std::filesystem::path& ledger, uint64_t seed,
                                   uint64_t kill_at);

// The verdict after the kill: the problems found (none when the index holds
// exactly the documents of its last commit, or of the commit in flight).
std::vector<std::string> check_engine(const std::filesystem::path& folder,
                                      const std::filesystem::path& ledger, uint64_t* commits);

}  // namespace velmo::reliability

#endif  // VELMO_RELIABILITY_ENGINE_TRIAL_H_
