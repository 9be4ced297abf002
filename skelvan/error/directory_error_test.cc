/*
 * Checks, word for word, the debug and display texts of the directory, open, delete, lock and
 * compatibility errors. Where an I/O error is nested, its own debug text is taken from the same
 * object and spliced into the expected string, so these tests hold the wrapper in place and not
 * the wording of the I/O error.
 */
#include "skelvan/error/directory_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace skelvan {
namespace {

TEST(DirectoryErrorTest, DebugFormsListFieldsWithTheIoErrorFirst) {
  const IoError denied = IoError::from_errno(EACCES);
  const std::string io = denied.debug_string();
  EXPECT_EQ(OpenReadError::io_error(denied, "a.idx").debug_string(),
            "IoError { io_error: " + io + R"(, filepath: "a.idx" })");
  EXPECT_EQ(OpenWriteError::io_error(denied, "b.pos").debug_string(),
            "IoError { io_error: " + io + R"(, filepath: "b.pos" })");
  EXPECT_EQ(DeleteError::io_error(denied, "c").debug_string(),
            "IoError { io_error: " + io + R"(, filepath: "c" })");
  // The label changes here: directory errors print directory_path where the file errors above
  // print filepath.
  EXPECT_EQ(OpenDirectoryError::io_error(denied, "/idx").debug_string(),
            "IoError { io_error: " + io + R"(, directory_path: "/idx" })");
  // A quote inside a path comes out escaped with a backslash.
  EXPECT_EQ(DeleteError::file_does_not_exist("x\"y").debug_string(),
            R"(FileDoesNotExist("x\"y"))");
  EXPECT_EQ(OpenDirectoryError::not_a_directory("/f").debug_string(), R"(NotADirectory("/f"))");
  EXPECT_EQ(LockError::lock_busy().debug_string(), "LockBusy");
  EXPECT_EQ(LockError::io_error(denied).debug_string(), "IoError(" + io + ")");
  // The 6 is kVersion's index format, so raising that format means editing this text. The 3 is the
  // last member of Version{0, 10, 0, 3}, and its 0 and 10 become the 0.10.x hint.
  EXPECT_EQ(OpenReadError::incompatible_index(
                Incompatibility::index_mismatch(kVersion, Version{0, 10, 0, 3}))
                .debug_string(),
            "IncompatibleIndex(Library version: 6, index version: 3. Change skelvan to a "
            "version compatible with index format 3 (e.g. 0.10.x) and rebuild your project.)");
}

TEST(DirectoryErrorTest, OpenDirectoryDisplayTexts) {
  EXPECT_EQ(OpenDirectoryError::does_not_exist("/v/idx").to_string(),
            "Directory does not exist: '/v/idx'.");
  EXPECT_EQ(OpenDirectoryError::not_a_directory("/v/f").to_string(),
            "Path exists but is not a directory: '/v/f'.");
  const IoError denied = IoError::from_errno(EACCES);
  // The I/O error appears in its debug form, and the path keeps its double quotes inside the
  // single ones, unlike in the two texts above.
  EXPECT_EQ(OpenDirectoryError::io_error(denied, "/v").to_string(),
            "IoError '" + denied.debug_string() + R"(' while create directory in: '"/v"'.)");
}

TEST(IncompatibilityTest, CompressionMismatchText) {
  EXPECT_EQ(Incompatibility::compression_mismatch("lz4", "zstd").debug_string(),
            "Library was compiled with lz4 compression, index was compressed with zstd. "
            "Change the feature flag to zstd and rebuild the library");
}

}  // namespace
}  // namespace skelvan
