/*
 * Keeps an in-memory map from folder to listing for opened homes and answers the page's file
 * commands from it. Opening a home starts a watcher and a background scan; watcher events pass
 * through a channel to a loop that batches them, then refreshes single folders or scans again. The
 * map, its version and the scan state are shared under the home's `mu`, while `watcher_mu` guards
 * the watcher pointer. Map keys are relative to the canonical root, but answers are built on the
 * root text the caller gave. A folder's watch must exist before the folder is read, or a change in
 * between would go unnoticed.
 */
#include "home_model.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "home_ignore.hpp"
#include "home_watcher.hpp"
#include "qlr-proto/opens_as.hpp"
#include "shell/logger.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

constexpr const char* kTarget = "quillory_lib::home_model";

// Homes are compared by this text, so "/a/" and "/a" must come out equal. "/" and "//" both give
// "/", and an empty text stays empty.
std::string trim_root(std::string_view text) {
  std::string s(text);
  if (s.size() >= 2)
    while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Parent of a relative path: the part before its last "/", or "".
std::string parent_of(std::string_view rel) {
  auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// An empty `rel` stands for the root, so its entries get no leading "/": "" and "x" give "x", "a"
// and "x" give "a/x".
std::string join_rel(std::string_view rel, std::string_view name) {
  std::string out(rel);
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

// The root, "/" and a relative path; the root alone for "".
std::string join_root(const std::string& root, std::string_view rel) {
  if (rel.empty()) return root;
  std::string out = root;
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

// The root is returned as it is for "", since appending an empty component would add a trailing
// "/" and spoil later text comparisons.
fs::path disk_path(const fs::path& canonical_root, std::string_view rel) {
  return rel.empty() ? canonical_root : canonical_root / std::string(rel);
}

// The path of `p` relative to `root` when it lies inside it (component by component).
std::optional<std::string> relative_inside(const std::string& root, const std::string& p) {
  if (p == root) return std::string();
  // "/" already ends in the separator, so the general test below, which looks for a "/" after the
  // root, would not fit it.
  if (root == "/") return p.size() > 1 && p[0] == '/' ? std::optional(p.substr(1)) : std::nullopt;
  // The separator test keeps siblings out: with root "/a/b", "/a/b/c" gives "c" but "/a/bcd" gives
  // nothing. A bare trailing slash, "/a/b/", gives nothing either.
  if (p.size() > root.size() + 1 && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/')
    return p.substr(root.size() + 1);
  return std::nullopt;
}

// A link to a folder counts as a folder here, unlike in the walker. A NUL is refused first because
// the system call would stop at it and look at a shorter path.
bool is_directory_followed(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- the walker ------------------------------------------------------------------------------

struct RawEntry {
  std::string name;
  unsigned char type;  // DT_*
};

enum class Step { Go, Stop };

// One entry as the walker yields it: its folder's relative path, its own, its raw name.
struct WalkItem {
  // These are references into the walker's own variables, valid only during the visit; a visitor
  // that needs a value later must copy it.
  const std::string& parent_rel;
  const std::string& rel;
  const std::string& raw_name;
  bool is_dir;
  bool not_utf8;  // `rel` is empty: the name has no text form
};

// Walks depth first and calls `visit` for each entry the ignore rules let through, a folder before
// its contents. `max_depth` counts levels of listing: 1 yields the start folder's entries without
// going down. Links are never followed below the start, so a link cycle cannot trap the walk.
class Walker {
 public:
  Walker(const WalkWatch& watch, std::size_t max_depth, std::function<Step(const WalkItem&)> visit)
      : watch_(watch), max_depth_(max_depth), visit_(std::move(visit)) {}

  // Walks the folder at `path`; its rules are its parent's (or discovered for the start).
  void run(const std::string& path, const std::string& rel) {
    stopped_ = false;
    walk(path, rel, nullptr, {}, 0);
  }

 private:
  // Reads a folder's entries sorted bytewise by name; false when it cannot be read.
  static bool read_sorted(const std::string& path, std::vector<RawEntry>& out) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      out.push_back({n, e->d_type});
    }
    ::closedir(d);
    // The system gives entries in no fixed order. Sorting makes two listings of an unchanged
    // folder equal, which `refresh_subtree` relies on when it compares old and new.
    std::sort(out.begin(), out.end(), [](const RawEntry& a, const RawEntry& b) { return a.name < b.name; });
    return true;
  }

  // Some file systems leave the type unknown in the directory entry, so it is looked up then and
  // stored in the entry, sparing a second lookup. `lstat` reports a link as a link, not as its
  // target.
  static unsigned char resolve_type(const std::string& folder, RawEntry& e) {
    if (e.type != DT_UNKNOWN) return e.type;
    struct stat st;
    std::string p = folder + "/" + e.name;
    if (::lstat(p.c_str(), &st) != 0) return DT_UNKNOWN;
    e.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    return e.type;
  }

  void walk(const std::string& path, const std::string& rel,
            const std::shared_ptr<const home_ignore::Rules>& parent_rules, std::string_view name, std::size_t depth) {
    // Setting the watch before reading means an entry created after the read raises an event; the
    // other order would leave a gap.
    if (watch_) watch_(path);
    std::vector<RawEntry> entries;
    if (!read_sorted(path, entries)) return;
    bool has_git = false, has_gitignore = false;
    // The whole listing is searched before any entry is yielded, because the folder's own rules
    // must be known before its first entry can be judged.
    for (auto& e : entries) {
      if (e.name == ".git") has_git = true;
      // Anything but a link or a folder goes to the reader, which reads only a regular file.
      if (e.name == ".gitignore" && resolve_type(path, e) != DT_LNK && e.type != DT_DIR) has_gitignore = true;
    }
    // Only the start folder searches upward for its repository and the rules above it. Deeper
    // folders extend their parent's rules, which avoids reading the same ignore files again.
    std::shared_ptr<const home_ignore::Rules> rules =
        parent_rules ? parent_rules->child(name, path, has_git, has_gitignore) : home_ignore::Rules::for_folder(path);
    for (auto& e : entries) {
      // These two names are left out whatever the ignore rules say, and whether the entry is a
      // folder or a file.
      if (e.name == ".git" || e.name == "node_modules") continue;
      bool is_dir = resolve_type(path, e) == DT_DIR;
      // An ignored folder is neither yielded nor entered, so a re-including pattern inside it has
      // no effect, as in git.
      if (rules->ignored(e.name, is_dir)) continue;
      // A name that text cannot carry would come back from the page as another name, which may
      // be another file's: such an entry is yielded for the tree to show, and not walked.
      bool text = valid_utf8(e.name);
      std::string child_rel = text ? join_rel(rel, e.name) : std::string();
      if (visit_(WalkItem{rel, child_rel, e.name, is_dir, !text}) == Step::Stop) {
        stopped_ = true;
        return;
      }
      // With `max_depth_` 1, depth 0 gives 1 < 1 and nothing is entered; with SIZE_MAX the depth
      // is in practice unbounded.
      if (text && is_dir && depth + 1 < max_depth_) {
        walk(path == "/" ? "/" + e.name : path + "/" + e.name, child_rel, rules, e.name, depth + 1);
        // The flag carries the visitor's stop up through the recursion, so the outer folders do
        // not go on with their remaining entries.
        if (stopped_) return;
      }
    }
  }

  // Held by reference: the caller's watch must outlive the walker. An empty one means no watching.
  const WalkWatch& watch_;
  std::size_t max_depth_;
  std::function<Step(const WalkItem&)> visit_;
  bool stopped_ = false;
};

}  // namespace

// ---- records ---------------------------------------------------------------------------------

Json HomeChanged::to_json() const {
  Json j = Json::object();
  j["root"] = root;
  j["version"] = version;
  j["dirs"] = dirs;
  j["all"] = all;
  return j;
}

// Items sent after `close` are dropped, so a watcher callback that still runs while its home is
// going away does no harm.
void HomeChannel::send(Item item) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    items_.push_back(std::move(item));
  }
  cv_.notify_one();
}

void HomeChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// Blocks until there is an item or the channel is closed. Closing wins over waiting items: what is
// still queued is discarded.
std::optional<HomeChannel::Item> HomeChannel::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (closed_) return std::nullopt;
  Item it = std::move(items_.front());
  items_.pop_front();
  return it;
}

