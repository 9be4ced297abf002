// velmo_embed_assets <front-end build folder> <output .cc>
//
// Writes the table of embedded assets for the front end built into the
// folder. The output is rewritten only when its text changes, so a build
// whose front end did not change compiles nothing again.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/asset_bundle.h"

namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_text(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, file, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmo_embed_assets <front-end build folder> <output .cc>\n");
    return 2;
  }
  auto assets = velmo::shell::bundle_folder(argv[1]);
  if (!assets) {
    std::fprintf(stderr, "velmo_embed_assets: %s\n", assets.error().c_str());
    return 1;
  }
  const std::string source = velmo::shell::generated_source(*assets);
  const std::filesystem::path output = argv[2];
  if (std::filesystem::exists(output) && read_text(output) == source) return 0;
  if (!write_text(output, source)) {
    std::fprintf(stderr, "velmo_embed_assets: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
