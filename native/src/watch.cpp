#include "watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "paths.hpp"
#include "shell/logger.hpp"

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "quillory_lib::watch";
constexpr auto kQuietPeriod = std::chrono::milliseconds(300);

[[noreturn]] void fatal(const std::string& message) {
  shell::log::error(kTarget, "{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}
}  // namespace

ContentHash content_hash(std::string_view bytes) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  ContentHash h{};
  crypto_hash_sha256(h.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return h;
}

// ---- channel and debounce ----

bool PathChannel::send(std::string path) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(path));
  }
  cv_.notify_one();
  return true;
}

void PathChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

PathChannel::Recv PathChannel::recv_until(std::optional<Clock::time_point> deadline, std::string& out) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !queue_.empty() || closed_; };
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, ready)) return Recv::Timeout;
  } else {
    cv_.wait(lock, ready);
  }
  if (queue_.empty()) return Recv::Closed;
  out = std::move(queue_.front());
  queue_.pop_front();
  return Recv::Path;
}

std::vector<std::string> take_due_paths(std::map<std::string, PathChannel::Clock::time_point>& pending,
                                        PathChannel::Clock::time_point now) {
  std::vector<std::string> due;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->second <= now) {
      due.push_back(it->first);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

void debounce_loop(PathChannel& rx, std::chrono::milliseconds quiet,
                   const std::function<void(const std::string&)>& settle) {
  std::map<std::string, PathChannel::Clock::time_point> pending;
  for (;;) {
    std::optional<PathChannel::Clock::time_point> deadline;
    for (const auto& [path, at] : pending) {
      if (!deadline || at < *deadline) deadline = at;
    }
    std::string path;
    switch (rx.recv_until(deadline, path)) {
      case PathChannel::Recv::Path:
        pending[path] = PathChannel::Clock::now() + quiet;
        break;
      case PathChannel::Recv::Timeout:
        for (const auto& p : take_due_paths(pending, PathChannel::Clock::now())) settle(p);
        break;
      case PathChannel::Recv::Closed:
        return;
    }
  }
}

// ---- the platform watcher ----

class FolderWatcher {
 public:
  using Callback = std::function<void(const std::vector<fs::path>&)>;

  static std::unique_ptr<FolderWatcher> create(Callback cb, std::string& error) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      error = os_error_text(errno);
      return nullptr;
    }
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      error = os_error_text(errno);
      ::close(fd);
      return nullptr;
    }
    std::unique_ptr<FolderWatcher> w(new FolderWatcher(fd, wake, std::move(cb)));
    try {
      w->thread_ = std::thread(&FolderWatcher::loop, w.get());
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
    return w;
  }

  ~FolderWatcher() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(wake_);
  }

  std::optional<std::string> watch(const fs::path& dir) {
    // Files are reported once complete (close after writing) or when an entry appears,
    // goes or is renamed; the folder itself going away is reported too.
    constexpr uint32_t mask = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    int wd = inotify_add_watch(fd_, dir.c_str(), mask);
    if (wd < 0) return os_error_text(errno);
    std::lock_guard lock(mu_);
    by_wd_[wd] = dir;
    by_dir_[dir.native()] = wd;
    return std::nullopt;
  }

  void unwatch(const fs::path& dir) {
    std::lock_guard lock(mu_);
    auto it = by_dir_.find(dir.native());
    if (it == by_dir_.end()) return;
    inotify_rm_watch(fd_, it->second);
    by_wd_.erase(it->second);
    by_dir_.erase(it);
  }

  std::vector<std::string> folders() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [dir, wd] : by_dir_) out.push_back(dir);
    return out;
  }

 private:
  FolderWatcher(int fd, int wake, Callback cb) : fd_(fd), wake_(wake), cb_(std::move(cb)) {}

  void loop() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        handle(*ev);
      }
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost: every watched folder may have changed.
      std::vector<fs::path> all;
      for (const auto& d : folders()) all.emplace_back(d);
      if (!all.empty()) cb_(all);
      return;
    }
    fs::path dir;
    {
      std::lock_guard lock(mu_);
      auto it = by_wd_.find(ev.wd);
      if (it == by_wd_.end()) return;
      dir = it->second;
      if (ev.mask & IN_IGNORED) {
        by_dir_.erase(dir.native());
        by_wd_.erase(it);
        return;
      }
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // Events of a moved folder would name paths that are no longer there.
      if (ev.mask & IN_MOVE_SELF) unwatch(dir);
      cb_({dir});
      return;
    }
    if (ev.len == 0) return;
    fs::path path = dir / ev.name;
    if (ev.mask & IN_CREATE) {
      // A regular file that was just created is reported when its writer closes it; an entry
      // that appears whole (a link, a folder) is reported now.
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) return;
      if (S_ISREG(st.st_mode) && st.st_nlink == 1) return;
    }
    cb_({path});
  }

  int fd_;
  int wake_;
  Callback cb_;
  std::thread thread_;
  std::mutex mu_;
  std::unordered_map<int, fs::path> by_wd_;
  std::unordered_map<std::string, int> by_dir_;
};

