#pragma once
// Watching open documents for changes by other programs, with the program's own saves
// recognised by their content hash and dropped.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "records.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// SHA-256 of the bytes: tells the program's own writes from anyone else's.
using ContentHash = std::array<unsigned char, 32>;
ContentHash content_hash(std::string_view bytes);

// An unbounded channel of paths; closing it ends the receiver's loop.
class PathChannel {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Recv { Path, Timeout, Closed };
  // False once closed.
  bool send(std::string path);
  void close();
  // Waits for a path until the deadline (none: forever).
  Recv recv_until(std::optional<Clock::time_point> deadline, std::string& out);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

// Paths whose deadline is not later than `now`, removed from the pending map, in path order.
std::vector<std::string> take_due_paths(std::map<std::string, PathChannel::Clock::time_point>& pending,
                                        PathChannel::Clock::time_point now);
// Hands each path to `settle` once it has been quiet for `quiet`; returns when the channel closes.
void debounce_loop(PathChannel& rx, std::chrono::milliseconds quiet,
                   const std::function<void(const std::string&)>& settle);

// The platform watcher: inotify on folders, not recursive.
class FolderWatcher;

// The part of the watch state that the watcher's callback holds too.
struct WatchShared {
  std::shared_ptr<PathChannel> debounce;
  std::function<void(const FileChanged&)> emit;
  std::mutex files_mu;
  std::unordered_map<std::string, unsigned> files;  // normalized path -> watchers
  // A watched file that is a link: the file it resolves to, whose folder is watched too.
  std::unordered_map<std::string, std::string> targets;
  std::mutex folders_mu;
  std::unordered_map<std::string, unsigned> folders;  // folder -> watched files in it
  // The program's last write of each path, while the file is still the one it left: the first
  // look that finds anything else ends it, so the same bytes written back later by another
  // program are a change like any other.
  struct OwnWrite {
    ContentHash hash{};
    bool writing = true;  // recorded, not yet on disk: what is seen meanwhile is the file before it
    bool seen_other = false;  // something else was seen while writing, before or after the write
  };
  std::mutex own_mu;
  std::unordered_map<std::string, OwnWrite> own_writes;  // normalized path -> last own write
  std::atomic<FolderWatcher*> watcher{nullptr};  // set once created; lives as long as the state
};

class WatchState {
 public:
  explicit WatchState(std::function<void(const FileChanged&)> emit);
  ~WatchState();
  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;

  // Observations, for tests and the benchmark.
  unsigned file_count(const std::filesystem::path& path);
  unsigned folder_count(const std::filesystem::path& folder);
  bool has_own_write(const std::filesystem::path& path);
  std::vector<std::string> platform_watches();

  std::shared_ptr<WatchShared> shared;
  std::mutex watcher_mu;
  std::unique_ptr<FolderWatcher> watcher;  // created at the first watch_file, kept afterwards
  std::thread debouncer;
};

// Creates the watch state with its debounce thread (300 ms), emitting through the application.
std::shared_ptr<WatchState> spawn_watch_debouncer(shell::App& app);

// Emits ql:file-changed and writes its log line; a failed emit is dropped.
void emit_file_changed(shell::App& app, const FileChanged& change);

Status watch_file(WatchState& state, const std::string& path);
void unwatch_file(WatchState& state, const std::string& path);
// Records the hash of content about to be written to `path` as the program's own write.
void note_own_write(WatchState& state, const std::filesystem::path& path, std::string_view content);
// The write recorded by note_own_write has ended: on disk, or (not `written`) not made, when
// the record is dropped.
void own_write_done(WatchState& state, const std::filesystem::path& path, bool written);
// The platform watcher's callback: one event's paths, in the order reported.
void on_watch_event(const std::shared_ptr<WatchShared>& shared, const std::vector<std::filesystem::path>& paths);
// The watched file that `path` names under another spelling (a link to it, a hard link): the
// same file on disk is the same document. None when it names no watched file.
std::optional<std::string> watched_same_file(WatchState& state, const std::string& path);
// Releases one watch of the path through the registered state; ends the process without one.
void unwatch_by_state(shell::App& app, const std::string& path);