// An empty answer has two meanings, told apart by `timed_out`: true when `limit` passed without an
// item, false when the channel was closed.
std::optional<HomeChannel::Item> HomeChannel::receive_for(std::chrono::milliseconds limit, bool& timed_out) {
  std::unique_lock lock(mu_);
  timed_out = !cv_.wait_for(lock, limit, [&] { return closed_ || !items_.empty(); });
  if (timed_out || closed_) return std::nullopt;
  Item it = std::move(items_.front());
  items_.pop_front();
  return it;
}

Home::~Home() {
  std::shared_ptr<HomeWatcher> w;
  {
    std::lock_guard lock(watcher_mu);
    // The pointer is moved out under the lock but released after it, so stopping the watcher does
    // not happen while `watcher_mu` is held.
    w = std::move(watcher);
  }
  w.reset();  // stops the watcher's thread
  if (channel) channel->close();  // ends the watch loop
}

// Returns a shared copy, so the watcher stays alive while the caller uses it even if the home
// gives it up meanwhile.
std::shared_ptr<HomeWatcher> Home::current_watcher() {
  std::lock_guard lock(watcher_mu);
  return watcher;
}

// ---- the opens-as filter ---------------------------------------------------------------------

bool home_is_listed(std::string_view name) { return is_listed(std::filesystem::path(std::string(name))); }

