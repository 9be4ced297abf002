/*
 * Swaps root's file-system user id for an unprivileged one, so that Linux applies permission bits,
 * and restores it on destruction.
 */
#include "testing/unprivileged.h"

#include <sys/fsuid.h>
#include <unistd.h>

namespace velmo::testing {

UnprivilegedFileAccess::UnprivilegedFileAccess() {
  if (::geteuid() == 0) previous_ = ::setfsuid(65534);
}

UnprivilegedFileAccess::~UnprivilegedFileAccess() {
  if (previous_ >= 0) ::setfsuid(static_cast<uid_t>(previous_));
}

}  // namespace velmo::testing
