#include "watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "atomic_file.hpp"
#include "paths.hpp"
#include "shell/logger.hpp"

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "quillory_lib::watch";

[[noreturn]] void fatal(const std::string& message) {
  shell::log::error(kTarget, "{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}
}  // namespace

// ---- the platform watcher ----

class FolderWatcher {
 public:
  using Callback = std::function<void(const std::vector<fs::path>&)>;
  using Clock = std::chrono::steady_clock;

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

  // `until_it_exists`: a folder that cannot be watched now is watched once it appears.
  std::optional<std::string> watch(const fs::path& dir, bool until_it_exists = false) {
    std::lock_guard lock(mu_);
    if (add_locked(dir) < 0) {
      int e = errno;
      if (!until_it_exists) return os_error_text(e);
      wanted_.insert(dir.native());
      lost_.insert(dir.native());
      std::vector<fs::path> back;
      rearm_locked(back);
      return std::nullopt;
    }
    wanted_.insert(dir.native());
    return std::nullopt;
  }

  void unwatch(const fs::path& dir) {
    std::lock_guard lock(mu_);
    wanted_.erase(dir.native());
    lost_.erase(dir.native());
    prune_locked();
  }

  std::vector<std::string> folders() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [dir, wd] : by_dir_) out.push_back(dir);
    return out;
  }

 private:
  // Files are reported once complete (close after writing), when an entry appears, goes or is
  // renamed, and after a writer that keeps the file open has been quiet for a while; the folder
  // itself going away is reported too. Folders watched only to see a lost one come back share
  // the mask: a folder can be both.
  static constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  static constexpr auto kQuiet = std::chrono::milliseconds(300);
  // A writer that never pauses is still seen this often.
  static constexpr auto kLongest = std::chrono::milliseconds(1000);

  struct Writing {
    Clock::time_point first, last;
    Clock::time_point due() const { return std::min(last + kQuiet, first + kLongest); }
  };

  FolderWatcher(int fd, int wake, Callback cb) : fd_(fd), wake_(wake), cb_(std::move(cb)) {}

  int add_locked(const fs::path& dir) {
    int wd = inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) return wd;
    by_wd_[wd] = dir;
    by_dir_[dir.native()] = wd;
    return wd;
  }

  static bool is_below(const std::string& folder, const std::string& inside) {
    if (folder == "/") return inside.size() > 1 && inside[0] == '/';
    return inside.size() > folder.size() && inside.compare(0, folder.size(), folder) == 0 &&
           inside[folder.size()] == '/';
  }

  bool leads_to_lost(const std::string& dir) const {
    for (const auto& l : lost_)
      if (l == dir || is_below(dir, l)) return true;
    return false;
  }

  // Watches every lost folder that exists again (adding it to `back`), and for the others the
  // deepest folder above them that exists, so that the next part of the way is heard coming.
  void rearm_locked(std::vector<fs::path>& back) {
    for (bool added = true; added;) {
      added = false;
      for (auto it = lost_.begin(); it != lost_.end();) {
        fs::path dir(*it);
        if (add_locked(dir) >= 0) {
          back.push_back(dir);
          it = lost_.erase(it);
          added = true;
          continue;
        }
        for (fs::path up = dir.parent_path(); !up.empty(); up = up.parent_path()) {
          if (by_dir_.count(up.native())) break;
          if (add_locked(up) >= 0) {
            added = true;  // what was made below it meanwhile is looked for again
            break;
          }
          if (up == up.parent_path()) break;
        }
        ++it;
      }
    }
    prune_locked();
  }

  // Drops the watches that serve neither a watched folder nor the way to a lost one.
  void prune_locked() {
    for (auto it = by_dir_.begin(); it != by_dir_.end();) {
      if (wanted_.count(it->first) && !lost_.count(it->first)) {
        ++it;
        continue;
      }
      bool above_lost = false;
      for (const auto& l : lost_) above_lost = above_lost || is_below(it->first, l);
      if (above_lost) {
        ++it;
        continue;
      }
      inotify_rm_watch(fd_, it->second);
      by_wd_.erase(it->second);
      it = by_dir_.erase(it);
    }
  }

  void loop() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      int timeout = -1;
      if (!writing_.empty()) {
        auto next = Clock::time_point::max();
        for (const auto& [path, w] : writing_) next = std::min(next, w.due());
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = static_cast<int>(std::max<long long>(0, wait));
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        for (char* p = buf; n > 0 && p < buf + n;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          p += sizeof(inotify_event) + ev->len;
          handle(*ev);
        }
      }
      report_quiet_writes();
    }
  }

  void report_quiet_writes() {
    const auto now = Clock::now();
    std::vector<fs::path> due;
    for (auto it = writing_.begin(); it != writing_.end();) {
      if (it->second.due() <= now) {
        due.emplace_back(it->first);
        it = writing_.erase(it);
      } else {
        ++it;
      }
    }
    if (!due.empty()) cb_(due);
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost: every watched folder may have changed.
      std::vector<fs::path> all;
      {
        std::lock_guard lock(mu_);
        for (const auto& d : wanted_) all.emplace_back(d);
      }
      if (!all.empty()) cb_(all);
      return;
    }
    fs::path dir;
    bool wanted = false;
    std::vector<fs::path> back;
    {
      std::lock_guard lock(mu_);
      auto it = by_wd_.find(ev.wd);
      if (it == by_wd_.end()) return;
      dir = it->second;
      wanted = wanted_.count(dir.native()) > 0;
      if (ev.mask & (IN_IGNORED | IN_MOVE_SELF)) {
        // The folder is gone (removed, moved, unmounted): watched again once it is back.
        if (ev.mask & IN_MOVE_SELF) inotify_rm_watch(fd_, ev.wd);
        by_dir_.erase(dir.native());
        by_wd_.erase(it);
        if (wanted) lost_.insert(dir.native());
        rearm_locked(back);
      } else if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && (ev.mask & IN_ISDIR) && ev.len > 0 &&
                 leads_to_lost((dir / ev.name).native())) {
        rearm_locked(back);
      }
    }
    // A folder that came back may already hold the file: it is read again.
    if (!back.empty()) cb_(back);
    if (ev.mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) {
      // Events of a moved folder would name paths that are no longer there.
      if (wanted && !(ev.mask & IN_IGNORED)) cb_({dir});
      return;
    }
    if (ev.len == 0) return;
    fs::path path = dir / ev.name;
    if ((ev.mask & IN_MODIFY) && !(ev.mask & IN_CLOSE_WRITE)) {
      // A writer still holding the file: reported once it has been quiet.
      auto now = Clock::now();
      auto [it, fresh] = writing_.try_emplace(path.native(), Writing{now, now});
      if (!fresh) it->second.last = now;
      return;
    }
    writing_.erase(path.native());
    if (ev.mask & IN_CREATE) {
      // A regular file that was just created is reported when its writer closes it or goes quiet;
      // an entry that appears whole (a link, a folder) is reported now.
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
  std::set<std::string> wanted_;  // the folders asked for, watched now or lost
  std::set<std::string> lost_;    // asked-for folders that are gone, watched again once back
  std::unordered_map<std::string, Writing> writing_;  // the watcher's thread alone
};