// ---- walking ---------------------------------------------------------------------------------

bool walk_home(const fs::path& canonical_root, const fs::path& start, FolderMap& map, const WalkWatch& watch,
               const WalkLimits& limits) {
  const std::string& root = canonical_root.native();
  const std::string& from = start.native();
  // With a NUL inside, the system calls would act on a shortened path, so nothing is walked. This
  // and a start outside the root leave the map untouched and answer false, meaning not cut short.
  if (root.find('\0') != std::string::npos || from.find('\0') != std::string::npos) return false;
  auto start_rel_raw = relative_inside(root, from);
  if (!start_rel_raw) return false;
  const std::string start_rel = lossy_utf8(*start_rel_raw);
  const auto t0 = std::chrono::steady_clock::now();
  // The start gets its key even when it is empty or unreadable; a folder with a key counts as
  // known to the model.
  map[start_rel] = {};
  std::size_t files = 0;
  bool cut = false;
  std::string cut_parent;
  Walker walker(watch, SIZE_MAX, [&](const WalkItem& it) {
    // Unlisted files are passed over before the limits are tested, so they neither count as files
    // nor trigger the stop by themselves.
    if (!it.is_dir && !home_is_listed(it.raw_name)) return Step::Go;
    // The time limit can stop at a folder or a file, the file limit only at a file. With
    // `max_files` 2, the third listed file ends the walk, while folders met before it are still
    // added.
    if (std::chrono::steady_clock::now() - t0 >= limits.max_time || (!it.is_dir && files >= limits.max_files)) {
      cut = true;
      cut_parent = it.parent_rel;
      return Step::Stop;
    }
    if (it.not_utf8) {
      // Such an entry is kept under its escaped name for display. A folder of this kind gets no
      // key of its own, because it is not walked.
      map[it.parent_rel].push_back({escaped_utf8(it.raw_name), it.is_dir, true});
      return Step::Go;
    }
    map[it.parent_rel].push_back({it.raw_name, it.is_dir});
    if (it.is_dir)
      map[it.rel] = {};
    else
      files++;
    return Step::Go;
  });
  walker.run(from, start_rel);
  if (!cut) return false;
  // The folders on the way to the stop were not walked to their end: none of them is kept.
  for (std::string r = cut_parent;; r = parent_of(r)) {
    // A cut in "a/b" on a walk from the root erases "a/b", "a" and "", while a finished sibling
    // such as "a/a" stays. A later request for an erased folder then reads the disk instead of
    // getting a partial listing.
    map.erase(r);
    if (r == start_rel || r.empty()) break;
  }
  return true;
}

