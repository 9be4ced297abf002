// velmo_crash_trials: kills the back end with SIGKILL in the middle of its
// writes and checks what it left.
//
//   velmo_crash_trials [--engine] [--kills N] [--notes N] [--seed S]
//                      [--reopen-every N] [--dir D]
//
// Vault trials (the default): a generated vault of --notes notes; each
// trial forks a child that opens it as the app does and runs a seeded mix of
// the commands that write, kills it (every other trial at a random moment,
// the others just before a random file call, which lands between the steps
// of an atomic write), checks the files, then reopens the vault in another
// child and searches for every note. --engine runs the index writer's
// commit loop instead. Exit status 0 when every trial passed; the work
// folder (default "crash-trials" in the current folder) is kept otherwise.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "corpus/vault_generator.h"
#include "reliability/engine_trial.h"
#include "reliability/ledger.h"
#include "reliability/vault_trial.h"

namespace {

namespace fs = std::filesystem;
using namespace velmo::reliability;

struct Options {
  bool engine = false;
  uint64_t kills = 50;
  uint32_t notes = 300;
  uint64_t seed = 1;
  fs::path dir = "crash-trials";
  uint64_t reopen_every = 1;  // reopen and search after every n-th kill (and the last)
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--engine") {
      options.engine = true;
    } else if (arg == "--kills" && has_value) {
      options.kills = std::stoull(argv[++i]);
    } else if (arg == "--notes" && has_value) {
      options.notes = static_cast<uint32_t>(std::stoul(argv[++i]));
    } else if (arg == "--seed" && has_value) {
      options.seed = std::stoull(argv[++i]);
    } else if (arg == "--reopen-every" && has_value) {
      options.reopen_every = std::max<uint64_t>(1, std::stoull(argv[++i]));
    } else if (arg == "--dir" && has_value) {
      options.dir = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Waits up to `limit` for the child to end by itself; then kills it.
// Answers whether it had to be killed (what a trial expects).
bool kill_after(pid_t child, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(child, status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, status, 0);
  return true;
}

bool died_of_kill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

template <class Body>
pid_t fork_into(Body body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) body();
  return child;
}

int run_trials(const Options& options) {
  fs::remove_all(options.dir);
  fs::create_directories(options.dir);
  const fs::path work = fs::canonical(options.dir);
  const fs::path home = work / "home";
  const fs::path root = home / "Notes";
  const fs::path index = work / "index";
  fs::create_directories(home);
  if (options.engine) fs::create_directories(index);
  // The Trash and the app's folders stay inside the work folder.
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

  std::set<std::string> known;
  if (!options.engine) {
    velmo::corpus::VaultOptions vault_options;
    vault_options.seed = options.seed;
    vault_options.note_count = options.notes;
    if (auto made = velmo::corpus::generate_vault(root, vault_options); !made) {
      std::fprintf(stderr, "[trials] cannot generate the vault: %s\n",
                   made.error().message().c_str());
      return 1;
    }
    known = mark_notes(root);
  }

  std::mt19937_64 rng(options.seed);
  uint64_t failures = 0;
  uint64_t commits = 0;
  uint64_t commands = 0;
  uint64_t reopens = 0;
  const fs::path ledger = work / "ledger";
  for (uint64_t trial = 0; trial < options.kills; ++trial) {
    const uint64_t child_seed = options.seed * 1'000'003 + trial;
    const bool aimed = trial % 2 == 1;
    // Both ranges reach well past the child's start (opening the vault or
    // the index), so most kills land among the writes that follow.
    const uint64_t kill_at =
        aimed ? std::uniform_int_distribution<uint64_t>(1, options.engine ? 4000 : 1500)(rng) : 0;
    const auto delay = std::chrono::milliseconds(
        aimed ? 10'000 : std::uniform_int_distribution<int>(20, options.engine ? 4000 : 2500)(rng));
    fs::remove(ledger);
    const pid_t child = fork_into([&] {
      if (options.engine) run_engine_child(index, ledger, child_seed, kill_at);
      run_vault_child(root, home, ledger, child_seed, kill_at);
    });
    int status = 0;
    kill_after(child, delay, &status);
    std::vector<std::string> problems;
    if (!died_of_kill(status)) {
      problems.push_back("the child ended by itself (status " + std::to_string(status) + ")");
    }
    if (options.engine) {
      // The check opens the index, which starts threads: a child does it,
      // so that this process stays single-threaded for its next fork.
      commits += read_ledger(ledger).commits;
      const pid_t checker = fork_into([&] {
        uint64_t ignored = 0;
        const auto found = check_engine(index, ledger, &ignored);
        for (const auto& problem : found) std::fprintf(stderr, "[trials] %s\n", problem.c_str());
        std::fflush(stderr);
        std::_Exit(found.empty() ? 0 : 4);
      });
      int checked = 0;
      if (kill_after(checker, std::chrono::minutes(2), &checked) || !WIFEXITED(checked) ||
          WEXITSTATUS(checked) != 0) {
        problems.push_back("the index is not at its last commit (status " +
                           std::to_string(checked) + ")");
      }
    } else {
      const LedgerReading reading = read_ledger(ledger);
      commands += reading.commands_ended;
      known.insert(reading.hashes.begin(), reading.hashes.end());
      auto found = check_files(root, known, reading.in_flight);
      problems.insert(problems.end(), found.begin(), found.end());
      const bool reopen =
          (trial + 1) % options.reopen_every == 0 || trial + 1 == options.kills;
      int checked = 0;
      if (reopen) {
        const pid_t checker = fork_into([&] { run_reopen_check(root, home); });
        if (kill_after(checker, std::chrono::minutes(3), &checked) || !WIFEXITED(checked) ||
            WEXITSTATUS(checked) != 0) {
          problems.push_back("the vault did not reopen with every note found (status " +
                             std::to_string(checked) + ")");
        }
        ++reopens;
      }
    }
    for (const auto& problem : problems) {
      std::fprintf(stderr, "[trials] trial %llu (%s): %s\n", static_cast<unsigned long long>(trial),
                   aimed ? ("before call " + std::to_string(kill_at)).c_str() : "timed",
                   problem.c_str());
    }
    if (!problems.empty()) ++failures;
  }
  std::printf("[trials] %s: %llu kills, %llu failed; %llu %s, %llu reopens\n",
              options.engine ? "engine commits" : "vault", static_cast<unsigned long long>(options.kills),
              static_cast<unsigned long long>(failures),
              static_cast<unsigned long long>(options.engine ? commits : commands),
              options.engine ? "commits made" : "commands completed",
              static_cast<unsigned long long>(reopens));
  if (failures == 0) fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: velmo_crash_trials [--engine] [--kills N] [--notes N] [--seed S] "
                 "[--reopen-every N] [--dir D]\n");
    return 2;
  }
  return run_trials(options);
}
