// Permission bits that bite in tests even when the tests run as root.
#ifndef VELMO_TESTING_UNPRIVILEGED_H_
#define VELMO_TESTING_UNPRIVILEGED_H_

namespace velmo::testing {

// While alive, file access on this thread is checked as an unprivileged user
// (the file-system user id of "nobody"), so that a folder or file with its
// permission bits cleared cannot be read. Nothing changes for a test that
// does not run as root.
class UnprivilegedFileAccess {
 public:
  UnprivilegedFileAccess();
  ~UnprivilegedFileAccess();
  UnprivilegedFileAccess(const UnprivilegedFileAccess&) = delete;
  UnprivilegedFileAccess& operator=(const UnprivilegedFileAccess&) = delete;

 private:
  int previous_ = -1;  // the file-system user id to restore, or -1
};

}  // namespace velmo::testing

#endif  // VELMO_TESTING_UNPRIVILEGED_H_
