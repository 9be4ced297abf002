#include "testing/scratch_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef VELMO_TEST_SCRATCH_DIR
#define VELMO_TEST_SCRATCH_DIR "/tmp"
#endif

namespace velmo::testing {

ScratchFolder::ScratchFolder() {
  std::filesystem::create_directories(VELMO_TEST_SCRATCH_DIR);
  std::string pattern = std::string(VELMO_TEST_SCRATCH_DIR) + "/t-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = std::filesystem::canonical(pattern);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchFolder::write(std::string_view rel, std::string_view content) const {
  const auto p = path_ / std::string(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string ScratchFolder::read(std::string_view rel) const {
  return read_file(path_ / std::string(rel));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint64_t inode_of(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace velmo::testing
