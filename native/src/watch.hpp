#pragma once
// Watching open documents for changes by other programs, with the program's own saves
// recognised by their content hash and dropped.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "own_writes.hpp"
#include "records.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// The platform watcher: inotify on folders, not recursive.
class FolderWatcher;

// The part of the watch state that the watcher's callback holds too.
struct WatchShared {
  std::function<void(const FileChanged&)> emit;
  std::mutex files_mu;
  std::unordered_map<std::string, unsigned> files;  // normalized path -> watchers
  // A watched file that is a link: the file it resolves to, whose folder is watched too.
  std::unordered_map<std::string, std::string> targets;
  std::mutex folders_mu;
  std::unordered_map<std::string, unsigned> folders;  // folder -> watched files in it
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
};

// Creates the watch state, emitting through the application. Nothing on this build waits for a
// watched file to settle, so no debounce thread is started for it.
std::shared_ptr<WatchState> spawn_watch_debouncer(shell::App& app);

// Emits ql:file-changed and writes its log line; a failed emit is dropped.
void emit_file_changed(shell::App& app, const FileChanged& change);

Status watch_file(WatchState& state, const std::string& path);
void unwatch_file(WatchState& state, const std::string& path);
// Records the hash of content about to be written to `path` as the program's own write (in the
// process's own-writes record, which the state's echo rule reads).
void note_own_write(WatchState& state, const std::filesystem::path& path, std::string_view content);
// The write recorded by note_own_write has ended: on disk, when its bytes are also what a save
// compares the file with, or (not `written`) not made, when it is dropped.
void own_write_done(WatchState& state, const std::filesystem::path& path, bool written);
// The platform watcher's callback: one event's paths, in the order reported.
void on_watch_event(const std::shared_ptr<WatchShared>& shared, const std::vector<std::filesystem::path>& paths);
// The watched file that `path` names under another spelling (a link to it, a hard link): the
// same file on disk is the same document. None when it names no watched file.
std::optional<std::string> watched_same_file(WatchState& state, const std::string& path);
// Releases one watch of the path through the registered state; ends the process without one.
void unwatch_by_state(shell::App& app, const std::string& path);
