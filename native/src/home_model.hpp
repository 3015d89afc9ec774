#pragma once
// Homes: the open folders the frontend works in. Each keeps a model of its folders (walked with
// the ignore rules and the opens-as filter), follows the disk through its watcher, and answers
// the home commands.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

class HomeWatcher;

// One child of a folder.
struct HomeEntry {
  std::string name;  // file name; one that is not UTF-8 with its bytes escaped (escaped_utf8)
  bool is_dir = false;  // a directory that is not a symbolic link
  // The name is not UTF-8: listed so the tree can say so, never walked, opened or named as a path.
  bool not_utf8 = false;
  bool operator==(const HomeEntry&) const = default;
};
using HomeListing = std::vector<HomeEntry>;
// Relative folder path ("" for the root, "/" between parts) -> its listing.
using FolderMap = std::map<std::string, HomeListing>;

// The payload of `ql:home-changed`.
struct HomeChanged {
  std::string root;
  std::uint64_t version = 0;
  std::vector<std::string> dirs;
  bool all = false;
  shell::Json to_json() const;
};
using HomeChangeCallback = std::function<void(const HomeChanged&)>;

// Paths from the watcher's thread to the watch loop, first in first out.
class HomeChannel {
 public:
  struct Item {
    std::string path;
    bool overflow = false;  // the watcher lost events: re-scan
  };
  void send(Item item);
  void close();
  // The next item; nullopt once closed. With a limit, `timed_out` tells a quiet gap apart.
  std::optional<Item> receive();
  std::optional<Item> receive_for(std::chrono::milliseconds limit, bool& timed_out);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool closed_ = false;
};

struct Home {
  std::string root;                     // as the frontend named it, trailing "/" removed
  std::filesystem::path canonical_root;  // real path, or the root text when it has none
  HomeChangeCallback on_change;

  std::mutex mu;  // guards the fields up to `scanned`
  std::condition_variable scanned_signal;
  FolderMap folders;
  std::uint64_t version = 0;
  std::set<std::string> pending;
  bool truncated = false;
  bool scanned = false;

  std::mutex watcher_mu;
  std::shared_ptr<HomeWatcher> watcher;
  std::shared_ptr<HomeChannel> channel;

  ~Home();
  // The watcher, or null (read under its own mutex).
  std::shared_ptr<HomeWatcher> current_watcher();
};

// The open homes, most recently used first, at most four.
class HomeRegistry {
 public:
  static constexpr std::size_t kMaxHomes = 4;
  explicit HomeRegistry(HomeChangeCallback on_change);
  std::shared_ptr<Home> open_home(std::string_view root);
  std::vector<std::string> roots() const;

 private:
  HomeChangeCallback on_change_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Home>> homes_;
};

// A registry whose callback sends `ql:home-changed` through the shell.
std::shared_ptr<HomeRegistry> new_home_registry(shell::App& app);

// Limits of one walk.
struct WalkLimits {
  std::size_t max_files = 10'000;
  std::chrono::milliseconds max_time{2000};
};

// Called with each folder's path before the walk reads it (the home's watcher).
using WalkWatch = std::function<void(const std::string& folder)>;

void scan_home(const std::shared_ptr<Home>& home);
void request_rescan(const std::shared_ptr<Home>& home);
// Walks `start` (inside `canonical_root`) into `map`; true when the walk was cut short.
bool walk_home(const std::filesystem::path& canonical_root, const std::filesystem::path& start, FolderMap& map,
               const WalkWatch& watch = {}, const WalkLimits& limits = {});
Result<HomeListing> list_dir_entries(const std::filesystem::path& folder);
void drop_subtree(FolderMap& map, std::string_view rel);
void refresh_subtree(const std::shared_ptr<Home>& home, const std::set<std::string>& rels);
void watch_loop(std::weak_ptr<Home> home, std::shared_ptr<HomeChannel> channel);

// The folder's path relative to the home, or NOT_IN_HOME {path, root}.
Result<std::string> check_in_home(std::string_view dir, const Home& home);

// Whether the file name is listed by the home model (the opens-as table).
bool home_is_listed(std::string_view name);

// The commands.
shell::Json home_files(HomeRegistry& registry, const std::string& root);
Result<shell::Json> home_list_dir(HomeRegistry& registry, const std::string& root, const std::string& dir);
Result<shell::Json> home_refresh(HomeRegistry& registry, const std::string& root,
                                 const std::optional<std::string>& dir);
