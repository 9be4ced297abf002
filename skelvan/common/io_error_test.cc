/*
 * Checks how error numbers map to kinds, and that engine-made errors carry kind, number 0 and text
 * through a copy.
 */
#include "skelvan/common/io_error.h"

#include <gtest/gtest.h>

namespace skelvan {
namespace {

TEST(IoError, SystemErrorsTakeTheirKindFromTheNumber) {
  struct Case {
    int number;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, IoErrorKind::kNotFound},          {EACCES, IoErrorKind::kPermissionDenied},
      {EPERM, IoErrorKind::kPermissionDenied},   {EEXIST, IoErrorKind::kAlreadyExists},
      {EROFS, IoErrorKind::kReadOnlyFileSystem}, {ENOSPC, IoErrorKind::kStorageFull},
      {EINTR, IoErrorKind::kInterrupted},        {EIO, IoErrorKind::kOther},
  };
  for (const Case& c : cases) {
    IoError e = IoError::from_errno(c.number);
    // Printing the number identifies the failing row, as the loop goes on after a mismatch.
    EXPECT_EQ(e.kind(), c.kind) << c.number;
    EXPECT_EQ(e.os_code(), c.number);
  }
  // The description comes from the system's C library, so this text assumes its English wording
  // and ENOENT being 2.
  EXPECT_EQ(IoError::from_errno(ENOENT).text(), "No such file or directory (os error 2)");
}

TEST(IoError, MadeErrorsKeepKindAndTextAcrossCopies) {
  IoError e = IoError::invalid_data("Reach end of buffer while reading VInt");
  IoError copy = e;
  EXPECT_EQ(copy.kind(), IoErrorKind::kInvalidData);
  EXPECT_EQ(copy.os_code(), 0);
  EXPECT_EQ(copy.text(), "Reach end of buffer while reading VInt");
  // The debug form puts the kind's prose name before the same text that text() returns.
  EXPECT_EQ(copy.debug_string(), "IoError(invalid data: Reach end of buffer while reading VInt)");
  EXPECT_EQ(IoError::unexpected_eof("x").kind(), IoErrorKind::kUnexpectedEof);
  EXPECT_EQ(IoError::other("x").kind(), IoErrorKind::kOther);
}

}  // namespace
}  // namespace skelvan
