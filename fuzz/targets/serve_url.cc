// Addresses of vault files as the page asks for them: percent-decoded,
// confined to the vault, answered 200, 403 or 404.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "fuzz/fuzz_target.h"
#include "vault/serve.h"

namespace {

// A small vault made once per process, holding one picture; removed at exit.
struct ServedVault {
  ServedVault() {
    made = std::filesystem::temp_directory_path() /
           ("velmo-fuzz-serve-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made / "pics");
    std::ofstream(made / "pics" / "a b.png", std::ios::binary) << "png";
    root = std::filesystem::canonical(made);
  }
  ~ServedVault() {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  }
  std::filesystem::path made;
  std::filesystem::path root;
};

const std::filesystem::path& vault_root() {
  static const ServedVault vault;
  return vault.root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const auto answer = velmo::vault::serve::respond(vault_root(), url);
  velmo::fuzz::fuzz_check(answer.status == 200 || answer.status == 403 || answer.status == 404,
                          "an answer is 200, 403 or 404");
  (void)velmo::vault::serve::respond(std::nullopt, url);
  return 0;
}
