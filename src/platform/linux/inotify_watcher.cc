#include "platform/linux/inotify_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace velmo::platform {
namespace {

namespace fs = std::filesystem;

// What every folder's watch reports. Links are never followed and only
// folders are watched, so a name swapped for a link between listing and
// watching is refused rather than followed.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

// The kernel queues both halves of a rename within one call; a reader that
// wakes between them waits this long for the second before telling the
// first alone.
constexpr auto kPartnerGrace = std::chrono::milliseconds(20);

std::string system_text(int error) { return std::generic_category().message(error); }

// Whether `path` is `folder` itself or lies below it.
bool is_within(const fs::path& path, const fs::path& folder) {
  const std::string& p = path.native();
  const std::string& f = folder.native();
  return p.size() >= f.size() && p.compare(0, f.size(), f) == 0 &&
         (p.size() == f.size() || p[f.size()] == '/');
}

}  // namespace

std::expected<std::unique_ptr<InotifyWatcher>, std::string> InotifyWatcher::open(
    std::chrono::milliseconds debounce) {
  const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return std::unexpected(system_text(errno));
  const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int error = errno;
    ::close(inotify_fd);
    return std::unexpected(system_text(error));
  }
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(inotify_fd, wake_fd, debounce));
}

InotifyWatcher::InotifyWatcher(int inotify_fd, int wake_fd, std::chrono::milliseconds debounce)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), debouncer_(debounce) {}

InotifyWatcher::~InotifyWatcher() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow.
    (void)!::write(wake_fd_, &one, sizeof one);
    reader_.join();
  }
  ::close(wake_fd_);
  ::close(inotify_fd_);
}

std::expected<void, std::string> InotifyWatcher::watch_tree(const fs::path& root) {
  root_ = root;
  if (add_folder(root, &root_wd_) != AddOutcome::kAdded) return std::unexpected(last_error_);
  if (add_subtree(root, /*announce=*/false) == AddOutcome::kLimit) {
    return std::unexpected(last_error_);
  }
  reader_ = std::jthread([this] {
    pthread_setname_np(pthread_self(), "velmo-fswatch");
    read_loop();
  });
  return {};
}

WatchDelivery InotifyWatcher::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return !ready_.empty() || closed_; });
  WatchDelivery delivery;
  if (!ready_.empty()) {
    delivery.status = WatchDelivery::Status::kBatch;
    delivery.batch = std::move(ready_.front());
    ready_.pop_front();
  } else if (closed_) {
    delivery.status = WatchDelivery::Status::kClosed;
    delivery.watch_failure = watch_failure_;
  }
  return delivery;
}

size_t InotifyWatcher::watched_folders() const {
  std::lock_guard lock(table_mu_);
  return folders_.size();
}

// ---- Watches ----------------------------------------------------------------------

InotifyWatcher::AddOutcome InotifyWatcher::add_folder(const fs::path& folder, int* wd) {
  *wd = inotify_add_watch(inotify_fd_, folder.c_str(), kFolderMask);
  if (*wd >= 0) {
    std::lock_guard lock(table_mu_);
    folders_[*wd] = folder;
    return AddOutcome::kAdded;
  }
  const int error = errno;
  last_error_ = system_text(error);
  if (error == ENOSPC || error == ENOMEM) return AddOutcome::kLimit;
  // Gone again, or no longer a folder (a link in its place): nothing to watch.
  if (error == ENOENT || error == ENOTDIR) return AddOutcome::kGone;
  return AddOutcome::kRefused;
}

InotifyWatcher::AddOutcome InotifyWatcher::add_new_folder(const fs::path& folder) {
  int wd = -1;
  const AddOutcome outcome = add_folder(folder, &wd);
  if (outcome == AddOutcome::kRefused) {
    debouncer_.add_error("cannot watch " + folder.string() + ": " + last_error_, Clock::now());
  }
  if (outcome != AddOutcome::kAdded) return outcome;
  return add_subtree(folder, /*announce=*/true);
}

InotifyWatcher::AddOutcome InotifyWatcher::add_subtree(const fs::path& top, bool announce) {
  // A stack rather than recursion: the depth of a tree is the tree's to choose.
  std::vector<fs::path> folders{top};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& entry = it->path();
      if (announce) add(FileEvent::created(entry));
      // The listing's own type where it gives one: a status call per entry
      // was some 0.5 s of a 100,000-note vault's first watch. A link is
      // never followed, whatever it points at.
      std::error_code type_ec;
      if (it->is_symlink(type_ec) || type_ec || !it->is_directory(type_ec) || type_ec) continue;
      int wd = -1;
      switch (add_folder(entry, &wd)) {
        case AddOutcome::kAdded:
          folders.push_back(entry);
          break;
        case AddOutcome::kLimit:
          return AddOutcome::kLimit;
        case AddOutcome::kRefused:
          debouncer_.add_error("cannot watch " + entry.string() + ": " + last_error_, Clock::now());
          break;
        case AddOutcome::kGone:
          break;
      }
    }
  }
  return AddOutcome::kAdded;
}

void InotifyWatcher::move_watches(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(table_mu_);
  const size_t cut = from.native().size();
  for (auto& [wd, folder] : folders_) {
    if (is_within(folder, from)) folder = fs::path(to.native() + folder.native().substr(cut));
  }
}