// Lists one level from disk without setting a watch, and finds the ignore rules afresh from the
// repository's top. A folder that exists but cannot be opened gives an empty listing, not an
// error.
Result<HomeListing> list_dir_entries(const fs::path& folder) {
  if (!is_directory_followed(folder))
    return CmdError("LIST_DIR_FAILED").with_param("path", folder).with_param("detail", "not a directory");
  HomeListing out;
  WalkWatch none;
  Walker walker(none, 1, [&](const WalkItem& it) {
    if (!it.is_dir && !home_is_listed(it.raw_name)) return Step::Go;
    out.push_back({it.not_utf8 ? escaped_utf8(it.raw_name) : it.raw_name, it.is_dir, it.not_utf8});
    return Step::Go;
  });
  walker.run(folder.native(), std::string());
  return out;
}

// Removes the folder's own key and those below it; an empty `rel` is the root and clears the map.
void drop_subtree(FolderMap& map, std::string_view rel) {
  if (rel.empty()) {
    map.clear();
    return;
  }
  std::string key(rel);
  map.erase(key);
  // The "/" keeps siblings: dropping "a" removes "a/b" but not "ab" or "a.b". Since "a.b" sorts
  // between "a" and "a/b", the key itself is erased separately and the range starts at "a/".
  std::string prefix = key + "/";
  // Keys below `rel` sort right after `rel/`, contiguous.
  for (auto it = map.lower_bound(prefix); it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
    it = map.erase(it);
}

namespace {

WalkWatch watch_of(const std::shared_ptr<Home>& home) {
  auto w = home->current_watcher();
  if (!w) return {};
  // The callback shares ownership of the watcher, so it remains usable for the whole walk. A
  // folder that cannot be watched is still walked.
  return [w](const std::string& folder) { (void)w->watch_dir(folder); };
}

}  // namespace

// Walks without holding `mu`, so commands can read the old map meanwhile, then swaps in the new
// one whole.
void scan_home(const std::shared_ptr<Home>& home) {
  FolderMap map;
  bool truncated = walk_home(home->canonical_root, home->canonical_root, map, watch_of(home));
  bool was_scanned;
  std::uint64_t version;
  std::set<std::string> pending;
  {
    std::lock_guard lock(home->mu);
    was_scanned = home->scanned;
    home->folders = std::move(map);
    home->truncated = truncated;
    version = ++home->version;
    home->scanned = true;
    // Refreshes asked for during the first walk were parked here. They run once `scanned` is set,
    // otherwise `refresh_subtree` would park them again.
    pending.swap(home->pending);
  }
  home->scanned_signal.notify_all();
  if (!pending.empty()) refresh_subtree(home, pending);
  // A first scan is signalled through `scanned_signal` to those waiting for it; a repeated one is
  // reported to the page as a change of everything.
  if (was_scanned && home->on_change) home->on_change(HomeChanged{home->root, version, {home->root}, true});
}

// Does nothing until a first scan has stored its map. After that the scan runs on the calling
// thread, so the call returns when the new map is in place.
void request_rescan(const std::shared_ptr<Home>& home) {
  bool scanned;
  {
    std::lock_guard lock(home->mu);
    scanned = home->scanned;
  }
  if (scanned) scan_home(home);
}

// Lists the given folders again, one level each, and adjusts the map where subfolders came or
// went. `mu` is held throughout, disk reads included, so readers see the state before or after the
// batch, never between.
void refresh_subtree(const std::shared_ptr<Home>& home, const std::set<std::string>& rels) {
  std::unique_lock lock(home->mu);
  if (!home->scanned) {
    home->pending.insert(rels.begin(), rels.end());
    return;
  }
  WalkWatch watch = watch_of(home);
  FolderMap& folders = home->folders;
  std::vector<std::string> changed;
  for (const std::string& r : rels) {
    auto it = folders.find(r);
    // A folder the model does not hold, such as an ignored one, has nothing to update; watcher
    // events may name it all the same.
    if (it == folders.end()) continue;
    HomeListing old = it->second;
    fs::path disk = disk_path(home->canonical_root, r);
    if (!is_directory_followed(disk)) {
      drop_subtree(folders, r);
      changed.push_back(r);
      continue;
    }
    auto fresh = list_dir_entries(disk);
    // The folder can vanish between the check above and this read; its old listing is then kept.
    if (!fresh) continue;
    HomeListing& now = fresh.value();
    auto has_dir = [](const HomeListing& l, const std::string& name) {
      return std::any_of(l.begin(), l.end(), [&](const HomeEntry& e) { return e.is_dir && e.name == name; });
    };
    for (const auto& e : old)
      if (e.is_dir && !has_dir(now, e.name)) drop_subtree(folders, join_rel(r, e.name));
    for (const auto& e : now) {
      if (!e.is_dir || has_dir(old, e.name)) continue;
      std::string child = join_rel(r, e.name);
      // `home_list_dir` may have added this folder already, in which case it is not walked again.
      if (folders.count(child)) continue;
      // New or moved-in folder: walked now, after its watch exists, so nothing in it is missed.
      walk_home(home->canonical_root, disk / e.name, folders, watch);
    }
    bool differs = old != now;
    folders[r] = std::move(now);
    if (differs) changed.push_back(r);
  }
  if (changed.empty()) return;
  // One version step covers the whole batch, however many folders changed, and none is taken when
  // nothing did.
  HomeChanged ev{home->root, ++home->version, {}, false};
  for (const auto& r : changed) ev.dirs.push_back(join_root(home->root, r));
  // The callback runs outside the lock, so it may call back into the model without blocking on
  // `mu`.
  lock.unlock();
  if (home->on_change) home->on_change(ev);
}

// Holds the home weakly so that this thread does not keep it alive, but owns the channel, which
// must remain valid while the thread waits on it.
void watch_loop(std::weak_ptr<Home> weak, std::shared_ptr<HomeChannel> channel) {
  using namespace std::chrono_literals;
  for (;;) {
    auto first = channel->receive();
    if (!first) return;
    std::vector<HomeChannel::Item> batch{std::move(*first)};
    for (;;) {
      bool quiet = false;
      auto next = channel->receive_for(100ms, quiet);
      // The batch ends after 100 ms without an event. Each new event restarts the wait, so a burst
      // such as a checkout leads to one update.
      if (quiet) break;
      if (!next) return;  // closed while batching
      batch.push_back(std::move(*next));
    }
    // The home is held strongly just for handling this batch, and released before the next wait.
    auto home = weak.lock();
    if (!home) return;
    bool rescan = false;
    std::set<std::string> refresh;
    {
      std::lock_guard lock(home->mu);
      const std::string& root = home->canonical_root.native();
      for (const auto& item : batch) {
        if (item.overflow) {
          // Events were lost, so the rest of the batch cannot be relied on for what changed; a
          // full scan covers it as well.
          rescan = true;
          break;
        }
        auto raw = relative_inside(root, item.path);
        if (!raw) continue;
        std::string rel = lossy_utf8(*raw);
        bool in_git = false;
        std::string_view name;
        // Goes through the path's segments and leaves the last one in `name`. "a/.git/index" sets
        // `in_git`, so git's own writes cause no refresh.
        for (std::size_t at = 0;;) {
          std::size_t slash = rel.find('/', at);
          std::string_view part = std::string_view(rel).substr(at, slash == std::string::npos ? slash : slash - at);
          if (part == ".git") in_git = true;
          name = part;
          if (slash == std::string::npos) break;
          at = slash + 1;
        }
        if (in_git) continue;
        if (name == ".gitignore") {
          // Changed rules can show or hide entries at any depth below, which refreshing single
          // folders would not find.
          rescan = true;
          break;
        }
        // A change to "a/b" can alter the listing of "a", where the entry appears, and that of
        // "a/b" when it is a known folder. Before the first scan folders are not known yet, so
        // both are passed on and sorted out later.
        if (!rel.empty()) refresh.insert(parent_of(rel));
        if (!home->scanned || home->folders.count(rel)) refresh.insert(rel);
      }
    }
    if (rescan)
      request_rescan(home);
    else if (!refresh.empty())
      refresh_subtree(home, refresh);
  }
}

// ---- the registry ----------------------------------------------------------------------------

namespace {

// The thread is detached and outlives the caller's scope, so `body` must own what it uses. Without
// the thread a home would never become scanned and its waiters would hang, hence the abort.
void spawn(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

}  // namespace

HomeRegistry::HomeRegistry(HomeChangeCallback on_change) : on_change_(std::move(on_change)) {}

std::vector<std::string> HomeRegistry::roots() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& h : homes_) out.push_back(h->root);
  return out;
}

