#pragma once
// A home's file-system watcher over inotify: one watch per folder the home model walks,
// paths of changes handed to a sink on the watcher's own thread.
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "shell/app.hpp"

class HomeWatcher {
 public:
  // `path`: the changed entry's full path; `overflow`: events were lost, re-read everything.
  using Sink = std::function<void(std::string path, bool overflow)>;

  // Creates the watcher and starts its thread; the failure's text when inotify is unavailable.
  static std::unique_ptr<HomeWatcher> create(Sink sink, std::string label, std::string* error);
  ~HomeWatcher();
  HomeWatcher(const HomeWatcher&) = delete;
  HomeWatcher& operator=(const HomeWatcher&) = delete;

  // Watches one folder (not its subfolders). Watching the same folder again is harmless and
  // updates its path after a rename. Returns the error text on failure.
  shell::Failure watch_dir(const std::string& path);

  // How many folders are watched (for the logs and tests).
  std::size_t watched() const;

 private:
  HomeWatcher(int fd, int wake_fd, Sink sink, std::string label);
  void loop();
  void handle(const char* buf, std::size_t len, std::map<uint32_t, std::string>& moves);
  void rename_prefix(const std::string& from, const std::string& to);
  void forget_prefix(const std::string& prefix);

  int fd_;
  int wake_fd_;
  Sink sink_;
  std::string label_;
  mutable std::mutex mu_;
  std::unordered_map<int, std::string> paths_;  // watch descriptor -> folder path
  std::unordered_map<std::string, int> wds_;    // folder path -> watch descriptor
  bool limit_logged_ = false;
  std::thread thread_;
};