// ---- the state ----

WatchState::WatchState(std::function<void(const FileChanged&)> emit) : shared(std::make_shared<WatchShared>()) {
  shared->emit = std::move(emit);
}

WatchState::~WatchState() {
  {
    std::lock_guard lock(watcher_mu);
    shared->watcher.store(nullptr);
    watcher.reset();  // joins the watcher's thread, so no callback runs after this
  }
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

bool WatchState::has_own_write(const fs::path& path) { return own_writes::has_echo(normalize_path(path).native()); }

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

std::shared_ptr<WatchState> spawn_watch_debouncer(shell::App& app) {
  return std::make_shared<WatchState>([&app](const FileChanged& c) { emit_file_changed(app, c); });
}

// ---- commands ----

namespace {
// The file a link resolves to, when the path is one: its changes are the document's.
std::optional<std::string> link_target(const fs::path& key) {
  fs::path resolved = resolve_symlinks(key);
  if (resolved == key) return std::nullopt;
  fs::path target = normalize_path(resolved.lexically_normal());
  if (target == key) return std::nullopt;
  return target.native();
}

// One more watched file in `folder` (callers hold the folders lock). The folder of a link's
// target may be missing: it is watched once it appears.
std::optional<std::string> add_folder_ref(WatchShared& sh, const fs::path& folder, bool until_it_exists) {
  if (sh.folders[folder.native()]++ > 0) return std::nullopt;
  FolderWatcher* watcher = sh.watcher.load();
  auto failure = watcher ? watcher->watch(folder, until_it_exists) : std::nullopt;
  if (failure) sh.folders.erase(folder.native());
  return failure;
}

void drop_folder_ref(WatchShared& sh, const fs::path& folder) {
  auto it = sh.folders.find(folder.native());
  if (it == sh.folders.end() || --it->second > 0) return;
  sh.folders.erase(it);
  if (FolderWatcher* watcher = sh.watcher.load()) watcher->unwatch(folder);
}
}  // namespace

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
      state.shared->watcher.store(state.watcher.get());
    }
  }
  fs::path key = normalize_path(path);
  auto folder = parent_folder(key);
  if (!folder || !entry_name(key)) return CmdError("INVALID_PATH").with_param("path", key);

  auto& sh = *state.shared;
  auto target = link_target(key);
  {
    std::lock_guard lock(sh.files_mu);
    if (sh.files[key.native()]++ > 0) return ok_status();
    if (target) sh.targets[key.native()] = *target;
  }
  std::lock_guard folders_lock(sh.folders_mu);
  std::optional<std::string> failure;
  {
    std::lock_guard lock(state.watcher_mu);
    failure = add_folder_ref(sh, *folder, false);
  }
  if (!failure) {
    if (target) (void)add_folder_ref(sh, fs::path(*target).parent_path(), true);
    return ok_status();
  }
  {
    std::lock_guard lock(sh.files_mu);
    auto it = sh.files.find(key.native());
    if (it != sh.files.end() && --it->second == 0) {
      sh.files.erase(it);
      sh.targets.erase(key.native());
    }
  }
  return CmdError("WATCH_FAILED").with_param("path", *folder).with_param("detail", *failure);
}

