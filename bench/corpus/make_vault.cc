// make_vault: writes a generated benchmark vault.
//
//   make_vault [--notes N] [--seed S] [--words FILE] [--stats] FOLDER
//   make_vault --measure FOLDER
//
// FOLDER must be absent or empty. The same N, S and word list always give
// the same bytes; the word list's hash is printed so that runs on different
// machines can be compared. --stats then prints the statistics of the notes
// written (corpus_stats.h); --measure prints them for any existing vault,
// generated or real, and writes nothing.
#include <xxhash.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "corpus/bench_vault.h"
#include "corpus/corpus_stats.h"
#include "corpus/vault_generator.h"

namespace {

// Command-line front end that either generates a vault or measures an existing one. main turns the
// arguments into options and one folder, then takes one of two paths: measuring reads the folder
// and returns, while generating hands over to generate_vault and prints a summary. Both paths
// share print_stats, which works from the notes on disk. The exit code is 2 for a bad command
// line, 1 when the folder cannot be measured or generation fails, and 0 otherwise.
constexpr char kUsage[] =
    "usage: make_vault [--notes N] [--seed S] [--words FILE] [--stats] FOLDER\n"
    "       make_vault --measure FOLDER\n"
    "  --notes N     number of notes, 1 to 1000000 (default 1000)\n"
    "  --seed S      seed of every random choice (default 1)\n"
    "  --words FILE  word list, one word a line (default /usr/share/dict/american-english)\n"
    "  --stats       print the statistics of the notes written\n"
    "  --measure     print the statistics of the vault in FOLDER; write nothing\n";

// Accepts text only if all of it is one decimal number that fits in 64 bits. from_chars takes no
// sign or leading space for an unsigned type and reports overflow through ec; the end check
// rejects trailing characters, so "12x" stops at 'x' and gives nullopt.
std::optional<uint64_t> parse_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Hashes the raw bytes, hence binary mode, with a fixed seed of 0, so equal files give equal
// hashes on any machine. Gives nullopt if the file cannot be opened.
std::optional<uint64_t> file_hash(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return XXH64(bytes.data(), bytes.size(), 0);
}

void print_stats(const std::filesystem::path& vault) {
  const auto measured = velmo::corpus::measure_vault(velmo::corpus::read_vault_notes(vault));
  // fputs rather than printf, so a '%' in the text is printed as it stands.
  std::fputs(velmo::corpus::format_stats(measured).c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  velmo::corpus::VaultOptions options;
  std::optional<std::filesystem::path> folder;
  bool stats = false;
  bool measure_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last matches none of its branches and ends in the
    // usage error below.
    const bool has_value = i + 1 < argc;
    if (arg == "--notes" && has_value) {
      const auto n = parse_number(argv[++i]);
      // The range is checked on the 64-bit value before it is narrowed, so 4294967297 is refused
      // instead of wrapping to 1.
      if (!n || *n == 0 || *n > velmo::corpus::kMaxNotes) {
        std::fputs("make_vault: --notes wants a number from 1 to 1000000\n", stderr);
        return 2;
      }
      options.note_count = static_cast<uint32_t>(*n);
    } else if (arg == "--seed" && has_value) {
      const auto s = parse_number(argv[++i]);
      if (!s) {
        std::fputs("make_vault: --seed wants an unsigned number\n", stderr);
        return 2;
      }
      options.seed = *s;
    } else if (arg == "--words" && has_value) {
      options.word_list = argv[++i];
    } else if (arg == "--stats") {
      stats = true;
    } else if (arg == "--measure") {
      measure_only = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.starts_with("-") && !folder) {
      folder = std::filesystem::path(arg);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!folder) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Must return before generate_vault is reached, since measuring may not write. Generation
  // options given along with --measure have no effect.
  if (measure_only) {
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing.
    if (!std::filesystem::is_directory(*folder, ec)) {
      std::fprintf(stderr, "make_vault: %s is not a folder\n", folder->c_str());
      return 1;
    }
    print_stats(*folder);
    return 0;
  }

  // The time covers generation alone, not the hashing or statistics that follow.
  const auto start = std::chrono::steady_clock::now();
  const auto summary = velmo::corpus::generate_vault(*folder, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!summary) {
    std::fprintf(stderr, "make_vault: %s\n", summary.error().message().c_str());
    return 1;
  }
  const auto hash = file_hash(options.word_list);
  std::printf("vault      %s\n", folder->c_str());
  std::printf("seed       %llu\n", static_cast<unsigned long long>(options.seed));
  // A word list that cannot be opened for hashing shows as sixteen zeros.
  std::printf("words      %s (xxh64 %016llx)\n", options.word_list.c_str(),
              static_cast<unsigned long long>(hash.value_or(0)));
  std::printf("notes      %u (%.1f MB, median %llu bytes)\n", summary->notes,
              static_cast<double>(summary->note_bytes) / 1e6,
              static_cast<unsigned long long>(summary->median_note_bytes));
  std::printf("folders    %u\n", summary->folders);
  std::printf("attachments %u\n", summary->attachments);
  std::printf("time       %.2f s\n", seconds);
  if (stats) print_stats(*folder);
  return 0;
}