// `mu_` is held from lookup to insertion, so two callers with the same root get the same home. The
// list runs from most to least recently opened.
std::shared_ptr<Home> HomeRegistry::open_home(std::string_view root_text) {
  std::string root = trim_root(root_text);
  std::lock_guard lock(mu_);
  for (auto it = homes_.begin(); it != homes_.end(); ++it) {
    if ((*it)->root == root) {
      auto home = *it;
      homes_.erase(it);
      homes_.insert(homes_.begin(), home);
      return home;
    }
  }
  auto home = std::make_shared<Home>();
  home->root = root;
  home->on_change = on_change_;
  std::error_code ec;
  fs::path canon = root.find('\0') == std::string::npos ? fs::canonical(fs::path(root), ec) : fs::path();
  // A root that cannot be resolved, for example because it does not exist, is used as written; the
  // scan then finds it empty.
  home->canonical_root = (ec || canon.empty()) ? fs::path(root) : canon;

  // The watcher comes first: the first walk watches each folder before it reads it.
  auto channel = std::make_shared<HomeChannel>();
  std::string error;
  auto watcher = HomeWatcher::create(
      [channel](std::string path, bool overflow) { channel->send({std::move(path), overflow}); }, root, &error);
  if (!watcher) {
    // A home without a watcher still works: it is scanned below, and changes show after an
    // explicit refresh.
    shell::log::warn(kTarget, "home model: no watcher for {}: {}", root, error);
  } else if (auto failure = watcher->watch_dir(home->canonical_root.native())) {
    shell::log::warn(kTarget, "home model: cannot watch {}: {}", root, *failure);
  } else {
    std::lock_guard wl(home->watcher_mu);
    home->watcher = std::move(watcher);
    home->channel = channel;
    // The loop gets a weak pointer and the watcher's callback just the channel. A strong pointer
    // in the callback would form a cycle, as the home owns the watcher.
    spawn([weak = std::weak_ptr<Home>(home), channel] { watch_loop(weak, channel); });
  }
  // The scan holds the home strongly, so one dropped from the registry meanwhile lives until its
  // scan ends. It starts after the watcher is stored, because `scan_home` fetches it from there.
  spawn([home] { scan_home(home); });

  homes_.insert(homes_.begin(), home);
  // The home unused for longest falls off the end; callers still holding it keep it alive.
  if (homes_.size() > kMaxHomes) homes_.resize(kMaxHomes);
  return home;
}