// ---- the state ----

WatchState::WatchState(std::function<void(const FileChanged&)> emit) : shared(std::make_shared<WatchShared>()) {
  shared->debounce = std::make_shared<PathChannel>();
  shared->emit = std::move(emit);
}

WatchState::~WatchState() {
  {
    std::lock_guard lock(watcher_mu);
    watcher.reset();  // joins the watcher's thread, so no callback runs after this
  }
  shared->debounce->close();
  if (debouncer.joinable()) debouncer.join();
}

unsigned WatchState::file_count(const fs::path& path) {
  std::lock_guard lock(shared->files_mu);
  auto it = shared->files.find(normalize_path(path).native());
  return it == shared->files.end() ? 0 : it->second;
}

unsigned WatchState::folder_count(const fs::path& folder) {
  std::error_code ec;
  fs::path canon = fs::canonical(folder, ec);
  std::lock_guard lock(shared->folders_mu);
  auto it = shared->folders.find(ec ? folder.native() : canon.native());
  return it == shared->folders.end() ? 0 : it->second;
}

bool WatchState::has_own_write(const fs::path& path) {
  std::lock_guard lock(shared->own_mu);
  return shared->own_writes.count(normalize_path(path).native()) > 0;
}

std::vector<std::string> WatchState::platform_watches() {
  std::lock_guard lock(watcher_mu);
  return watcher ? watcher->folders() : std::vector<std::string>{};
}

void emit_file_changed(shell::App& app, const FileChanged& change) {
  shell::log::info(kTarget, "external change: {} (exists: {})", change.path, change.exists ? "true" : "false");
  shell::Json payload;
  to_json(payload, change);
  (void)app.emit("ql:file-changed", payload);
}

namespace {
// The change-wait registry holds nothing on this build: settling a path has no further effect.
void notify_change_waiters(shell::App&, const std::string&) {}
}  // namespace

