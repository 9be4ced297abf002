// Finding an attachment by name on the benchmark vault (10,000 notes, seed
// 42, with its attachments in ".attachments"), as a note's embedded image
// asks for it: the vault walk alone, for a pasted file's name, for a file
// in a deep folder given as the tail of its path, and for a name nothing
// has; and the find_attachment command whole, from its call to its answer
// through the blocking pool and its resolver.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/attachment_commands.h"
#include "corpus/bench_vault.h"
#include "runtime/blocking_pool.h"
#include "runtime/command.h"
#include "runtime/event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "vault/attachments.h"
#include "vault/link_key.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "attachment commands bench: %s failed\n", what);
    std::abort();
  }
}

class NoEvents final : public velmo::runtime::EventSink {
 public:
  void emit(const velmo::runtime::EventTarget&, std::string_view, const Json&) override {}
};

const fs::path& root() {
  static const fs::path path = fs::canonical(velmo::corpus::BenchVault::shared().path());
  return path;
}

// The name of a file in ".attachments", as a note embeds it.
std::string attachment_name() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root() / ".attachments")) {
    names.push_back(entry.path().filename().string());
  }
  check(!names.empty(), "find an attachment");
  std::sort(names.begin(), names.end());
  return names.front();
}

// The deepest note, named by its last folder and file name.
std::string deep_tail() {
  std::string deepest;
  size_t depth = 0;
  for (const std::string& path : velmo::corpus::BenchVault::shared_notes().paths) {
    const size_t d = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
    if (d > depth) {
      depth = d;
      deepest = path;
    }
  }
  check(depth >= 2, "find a deep note");
  const size_t cut = deepest.rfind('/', deepest.rfind('/') - 1);
  return velmo::vault::lower_case(deepest.substr(cut + 1));
}

void walk(benchmark::State& state, const std::string& query, bool expect_found) {
  size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root())) entries += !entry.is_symlink();
  for (auto _ : state) {
    auto found = velmo::vault::find_file_named(root(), query);
    check(found.has_value() == expect_found, "the walk's answer");
    benchmark::DoNotOptimize(found);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FindFileNamedAttachment(benchmark::State& state) {
  walk(state, velmo::vault::lower_case(attachment_name()), true);
}
BENCHMARK(BM_FindFileNamedAttachment)->Unit(benchmark::kMillisecond);

void BM_FindFileNamedPathTail(benchmark::State& state) { walk(state, deep_tail(), true); }
BENCHMARK(BM_FindFileNamedPathTail)->Unit(benchmark::kMillisecond);

void BM_FindFileNamedMissing(benchmark::State& state) { walk(state, "no-such-image.png", false); }
BENCHMARK(BM_FindFileNamedMissing)->Unit(benchmark::kMillisecond);

// The command from its call to its answer: the walk on the blocking pool,
// the answer through the call's resolver.
void BM_FindAttachmentCommand(benchmark::State& state) {
  NoEvents events;
  velmo::runtime::PathService paths(velmo::runtime::PathEnvironment{root().string(), "", ""});
  velmo::runtime::BlockingPool blocking("bench-blocking", 1);
  velmo::runtime::ManagedStates states;
  velmo::runtime::CommandServices services{events, paths, blocking, states};
  auto& app = states.manage<velmo::commands::AppState>();
  app.vault_root = root();
  const std::string name = " /" + attachment_name();
  for (auto _ : state) {
    auto answer = std::make_shared<std::promise<velmo::runtime::CommandOutcome>>();
    auto answered = answer->get_future();
    velmo::runtime::CommandCall call("find_attachment", Json{{"name", name}}, "main", services, {},
                                     {}, [answer](velmo::runtime::CommandOutcome outcome) {
                                       answer->set_value(std::move(outcome));
                                     });
    call.settle(velmo::commands::find_attachment(call));
    auto outcome = answered.get();
    check(outcome.has_value() && outcome->is_string(), "find_attachment");
  }
}
BENCHMARK(BM_FindAttachmentCommand)->Unit(benchmark::kMillisecond);

}  // namespace