void InotifyWatcher::drop_watches(const fs::path& folder) {
  std::lock_guard lock(table_mu_);
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->first != root_wd_ && is_within(it->second, folder)) {
      inotify_rm_watch(inotify_fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Reading ----------------------------------------------------------------------

void InotifyWatcher::read_loop() {
  for (;;) {
    int timeout_ms = -1;
    std::optional<Clock::time_point> wake_at = debouncer_.due();
    if (pending_ && (!wake_at || pending_->deadline < *wake_at)) wake_at = pending_->deadline;
    if (wake_at) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*wake_at - Clock::now()).count();
      timeout_ms = left < 0 ? 0 : static_cast<int>(left);
    }
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      debouncer_.add_error("reading file events: " + system_text(errno), Clock::now());
      close(std::nullopt);
      return;
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) return;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0 && !drain()) return;
    keep_time();
  }
}

void InotifyWatcher::keep_time() {
  const auto now = Clock::now();
  if (pending_ && pending_->deadline <= now) resolve_pending();
  if (const auto due = debouncer_.due(); due && *due <= now) flush();
}

bool InotifyWatcher::drain() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      debouncer_.add_error("reading file events: " + system_text(errno), Clock::now());
      close(std::nullopt);
      return false;
    }
    // The kernel hands over whole records only: each a header and `len`
    // bytes of NUL-padded name.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (at + size > got) break;
      const auto* record = reinterpret_cast<const inotify_event*>(buffer + at);
      if (!handle(*record)) return false;
      at += size;
    }
    // Changes that keep coming must not hold their batch back.
    keep_time();
  }
}

bool InotifyWatcher::handle(const inotify_event& event) {
  const uint32_t mask = event.mask;
  if ((mask & IN_Q_OVERFLOW) != 0) {
    resolve_pending();
    add(FileEvent::lost_track(root_));
    // Folders made or renamed among the lost events are watched again under
    // their present paths (a folder watched already keeps its watch).
    if (add_subtree(root_, /*announce=*/false) == AddOutcome::kLimit) {
      close(last_error_);
      return false;
    }
    return true;
  }
  if (event.wd == root_wd_ &&
      (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
    close(std::nullopt);
    return false;
  }
  fs::path folder;
  {
    std::lock_guard lock(table_mu_);
    auto it = folders_.find(event.wd);
    if (it == folders_.end()) return true;  // a watch already dropped
    if ((mask & IN_IGNORED) != 0) {
      folders_.erase(it);
      return true;
    }
    folder = it->second;
  }
  // A folder's own deletion or move is told by its parent's event.
  if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) return true;
  if ((mask & IN_UNMOUNT) != 0) {
    add(FileEvent::lost_track(folder));
    return true;
  }

  const fs::path path = event.len > 0 ? folder / event.name : folder;
  const bool is_folder = (mask & IN_ISDIR) != 0;
  const bool completes_pending =
      (mask & IN_MOVED_TO) != 0 && pending_ && pending_->cookie == event.cookie;
  if (pending_ && !completes_pending) resolve_pending();

  if ((mask & IN_MOVED_FROM) != 0) {
    pending_ = PendingMove{event.cookie, path, is_folder, Clock::now() + kPartnerGrace};
    return true;
  }
  if ((mask & IN_MOVED_TO) != 0) {
    if (completes_pending) {
      PendingMove from = std::move(*pending_);
      pending_.reset();
      add(FileEvent::renamed(from.path, path));
      if (is_folder) move_watches(from.path, path);
      return true;
    }
    add(FileEvent::renamed_to(path));
    if (is_folder && add_new_folder(path) == AddOutcome::kLimit) {
      close(last_error_);
      return false;
    }
    return true;
  }
  if ((mask & IN_CREATE) != 0) {
    add(FileEvent::created(path));
    if (is_folder && add_new_folder(path) == AddOutcome::kLimit) {
      close(last_error_);
      return false;
    }
    return true;
  }
  if ((mask & IN_DELETE) != 0) {
    add(FileEvent::removed(path));  // the folder's watch goes with its IN_IGNORED
    return true;
  }
  if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) {
    add(FileEvent::data_changed(path));
    return true;
  }
  if ((mask & IN_ATTRIB) != 0) add(FileEvent::metadata_changed(path));
  return true;
}

void InotifyWatcher::resolve_pending() {
  if (!pending_) return;
  PendingMove from = std::move(*pending_);
  pending_.reset();
  add(FileEvent::renamed_from(from.path));
  // Moved out of the tree: its watches would report from outside.
  if (from.is_folder) drop_watches(from.path);
}

void InotifyWatcher::add(FileEvent event) { debouncer_.add(std::move(event), Clock::now()); }

void InotifyWatcher::flush() {
  WatchBatch batch = debouncer_.take();
  {
    std::lock_guard lock(mu_);
    ready_.push_back(std::move(batch));
  }
  cv_.notify_all();
}

void InotifyWatcher::close(std::optional<std::string> watch_failure) {
  resolve_pending();
  {
    std::lock_guard lock(mu_);
    if (!debouncer_.empty()) ready_.push_back(debouncer_.take());
    closed_ = true;
    watch_failure_ = std::move(watch_failure);
  }
  cv_.notify_all();
}

FileWatcherFactory system_file_watchers() {
  return [](std::chrono::milliseconds debounce)
             -> std::expected<std::unique_ptr<FileWatcher>, std::string> {
    auto watcher = InotifyWatcher::open(debounce);
    if (!watcher) return std::unexpected(std::move(watcher.error()));
    return std::unique_ptr<FileWatcher>(std::move(*watcher));
  };
}

}  // namespace velmo::platform