void unwatch_file(WatchState& state, const std::string& path) {
  if (has_nul(path)) return;
  fs::path key = normalize_path(path);
  auto& sh = *state.shared;
  std::optional<std::string> target;
  {
    std::lock_guard lock(sh.files_mu);
    auto it = sh.files.find(key.native());
    if (it == sh.files.end()) return;
    if (--it->second > 0) return;
    sh.files.erase(it);
    if (auto t = sh.targets.find(key.native()); t != sh.targets.end()) {
      target = t->second;
      sh.targets.erase(t);
    }
  }
  own_writes::forget_echo(key.native());
  auto folder = parent_folder(key);
  if (!folder) return;
  std::lock_guard folders_lock(sh.folders_mu);
  std::lock_guard lock(state.watcher_mu);
  drop_folder_ref(sh, *folder);
  if (target) drop_folder_ref(sh, fs::path(*target).parent_path());
}

void note_own_write(WatchState&, const fs::path& path, std::string_view content) {
  own_writes::begin(normalize_path(path).native(), content_hash(content));
}

void own_write_done(WatchState&, const fs::path& path, bool written) {
  own_writes::end(normalize_path(path).native(), written);
}

std::optional<std::string> watched_same_file(WatchState& state, const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  struct stat asked {};
  if (::stat(path.c_str(), &asked) != 0) return std::nullopt;
  std::vector<std::string> keys;
  {
    std::lock_guard lock(state.shared->files_mu);
    for (const auto& [key, n] : state.shared->files) keys.push_back(key);
  }
  for (const auto& key : keys) {
    struct stat st {};
    if (::stat(key.c_str(), &st) == 0 && st.st_dev == asked.st_dev && st.st_ino == asked.st_ino) return key;
  }
  return std::nullopt;
}

namespace {
// An event path is a watched file or the file a watched link resolves to, or a watched folder
// that went or came back (then every watched file in it is affected).
std::vector<std::string> affected_files(WatchShared& sh, const fs::path& event_path) {
  std::string key = normalize_path(event_path).native();
  bool folder_event;
  {
    std::lock_guard lock(sh.folders_mu);
    folder_event = sh.folders.count(event_path.native()) > 0;
  }
  std::vector<std::string> out;
  std::lock_guard lock(sh.files_mu);
  for (const auto& [file, n] : sh.files) {
    auto t = sh.targets.find(file);
    const std::string* target = t == sh.targets.end() ? nullptr : &t->second;
    bool hit = file == key || (target && *target == key);
    if (!hit && folder_event) {
      hit = fs::path(file).parent_path() == event_path ||
            (target && fs::path(*target).parent_path() == event_path);
    }
    if (hit) out.push_back(file);
  }
  return out;
}

// The watched name itself changed (a link made, removed or pointed elsewhere): the file it
// resolves to now is the one watched beside it.
void retarget(WatchShared& sh, const std::string& key) {
  auto now = link_target(key);
  std::optional<std::string> before;
  {
    std::lock_guard lock(sh.files_mu);
    if (!sh.files.count(key)) return;
    auto it = sh.targets.find(key);
    if (it != sh.targets.end()) before = it->second;
    if (before == now) return;
    if (now) sh.targets[key] = *now;
    else sh.targets.erase(key);
  }
  std::lock_guard lock(sh.folders_mu);
  if (now) (void)add_folder_ref(sh, fs::path(*now).parent_path(), true);
  if (before) drop_folder_ref(sh, fs::path(*before).parent_path());
}

void handle_watched(WatchShared& sh, const std::string& key) {
  struct stat st;
  if (::stat(key.c_str(), &st) != 0) {
    own_writes::seen_other(key);
    sh.emit(FileChanged{ui_path(key), false});
    return;
  }
  std::string bytes;
  if (read_bytes(key, bytes)) {
    own_writes::seen_other(key);
    sh.emit(FileChanged{ui_path(key), true});
    return;
  }
  if (!own_writes::is_echo(key, content_hash(bytes))) sh.emit(FileChanged{ui_path(key), true});
}
}  // namespace

void on_watch_event(const std::shared_ptr<WatchShared>& shared, const std::vector<fs::path>& paths) {
  auto& sh = *shared;
  std::vector<std::string> keys;
  for (const auto& p : paths) {
    for (auto& k : affected_files(sh, p)) {
      if (k == normalize_path(p).native()) retarget(sh, k);
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(std::move(k));
    }
  }
  for (const auto& k : keys) handle_watched(sh, k);
}

void unwatch_by_state(shell::App& app, const std::string& path) {
  auto state = app.states().get<WatchState>();
  if (!state) fatal("state() called before manage() for quillory_lib::watch::WatchState");
  unwatch_file(*state, path);
}