std::shared_ptr<WatchState> spawn_watch_debouncer(shell::App& app) {
  auto state = std::make_shared<WatchState>([&app](const FileChanged& c) { emit_file_changed(app, c); });
  auto rx = state->shared->debounce;
  try {
    state->debouncer = std::thread([rx, &app] {
      debounce_loop(*rx, kQuietPeriod, [&app](const std::string& path) { notify_change_waiters(app, path); });
    });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return state;
}

// ---- commands ----

Status watch_file(WatchState& state, const std::string& path) {
  if (has_nul(path)) return CmdError("INVALID_PATH").with_param("path", lossy_utf8(path));
  {
    std::lock_guard lock(state.watcher_mu);
    if (!state.watcher) {
      std::string error;
      std::weak_ptr<WatchShared> weak = state.shared;
      state.watcher = FolderWatcher::create(
          [weak](const std::vector<fs::path>& paths) {
            if (auto shared = weak.lock()) on_watch_event(shared, paths);
          },
          error);
      if (!state.watcher) return CmdError("WATCHER_INIT_FAILED").with_param("detail", error);
    }
  }
  fs::path key = normalize_path(path);
  auto folder = parent_folder(key);
  if (!folder || !entry_name(key)) return CmdError("INVALID_PATH").with_param("path", key);

  auto& sh = *state.shared;
  {
    std::lock_guard lock(sh.files_mu);
    if (sh.files[key.native()]++ > 0) return ok_status();
  }
  std::lock_guard folders_lock(sh.folders_mu);
  if (sh.folders[folder->native()]++ > 0) return ok_status();
  std::optional<std::string> failure;
  {
    std::lock_guard lock(state.watcher_mu);
    failure = state.watcher->watch(*folder);
  }
  if (!failure) return ok_status();
  sh.folders.erase(folder->native());
  {
    std::lock_guard lock(sh.files_mu);
    auto it = sh.files.find(key.native());
    if (it != sh.files.end() && --it->second == 0) sh.files.erase(it);
  }
  return CmdError("WATCH_FAILED").with_param("path", *folder).with_param("detail", *failure);
}

void unwatch_file(WatchState& state, const std::string& path) {
  if (has_nul(path)) return;
  fs::path key = normalize_path(path);
  auto& sh = *state.shared;
  {
    std::lock_guard lock(sh.files_mu);
    auto it = sh.files.find(key.native());
    if (it == sh.files.end()) return;
    if (--it->second > 0) return;
    sh.files.erase(it);
  }
  {
    std::lock_guard lock(sh.own_mu);
    sh.own_writes.erase(key.native());
  }
  auto folder = parent_folder(key);
  if (!folder) return;
  std::lock_guard folders_lock(sh.folders_mu);
  auto it = sh.folders.find(folder->native());
  if (it == sh.folders.end()) return;
  if (--it->second > 0) return;
  sh.folders.erase(it);
  std::lock_guard lock(state.watcher_mu);
  if (state.watcher) state.watcher->unwatch(*folder);
}

void note_own_write(WatchState& state, const fs::path& path, std::string_view content) {
  ContentHash h = content_hash(content);
  std::string key = normalize_path(path).native();
  std::lock_guard lock(state.shared->own_mu);
  state.shared->own_writes[key] = h;
}

namespace {
bool is_watched(WatchShared& sh, const std::string& key) {
  std::lock_guard lock(sh.files_mu);
  return sh.files.count(key) > 0;
}

// An event path is a watched file, or a watched folder that went away (then every
// watched file in it is affected).
std::vector<std::string> affected_files(WatchShared& sh, const fs::path& event_path) {
  std::string key = normalize_path(event_path).native();
  bool folder_event;
  {
    std::lock_guard lock(sh.folders_mu);
    folder_event = sh.folders.count(event_path.native()) > 0;
  }
  std::vector<std::string> out;
  std::lock_guard lock(sh.files_mu);
  if (sh.files.count(key)) out.push_back(key);
  if (folder_event) {
    for (const auto& [file, n] : sh.files) {
      if (fs::path(file).parent_path() == event_path) out.push_back(file);
    }
  }
  return out;
}

void handle_watched(WatchShared& sh, const std::string& key) {
  struct stat st;
  if (::stat(key.c_str(), &st) != 0) {
    sh.emit(FileChanged{ui_path(key), false});
    return;
  }
  std::string bytes;
  if (read_bytes(key, bytes)) {
    sh.emit(FileChanged{ui_path(key), true});
    return;
  }
  ContentHash h = content_hash(bytes);
  bool echo;
  {
    std::lock_guard lock(sh.own_mu);
    auto it = sh.own_writes.find(key);
    echo = it != sh.own_writes.end() && it->second == h;
  }
  if (!echo) sh.emit(FileChanged{ui_path(key), true});
}
}  // namespace

void on_watch_event(const std::shared_ptr<WatchShared>& shared, const std::vector<fs::path>& paths) {
  auto& sh = *shared;
  std::vector<std::string> keys;
  for (const auto& p : paths) {
    for (auto& k : affected_files(sh, p)) keys.push_back(std::move(k));
  }
  for (const auto& k : keys) handle_watched(sh, k);
  for (const auto& k : keys) {
    if (is_watched(sh, k)) (void)sh.debounce->send(k);
  }
}

void unwatch_by_state(shell::App& app, const std::string& path) {
  auto state = app.states().get<WatchState>();
  if (!state) fatal("state() called before manage() for quillory_lib::watch::WatchState");
  unwatch_file(*state, path);
}
