/*
 * Checks that changes on disk under a home folder become the right change events, and that the
 * listing asked for afterwards agrees with them. Three set-ups are used: a registry watching a
 * real temporary folder, a watch loop fed by hand through its channel, and the headless program
 * run as a child process. The first scan gives version 1, so the first reported change carries
 * version 2 and the next one 3. A test must scan before it changes anything, and must take one
 * event before it causes the next, or the versions and folders it expects no longer match.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include "home_model.hpp"
#include "home_support.hpp"
#include "test_paths.hpp"

using namespace home_test;
using namespace std::chrono_literals;
using shell::Json;

namespace {

// A scanned home whose events the test reads.
struct WatchedHome {
  // Members are destroyed in reverse order, so the registry goes first, then the events its
  // callback writes into, and the folder on disk last. The callback holds a bare pointer to
  // `events`, which is why `events` must stay declared above `reg`.
  TempHome t;
  fs::path root;
  std::string r;
  Events events;
  HomeRegistry reg{events.callback()};

  // The files are written before the first `home_files` call, so they belong to version 1 and
  // cause no event of their own.
  explicit WatchedHome(const std::vector<std::string>& files) : root(t / "notes"), r(root.string()) {
    fs::create_directories(root);
    for (const auto& f : files) write(root / f);
    home_files(reg, r);
  }
  // The one event the change caused: nothing else follows within a quiet gap.
  Json only_event() {
    // Waits up to 3 s for the first event, then 400 ms more for a second. Failures come back as a
    // JSON string, so the comparison in the test prints what went wrong instead of reading an
    // empty optional.
    auto ev = events.next(3s);
    if (!ev) return Json("no event");
    if (auto more = events.next(400ms)) return Json("a second event: " + more->to_json().dump());
    return ev->to_json();
  }
  // Builds the expected event from paths relative to the root. An empty string stands for the root
  // itself, so {""} gives the bare root path without a trailing slash.
  Json event(std::uint64_t version, std::vector<std::string> rels, bool all = false) {
    Json dirs = Json::array();
    for (auto& rel : rels) dirs.push_back(rel.empty() ? r : r + "/" + rel);
    return Json({{"root", r}, {"version", version}, {"dirs", dirs}, {"all", all}});
  }
  // Asks the same registry again, so this shows what it answers after the event, in the order it
  // answers.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    Json answer = home_files(reg, r);
    for (auto& f : answer["files"]) out.push_back(f.get<std::string>());
    return out;
  }
  // Takes an event if one arrives, so a failed call also uses that event up. A pass costs the full
  // 500 ms.
  bool quiet() { return !events.next(500ms); }
};

}  // namespace

// The event names the folder that holds the new file, not the file, and the old file in the same
// folder stays listed.
TEST(HomeWatch, ANewFileSendsItsFolder) {
  WatchedHome h({"a/b/old.md"});
  write(h.root / "a/b/x.md");
  EXPECT_EQ(h.only_event(), h.event(2, {"a/b"}));
  EXPECT_EQ(h.files(), (std::vector<std::string>{"a/b/old.md", "a/b/x.md"}));
}

// Neither write alters the list of files: the first changes only content, and the second adds a
// name the home does not list. An event here would make the page reload for nothing.
TEST(HomeWatch, SavingAnExistingFileOrAddingAnUnlistedOneSendsNothing) {
  WatchedHome h({"a/old.md"});
  write(h.root / "a/old.md", "new text");
  write(h.root / "a/report.pdf");
  EXPECT_TRUE(h.quiet());
}

// The burst creates `a/new` and `a/new/deeper` along with three files. Reporting `a` covers them
// all, so the folders below it must not appear in `dirs` as well.
TEST(HomeWatch, ANewFolderWithFilesInOneBurstSendsOnlyItsParent) {
  WatchedHome h({"a/old.md"});
  write(h.root / "a/new/one.md");
  write(h.root / "a/new/deeper/two.md");
  write(h.root / "a/new/three.md");
  EXPECT_EQ(h.only_event(), h.event(2, {"a"}));
  EXPECT_EQ(h.files(), (std::vector<std::string>{"a/new/deeper/two.md", "a/new/one.md", "a/new/three.md",
                                                 "a/old.md"}));
  // The new folders are watched too.
  write(h.root / "a/new/deeper/four.md");
  // Version 3 shows that the burst used up exactly one version, and the folder named is the deep
  // one, two levels below the one reported before.
  EXPECT_EQ(h.only_event(), h.event(3, {"a/new/deeper"}));
}

// Deleting the tree touches `a/b/c`, `a/b` and `a` in turn. The folders that are gone must not be
// named, only the surviving parent.
TEST(HomeWatch, ARemovedSubtreeSendsOnlyItsParent) {
  WatchedHome h({"a/keep.md", "a/b/x.md", "a/b/c/y.md"});
  fs::remove_all(h.root / "a/b");
  EXPECT_EQ(h.only_event(), h.event(2, {"a"}));
  EXPECT_EQ(h.files(), (std::vector<std::string>{"a/keep.md"}));
}

// One ignore file can hide files in folders below it, so the event names the root with `all` set
// although only `a` was touched. The expected version 2 also shows that creating `.git` used no
// version.
TEST(HomeWatch, AnEditedGitignoreRescansTheWholeHome) {
  WatchedHome h({"a/x.md", "a/y.md", "b/z.md"});
  fs::create_directories(h.root / ".git");
  EXPECT_TRUE(h.quiet());  // a change of `.git` itself refreshes nothing
  write(h.root / "a/.gitignore", "y.md\n");
  EXPECT_EQ(h.only_event(), h.event(2, {""}, true));
  EXPECT_EQ(h.files(), (std::vector<std::string>{"a/x.md", "b/z.md"}));
}

// The file under `objects` ends in `.md`, which would be listed anywhere else, so the silence
// comes from its place inside `.git` and not from its name.
TEST(HomeWatch, ChangesInsideGitSendNothing) {
  WatchedHome h({"a.md"});
  fs::create_directories(h.root / ".git");
  EXPECT_TRUE(h.quiet());
  write(h.root / ".git/index", "1");
  write(h.root / ".git/objects/ab/cdef.md");
  write(h.root / ".git/index", "2");
  EXPECT_TRUE(h.quiet());
}

// An inotify watch stays with the folder itself, not with its path. After the rename, a change
// deep inside must be reported under `a/renamed/c`; a remembered old path would give `a/b/c`.
TEST(HomeWatch, ARenamedFolderKeepsBeingWatchedUnderItsNewName) {
  WatchedHome h({"a/b/x.md", "a/b/c/y.md"});
  fs::rename(h.root / "a/b", h.root / "a/renamed");
  EXPECT_EQ(h.only_event(), h.event(2, {"a"}));
  EXPECT_EQ(h.files(), (std::vector<std::string>{"a/renamed/c/y.md", "a/renamed/x.md"}));
  write(h.root / "a/renamed/c/z.md");
  EXPECT_EQ(h.only_event(), h.event(3, {"a/renamed/c"}));
}

// The staging folder lies beside the root, so filling it is not seen. The rename then brings in a
// whole tree at once, with no separate notice for the files already in it, so they must be found
// by listing the folder.
TEST(HomeWatch, AFolderMovedInIsListedWithWhatItHeldAndThenWatched) {
  WatchedHome h({"a/x.md"});
  write(h.t / "staging/m/f.md");
  write(h.t / "staging/m/n/g.md");
  fs::rename(h.t / "staging/m", h.root / "a/m");
  EXPECT_EQ(h.only_event(), h.event(2, {"a"}));
  EXPECT_EQ(h.files(), (std::vector<std::string>{"a/m/f.md", "a/m/n/g.md", "a/x.md"}));
  write(h.root / "a/m/n/h.md");
  EXPECT_EQ(h.only_event(), h.event(3, {"a/m/n"}));
}

// The moved folder still exists, and a watch left on it would keep firing. The later write checks
// that such a change is not reported under the old path.
TEST(HomeWatch, AFolderMovedOutIsDroppedAndNoLongerReported) {
  WatchedHome h({"a/x.md", "a/m/f.md"});
  fs::rename(h.root / "a/m", h.t / "away");
  EXPECT_EQ(h.only_event(), h.event(2, {"a"}));
  write(h.t / "away/later.md");
  EXPECT_TRUE(h.quiet());
}

// The new file has a listed kind of name and sits in a folder that existed at the first scan, so
// only the folder name `node_modules` can explain the silence.
TEST(HomeWatch, NothingIsWatchedInsideNodeModules) {
  WatchedHome h({"a.md", "node_modules/pkg/readme.md"});
  write(h.root / "node_modules/pkg/new.md");
  EXPECT_TRUE(h.quiet());
}

// The real program: a change on disk reaches the page as its event line.
TEST(HomeWatch, TheHeadlessRunnerWritesTheEventLine) {
  TempHome t;
  fs::path root = t / "notes";
  write(root / "a.md");
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads requests from `in` and writes answers to `out`. It must close its copy of
  // `in[1]`, or it would hold the write end of its own input open and never see the end of it.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // This is the child's whole environment; nothing is inherited, so settings and data of the real
  // user stay out of the test.
  std::vector<std::string> env_text = {"HOME=" + (t / "user").string(), "XDG_CONFIG_HOME=" + (t / "cfg").string(),
                                       "XDG_DATA_HOME=" + (t / "data").string(),
                                       "XDG_CACHE_HOME=" + (t / "cache").string(),
                                       "XDG_RUNTIME_DIR=" + (t / "run").string(), "PATH=/usr/bin:/bin"};
  // These are pointers into `env_text`, so that vector must not change or go away before the
  // spawn. The null pointer ends the list.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QUILLORY_INVOKE_BIN), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, QUILLORY_INVOKE_BIN, &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  std::string buffered;
  // Gives one line without its newline. One read may bring several lines or half of one, so the
  // rest stays in `buffered` for the next call.
  auto next_line = [&](std::chrono::milliseconds limit) -> std::optional<std::string> {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string line = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return line;
      }
      // The time left is worked out anew on each round, so output arriving in small pieces cannot
      // stretch the limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffered.append(buf, n);
    }
  };
  auto send = [&](const Json& j) {
    std::string line = j.dump() + "\n";
    ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  // Lines that are not protocol lines (none expected) are passed over.
  auto protocol_line = [&](std::chrono::milliseconds limit) -> Json {
    // The limit holds for each line, not for the whole search. Parsing runs without exceptions, so
    // text that is not JSON is skipped, and a timeout or end of output gives a null value.
    while (auto line = next_line(limit)) {
      auto j = Json::parse(*line, nullptr, false);
      if (!j.is_discarded() && j.is_object()) return j;
    }
    return Json();
  };
  send({{"id", 1}, {"cmd", "home_files"}, {"args", {{"root", root.string()}}}});
  EXPECT_EQ(protocol_line(5s).dump(), R"({"id":1,"ok":{"files":["a.md"],"truncated":false,"version":1}})");
  write(root / "sub/b.md");
  // `sub` is new, so the folder reported is its parent, here the root.
  Json ev = protocol_line(5s);
  EXPECT_EQ(ev.dump(), Json({{"event", "ql:home-changed"},
                             {"payload", {{"root", root.string()}, {"version", 2}, {"dirs", {root.string()}}, {"all", false}}}})
                           .dump());
  // The path starts with the root as text but climbs out of it through `..`, so a plain prefix
  // check would let it pass. The error repeats the path as it was sent.
  send({{"id", 2}, {"cmd", "home_list_dir"}, {"args", {{"root", root.string()}, {"dir", root.string() + "/../.."}}}});
  EXPECT_EQ(protocol_line(5s).dump(),
            Json({{"id", 2},
                  {"err", {{"code", "NOT_IN_HOME"}, {"params", {{"path", root.string() + "/../.."}, {"root", root.string()}}}}}})
                .dump());
  ::close(in[1]);
  // Closing the input is the only request to stop; the program must end by itself with status 0,
  // or this wait never returns.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

namespace {

// A home without a watcher, scanned, whose watch loop the test feeds by hand.
struct FedHome {
  // The loop thread gets only a weak pointer to the home, and shares the channel, so the thread
  // does not keep the home alive by itself.
  TempHome t;
  Events events;
  std::shared_ptr<Home> home = std::make_shared<Home>();
  std::shared_ptr<HomeChannel> channel = std::make_shared<HomeChannel>();
  std::thread loop;

  explicit FedHome(const std::vector<std::string>& files) {
    for (const auto& f : files) write(t / "h" / f);
    home->root = (t / "h").string();
    home->canonical_root = t / "h";
    home->on_change = events.callback();
    // The scan runs before the thread starts, so the loop begins with version 1 in place.
    scan_home(home);
    loop = std::thread([w = std::weak_ptr<Home>(home), c = channel] { watch_loop(w, c); });
  }
  ~FedHome() {
    // Closing the channel is what lets the loop end, so it must come before the join. Destroying a
    // thread that was not joined would end the whole test program.
    channel->close();
    loop.join();
  }
  // The file is written before the notice is sent, so the refresh finds it on disk whenever the
  // loop gets to it.
  void touch(const std::string& rel) {
    write(t / "h" / rel);
    channel->send({(t / "h" / rel).string(), false});
  }
};

}  // namespace

TEST(HomeWatch, ABurstIsOneRefreshAndALaterChangeStartsANewBatch) {
  FedHome f({"a/x.md"});
  f.touch("a/1.md");
  // The gap is short enough that both notices must fall into one batch. After the first event,
  // another 300 ms pass to show that the second file brings no event of its own.
  std::this_thread::sleep_for(20ms);
  f.touch("a/2.md");
  auto first = f.events.next(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->version, 2u);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(f.events.next(0ms));
  f.touch("a/3.md");
  auto second = f.events.next(2s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->version, 3u);
  EXPECT_EQ(second->all, false);
}

TEST(HomeWatch, LostWatcherEventsAreAnsweredWithAFullRescan) {
  FedHome f({"a/x.md"});
  // The true flag reports a loss, so no path is known and the root is rescanned as a whole.
  f.channel->send({"", true});
  auto ev = f.events.next(2s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->to_json().dump(), Json({{"root", f.home->root}, {"version", 2}, {"dirs", {f.home->root}}, {"all", true}}).dump());
}

TEST(HomeWatch, ChangesOutsideTheRootAreSkipped) {
  FedHome f({"a/x.md"});
  // `hx` begins with the same letters as the root `h`, which would fool a comparison of bare text.
  // The second path even begins with `h/`, but its `..` leads out again.
  write(f.t / "hx/y.md");
  f.channel->send({(f.t / "hx/y.md").string(), false});
  f.channel->send({(f.t / "h/../hx/y.md").string(), false});
  EXPECT_FALSE(f.events.next(400ms));
}

TEST(HomeWatch, RefreshesAskedBeforeTheFirstScanWaitForIt) {
  TempHome t;
  write(t / "h/a/x.md");
  Events events;
  auto home = std::make_shared<Home>();
  home->root = (t / "h").string();
  home->canonical_root = t / "h";
  home->on_change = events.callback();
  // With no listing yet there is nothing to refresh, so both folders wait in `pending` and the
  // version stays 0. The set sorts them, the root's empty name first.
  refresh_subtree(home, {"a", ""});
  {
    std::lock_guard lock(home->mu);
    EXPECT_EQ(home->pending, (std::set<std::string>{"", "a"}));
    EXPECT_EQ(home->version, 0u);
  }
  scan_home(home);
  std::lock_guard lock(home->mu);
  EXPECT_TRUE(home->pending.empty());
  EXPECT_EQ(home->version, 1u);  // the queued refresh found nothing new: no event, no version
  EXPECT_FALSE(events.next(0ms));
}

// With few inotify watches left (a user namespace of its own keeps the limit to this test), the
// home says so in the log and still lists everything.
TEST(HomeWatch, TheWatchLimitIsLoggedAndTheHomeStillLists) {
  TempHome t;
  fs::path root = t / "notes";
  // Twelve folders and the root make thirteen to watch, well over the limit of 5 set below.
  for (int i = 0; i < 12; i++) write(root / ("d" + std::to_string(i)) / "n.md");
  std::string request = Json({{"id", 1}, {"cmd", "home_files"}, {"args", {{"root", root.string()}}}}).dump();
  // The shell gets the program as `$0`, the request as `$1` and the home folder as `$2`, so no
  // path needs quoting inside the script. Status 77 means the limit could not be set. The log goes
  // to the same output as the answer, so both can be searched.
  std::string script =
      "echo 5 > /proc/sys/user/max_inotify_watches || exit 77; printf '%s\\n' \"$1\" | HOME=\"$2\" XDG_DATA_HOME=\"$2\" "
      "XDG_CONFIG_HOME=\"$2\" XDG_CACHE_HOME=\"$2\" XDG_RUNTIME_DIR=\"$2\" \"$0\" 2>&1";
  auto [rc, out] = run({"unshare", "-U", "-r", "sh", "-c", script, QUILLORY_INVOKE_BIN, request, (t / "user").string()});
  if (rc == 77 || rc == -1 || out.find("unshare:") != std::string::npos) GTEST_SKIP() << "no user namespaces here";
  EXPECT_NE(out.find("[quillory_lib::home_model][WARN] home model: inotify watch limit reached while watching " +
                     root.string()),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("truncated":false,"version":1)"), std::string::npos) << out;
  // `d11` is the last folder made, and at least eight of the thirteen can have no watch, so
  // listing must not depend on watching.
  EXPECT_NE(out.find("d11/n.md"), std::string::npos);
}
