/*
 * Turns kernel inotify events into full paths and hands them to a sink, on a thread that starts
 * with the object and ends with it. Callers add folders through watch_dir, while the thread polls,
 * reads batches of events and resolves each watch descriptor to its folder. Two maps, descriptor
 * to path and path to descriptor, are shared by both sides and change together under one mutex. A
 * folder move arrives as two events joined by a cookie: a matched pair renames the stored paths,
 * and a half left alone drops its watches.
 */
#include "home_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "error.hpp"
#include "shell/logger.hpp"

namespace {

constexpr const char* kTarget = "quillory_lib::home_model";

// Changes of content and of the listing; opening and reading are not asked for.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                           IN_EXCL_UNLINK;

// The character after the prefix must be a slash, so "/h/ab" is not under "/h/a", while "/h/a/b"
// and "/h/a" itself are.
bool under(const std::string& path, const std::string& prefix) {
  return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                            path[prefix.size()] == '/');
}

}  // namespace

std::unique_ptr<HomeWatcher> HomeWatcher::create(Sink sink, std::string label, std::string* error) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    if (error) *error = os_error_text(errno);
    return nullptr;
  }
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    if (error) *error = os_error_text(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<HomeWatcher>(new HomeWatcher(fd, wake, std::move(sink), std::move(label)));
}

HomeWatcher::HomeWatcher(int fd, int wake_fd, Sink sink, std::string label)
    : fd_(fd), wake_fd_(wake_fd), sink_(std::move(sink)), label_(std::move(label)) {
  // Started in the body, once both descriptors and the sink are set, because loop() uses them at
  // once.
  thread_ = std::thread([this] { loop(); });
}

HomeWatcher::~HomeWatcher() {
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The join comes before the closes so the thread never polls or reads a closed descriptor. It
  // also means the watcher must not be destroyed from inside its own sink.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_fd_);
}

std::size_t HomeWatcher::watched() const {
  std::lock_guard lock(mu_);
  return paths_.size();
}

shell::Failure HomeWatcher::watch_dir(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::string("invalid path");
  int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
  if (wd < 0) {
    // Saved first, since taking the lock may change errno.
    int err = errno;
    std::lock_guard lock(mu_);
    if (err == ENOSPC && !limit_logged_) {
      limit_logged_ = true;
      shell::log::warn(kTarget,
                       "home model: inotify watch limit reached while watching {} ({} folders watched); "
                       "further folders get no live updates (raise fs.inotify.max_user_watches)",
                       label_, paths_.size());
    }
    return os_error_text(err);
  }
  std::lock_guard lock(mu_);
  auto it = paths_.find(wd);
  if (it != paths_.end()) {
    // inotify gives the same descriptor for a folder already watched, so a different stored path
    // means the folder was renamed and the old name must leave wds_.
    if (it->second == path) return std::nullopt;
    wds_.erase(it->second);
  }
  paths_[wd] = path;
  wds_[path] = wd;
  return std::nullopt;
}

void HomeWatcher::rename_prefix(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  // Matches are collected first because inserting into wds_ while walking it could rehash the map
  // and invalidate the iterator.
  std::vector<std::pair<std::string, int>> moved;
  for (auto& [p, wd] : wds_)
    if (under(p, from)) moved.emplace_back(p, wd);
  for (auto& [p, wd] : moved) {
    wds_.erase(p);
    // From "/h/a" to "/h/b", the entry "/h/a/x" becomes "/h/b" + "/x".
    std::string np = to + p.substr(from.size());
    paths_[wd] = np;
    wds_[np] = wd;
  }
}

void HomeWatcher::forget_prefix(const std::string& prefix) {
  std::lock_guard lock(mu_);
  for (auto it = wds_.begin(); it != wds_.end();) {
    if (under(it->first, prefix)) {
      ::inotify_rm_watch(fd_, it->second);
      paths_.erase(it->second);
      it = wds_.erase(it);
    } else {
      ++it;
    }
  }
}

void HomeWatcher::handle(const char* buf, std::size_t len, std::map<uint32_t, std::string>& moves) {
  for (std::size_t off = 0; off + sizeof(inotify_event) <= len;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
    off += sizeof(inotify_event) + ev->len;
    // Tested before the lookup, as an overflow event belongs to no watch and would be dropped
    // there.
    if (ev->mask & IN_Q_OVERFLOW) {
      sink_(std::string(), true);
      continue;
    }
    std::string dir;
    {
      // The lock ends with this block: rename_prefix takes the same non-recursive mutex, and the
      // sink runs without it, so it may call watch_dir.
      std::lock_guard lock(mu_);
      auto it = paths_.find(ev->wd);
      if (it == paths_.end()) continue;
      dir = it->second;
      // The kernel has already removed this watch, so only the map entries are left to erase.
      if (ev->mask & IN_IGNORED) {
        wds_.erase(it->second);
        paths_.erase(it);
        continue;
      }
    }
    std::string path = dir;
    // With no name, the event concerns the watched folder itself and its own path is reported.
    if (ev->len) {
      path += '/';
      path += ev->name;  // NUL-padded
    }
    if ((ev->mask & IN_ISDIR) && (ev->mask & IN_MOVED_FROM)) {
      moves[ev->cookie] = path;
    } else if ((ev->mask & IN_ISDIR) && (ev->mask & IN_MOVED_TO)) {
      auto m = moves.find(ev->cookie);
      if (m != moves.end()) {
        // A folder renamed inside the home keeps its watches under the new name.
        rename_prefix(m->second, path);
        moves.erase(m);
      }
    }
    sink_(std::move(path), false);
  }
}

void HomeWatcher::loop() {
  alignas(inotify_event) char buf[64 * 1024];
  std::map<uint32_t, std::string> moves;  // folders moved away, waiting for their arrival
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // A move's two halves may come in separate reads: wait briefly for the second.
    int rc = ::poll(fds, 2, moves.empty() ? -1 : 20);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the events are read, so shutdown does not wait for queued ones.
    if (fds[1].revents) return;
    if (rc == 0) {
      // Moved out of the home: stop watching what went with it.
      for (auto& [cookie, path] : moves) forget_prefix(path);
      moves.clear();
      continue;
    }
    // Reads until the non-blocking descriptor is empty, so a later timeout means no second half
    // was waiting.
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      handle(buf, static_cast<std::size_t>(n), moves);
    }
  }
}
