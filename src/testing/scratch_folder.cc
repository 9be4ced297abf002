/*
 * Gives tests uniquely named folders made by mkdtemp() and deletes them with their content when
 * the owning object goes. The constructor picks the parent: the compiled-in scratch directory,
 * created on demand, or a temporary folder that other users can reach. Finding no such folder, or
 * a failing mkdtemp(), aborts the process, while errors during the clean-up are dropped.
 */
#include "testing/scratch_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef VELMO_TEST_SCRATCH_DIR
#define VELMO_TEST_SCRATCH_DIR "/tmp"
#endif

namespace velmo::testing {
namespace {

// Whether every folder from the root down to `folder` lets other users pass
// through it (the search bit for others).
bool others_pass_through(const std::filesystem::path& folder) {
  const auto passable = [](const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) != 0;
  };
  // Adds one part at a time, since a single closed folder bars the way: for /var/tmp it checks
  // "/", "/var" and "/var/tmp".
  std::filesystem::path at = folder.root_path();
  if (!passable(at)) return false;
  for (const std::filesystem::path& part : folder.relative_path()) {
    at /= part;
    if (!passable(at)) return false;
  }
  return true;
}

// The first temporary folder that other users can reach and this process can
// write to: $TMPDIR, then the system's usual ones.
std::filesystem::path open_temporary_folder() {
  std::vector<std::filesystem::path> candidates;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    candidates.emplace_back(tmpdir);
  }
  for (const char* path : {"/tmp", "/var/tmp", "/dev/shm"}) candidates.emplace_back(path);
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code ec;
    // Links are resolved first, so that the walk checks the real folders. A candidate that does
    // not exist sets ec and is skipped.
    const std::filesystem::path canonical = std::filesystem::canonical(candidate, ec);
    if (!ec && others_pass_through(canonical) && ::access(canonical.c_str(), W_OK) == 0) {
      return canonical;
    }
  }
  std::fprintf(stderr,
               "ScratchFolder: no temporary folder that other users can pass through "
               "($TMPDIR, /tmp, /var/tmp, /dev/shm); a test that drops privileges cannot run\n");
  std::abort();
}

std::filesystem::path make_folder_below(const std::filesystem::path& parent,
                                        std::string_view prefix) {
  // mkdtemp() writes the chosen name over the six X, so the pattern must be a writable string and
  // holds the real path afterwards. The new folder has mode 0700.
  std::string pattern = (parent / prefix).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return std::filesystem::canonical(pattern);
}

}  // namespace

ScratchFolder::ScratchFolder(ScratchPlace place) {
  if (place == ScratchPlace::kOpenToOthers) {
    path_ = make_folder_below(open_temporary_folder(), "velmo-t-");
    ::chmod(path_.c_str(), 0711);
    return;
  }
  std::filesystem::create_directories(VELMO_TEST_SCRATCH_DIR);
  path_ = make_folder_below(VELMO_TEST_SCRATCH_DIR, "t-");
}

ScratchFolder::~ScratchFolder() {
  // With an error_code, remove_all() reports file-system errors there; thrown out of a destructor
  // they would end the process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchFolder::write(std::string_view rel, std::string_view content) const {
  const auto p = path_ / std::string(rel);
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is flushed before
  // the path is returned.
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
