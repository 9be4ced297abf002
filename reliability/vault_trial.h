// The vault crash trial: a child process opens a vault as the app does and
// runs a seeded mix of the commands that write until it is killed; the
// parent then checks every note and side file and reopens the vault.
#ifndef VELMO_RELIABILITY_VAULT_TRIAL_H_
#define VELMO_RELIABILITY_VAULT_TRIAL_H_

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace velmo::reliability {

// The last line of every note of a trial vault: "marker zq<id>x", a word
// found in that note only.
inline constexpr std::string_view kMarkerStart = "marker zq";

// Appends a marker line to every note below `root` (the generated corpus)
// and answers the content hashes of the texts that result.
std::set<std::string> mark_notes(const std::filesystem::path& root);

// Runs in the child: opens the vault at `root` with the app's folders below
// `home`, then runs commands from `seed` forever, recording in the ledger
// at `ledger` before each call. When `kill_at` is not 0 the process kills
// itself just before its file call number `kill_at`.
[[noreturn]] void run_vault_child(const std::filesystem::path& root,
                                  const std::filesystem::path& home,
                                  const std::filesystem::path& ledger, uint64_t seed,
                                  uint64_t kill_at);

// The files' verdict after a kill: every note holds a known text (or, for
// the command in flight, a whole text ending in its marker), every marker is
// in one note only, no temporary shows as a note and every side file reads
// as JSON. Answers the problems found; adds the texts now on disk to
// `known`.
std::vector<std::string> check_files(const std::filesystem::path& root,
                                     std::set<std::string>& known, const std::string& in_flight);

// Runs in a child: reopens the vault as the app does and waits until a
// search for each note's marker finds exactly that note. Exit status 0 when
// all is well; the problems go to standard error.
[[noreturn]] void run_reopen_check(const std::filesystem::path& root,
                                   const std::filesystem::path& home);

}  // namespace velmo::reliability

#endif  // VELMO_RELIABILITY_VAULT_TRIAL_H_