std::shared_ptr<HomeRegistry> new_home_registry(shell::App& app) {
  // The callback keeps a plain pointer, so `app` must outlive the registry and its homes.
  shell::App* handle = &app;
  return std::make_shared<HomeRegistry>([handle](const HomeChanged& ev) {
    (void)handle->emit("ql:home-changed", ev.to_json());
  });
}

// ---- the commands ----------------------------------------------------------------------------

Result<std::string> check_in_home(std::string_view dir, const Home& home) {
  std::string trimmed = trim_root(dir);
  auto refuse = [&] { return CmdError("NOT_IN_HOME").with_param("path", trimmed).with_param("root", home.root); };
  if (trimmed.find('\0') != std::string::npos) return refuse();
  std::string rel;
  if (trimmed != home.root) {
    // The prefix ends in "/" so that root "/home/x" does not admit "/home/xy". For root "/" that
    // slash is already there.
    std::string prefix = home.root == "/" ? "/" : home.root + "/";
    if (trimmed.compare(0, prefix.size(), prefix) != 0 || trimmed.size() == prefix.size()) return refuse();
    rel = trimmed.substr(prefix.size());
    // No way out of the home by name: every segment is a real name.
    for (std::size_t at = 0;;) {
      std::size_t slash = rel.find('/', at);
      std::string_view part = std::string_view(rel).substr(at, slash == std::string::npos ? slash : slash - at);
      if (part.empty() || part == "." || part == "..") return refuse();
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
  }
  // Nor through a link: the nearest existing folder on the way lies inside the home for real.
  const std::string& root = home.canonical_root.native();
  for (std::string probe = rel;; probe = parent_of(probe)) {
    fs::path p = disk_path(home.canonical_root, probe);
    struct stat st;
    // `lstat` also finds a link whose target is missing; resolving it then fails and the path is
    // refused. For "a/new", where "new" does not exist, the check moves up and resolves "a". A
    // link that leads elsewhere inside the home is accepted.
    if (::lstat(p.c_str(), &st) == 0) {
      std::error_code ec;
      fs::path real = fs::canonical(p, ec);
      if (ec || !(real.native() == root || relative_inside(root, real.native()))) return refuse();
      break;
    }
    if (probe.empty()) break;
  }
  return rel;
}

Json home_files(HomeRegistry& registry, const std::string& root) {
  auto home = registry.open_home(root);
  std::vector<std::string> files;
  bool truncated;
  std::uint64_t version;
  {
    std::unique_lock lock(home->mu);
    // Waits for the first scan, so a newly opened home does not answer with an empty list. Later
    // scans do not block here.
    home->scanned_signal.wait(lock, [&] { return home->scanned; });
    for (const auto& [rel, listing] : home->folders)
      for (const auto& e : listing)
        if (!e.is_dir && !e.not_utf8) files.push_back(join_rel(rel, e.name));
    truncated = home->truncated;
    version = home->version;
  }
  // The map's order is by folder, not by full path: "z.md" in the root comes before "a/b.md" until
  // sorted.
  std::sort(files.begin(), files.end());
  Json j = Json::object();
  j["files"] = std::move(files);
  j["truncated"] = truncated;
  j["version"] = version;
  return j;
}

// Answers from the map when the folder is known and from disk otherwise, so it does not wait for
// the first scan and can show folders that a cut scan left out.
Result<Json> home_list_dir(HomeRegistry& registry, const std::string& root, const std::string& dir) {
  auto home = registry.open_home(root);
  auto rel = check_in_home(dir, *home);
  if (!rel) return rel.error();
  HomeListing listing;
  bool known = false;
  {
    std::lock_guard lock(home->mu);
    auto it = home->folders.find(*rel);
    if (it != home->folders.end()) {
      listing = it->second;
      known = true;
    }
  }
  if (!known) {
    fs::path disk = disk_path(home->canonical_root, *rel);
    auto read = list_dir_entries(disk);
    if (!read) {
      CmdError err = std::move(read.error());
      // The error names the folder as the caller wrote it instead of its canonical path on disk.
      err.params["path"] = dir;
      return err;
    }
    listing = std::move(read.value());
    bool kept = false;
    {
      std::lock_guard lock(home->mu);
      // The disk was read without the lock, so the state is checked again: a listing stored
      // meanwhile is not overwritten, and before the first scan nothing is kept, since that scan
      // replaces the map.
      if (home->scanned && !home->folders.count(*rel)) {
        home->folders[*rel] = listing;
        kept = true;
      }
    }
    // A folder the model now holds is followed like the walked ones.
    if (kept)
      if (auto w = home->current_watcher()) (void)w->watch_dir(disk.native());
  }
  // Folders come first, then names bytewise. This reorders just the copy; the map keeps plain name
  // order for comparisons.
  std::stable_sort(listing.begin(), listing.end(), [](const HomeEntry& a, const HomeEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  Json out = Json::array();
  std::string base = join_root(home->root, *rel);
  for (const auto& e : listing) {
    Json j = Json::object();
    j["name"] = e.name;
    // A NUL ends the shown path of a name that is not UTF-8: no file has one, so the path names
    // none, whatever its escapes spell.
    j["path"] = e.not_utf8 ? join_root(base, e.name) + '\0' : join_root(base, e.name);
    j["is_dir"] = e.is_dir;
    if (e.not_utf8) j["not_utf8"] = true;
    out.push_back(std::move(j));
  }
  return out;
}

// Without `dir` the whole home is scanned again, with it one folder is listed again. Either way
// the work is done before the empty answer returns, unless the first scan is still running.
Result<Json> home_refresh(HomeRegistry& registry, const std::string& root, const std::optional<std::string>& dir) {
  auto home = registry.open_home(root);
  if (!dir) {
    request_rescan(home);
    return Json();
  }
  auto rel = check_in_home(*dir, *home);
  if (!rel) return rel.error();
  refresh_subtree(home, {*rel});
  return Json();
}
