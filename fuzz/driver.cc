// The main of every fuzz target. Built with VELMO_LIBFUZZER it hands the
// command line to the libFuzzer engine; otherwise it replays the files and
// folders named on its command line, one input at a time, and fails when
// any input takes over a second (a hang to the fuzzer).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

#ifdef VELMO_LIBFUZZER
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv,
                                   int (*test_one)(const uint8_t* data, size_t size));

int main(int argc, char** argv) { return LLVMFuzzerRunDriver(&argc, &argv, LLVMFuzzerTestOneInput); }

#else

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path given = argv[i];
    if (fs::is_directory(given)) {
      for (const auto& entry : fs::recursive_directory_iterator(given)) {
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.')) {
          inputs.push_back(entry.path());
        }
      }
    } else if (fs::exists(given)) {
      inputs.push_back(given);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  size_t slow = 0;
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
      std::fprintf(stderr, "[fuzz] over a second: %s\n", input.c_str());
      ++slow;
    }
  }
  std::printf("[fuzz] %zu inputs replayed, %zu slow\n", inputs.size(), slow);
  if (inputs.empty()) {
    std::fprintf(stderr, "[fuzz] no inputs\n");
    return 1;
  }
  return slow == 0 ? 0 : 1;
}

#endif
