// Watching files: reference counts, echo suppression against real file operations, debounce.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "debounce.hpp"
#include "fs_commands.hpp"
#include "paths.hpp"
#include "headless_app.hpp"
#include "watch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tests the file watching functions against real files and real processes. Changes by others run
// through /bin/sh in a child process, and own saves go through own_save(), so that both take the
// routes the watcher must tell apart. Events arrive while the test thread sleeps; Events collects
// them under a lock, and the tests count what came within a time window. The debounce and hash
// functions are also tested alone. Folder paths are canonical because they are compared with those
// the watcher reports.
fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "ql-watch-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return fs::canonical(made);
}

// Creates its folder when constructed. Removal uses an error_code, so a destructor running after a
// test moved or deleted the folder cannot throw.
struct TempDir {
  fs::path path = make_temp_dir();
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Truncates and writes in place without announcing it to a WatchState, so a put on a watched file
// counts as a change by somebody else.
void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Starts a shell command as another program, without waiting for it.
pid_t start_other_program(const std::string& script) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only if the shell could not be started. _exit skips the exit handlers and stream
    // buffers copied from the test process, which would otherwise run or be flushed twice.
    _exit(127);
  }
  // The caller has to call waitpid on this id, or the ended child stays behind as a zombie.
  return pid;
}

// Runs a shell command as another program would: a separate process.
void other_program(const std::string& script) {
  pid_t pid = start_other_program(script);
  int status = 0;
  waitpid(pid, &status, 0);
  // In a helper, a failed ASSERT returns from the helper and not from the test, which carries on
  // with the failure recorded.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script;
}

// Quotes a path for the shell; it works for paths that contain no single quote themselves.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Saves as the program does: the file read (and merged) first, then the body of write_file.
void own_save(WatchState& w, const fs::path& target, std::string_view text) {
  // A file that does not exist yet is created by the write alone, so the read is skipped for it.
  if (fs::exists(target)) ASSERT_TRUE(read_file(headless_app(), target.string()).ok());
  ASSERT_TRUE(write_file(target.string(), text, w).ok());
}

class Events {
 public:
  // The function captures this, so an Events object must outlive the WatchState that holds its
  // sink. The tests declare it first for that reason.
  std::function<void(const FileChanged&)> sink() {
    return [this](const FileChanged& c) {
      std::lock_guard lock(mu_);
      got_.push_back(c);
      cv_.notify_all();
    };
  }
  // Waits until at least n events arrived (or the timeout passed); answers them all.
  std::vector<FileChanged> wait_for(size_t n, std::chrono::milliseconds timeout = 2000ms) {
    // Returns a copy and leaves the list as it is, so a later settle() still answers the same
    // events.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return got_.size() >= n; });
    return got_;
  }
  // Answers what arrived within the window, then forgets it.
  std::vector<FileChanged> settle(std::chrono::milliseconds window = 400ms) {
    // Sleeps for the whole window rather than stopping at the first event, so that a surplus event
    // is caught and silence can be asserted.
    std::this_thread::sleep_for(window);
    std::lock_guard lock(mu_);
    auto out = std::move(got_);
    // A vector that was moved from has no specified content; clear() makes it definitely empty for
    // the next window.
    got_.clear();
    return out;
  }

 private:
  // Guards got_, which is filled while the test thread waits or sleeps.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FileChanged> got_;
};

}  // namespace

TEST(WatchRefCounts, TwoWatchesNeedTwoReleasesAndTheLastDropsTheOwnWrite) {
  TempDir dir;
  fs::path a = dir.path / "a.md";
  put(a, "x");
  Events ev;
  WatchState w(ev.sink());
  ASSERT_TRUE(watch_file(w, a.string()).ok());
  ASSERT_TRUE(watch_file(w, a.string()).ok());
  // Registers an own write without touching the file, to show how long the note lives: it survives
  // the first release and goes with the last.
  note_own_write(w, a, "y");
  unwatch_file(w, a.string());
  EXPECT_EQ(w.file_count(a), 1u);
  EXPECT_TRUE(w.has_own_write(a));
  // The platform watches the folder, not the file, which is why a file replaced by a rename can
  // still be followed.
  EXPECT_EQ(w.platform_watches(), std::vector<std::string>{dir.path.string()});
  unwatch_file(w, a.string());
  EXPECT_EQ(w.file_count(a), 0u);
  EXPECT_FALSE(w.has_own_write(a));
  EXPECT_EQ(w.folder_count(dir.path), 0u);
  EXPECT_TRUE(w.platform_watches().empty());
}

TEST(WatchRefCounts, OneFolderWatchServesEveryFileInIt) {
  TempDir dir;
  fs::path a = dir.path / "a.md", b = dir.path / "b.md";
  put(a, "a");
  put(b, "b");
  Events ev;
  WatchState w(ev.sink());
  ASSERT_TRUE(watch_file(w, a.string()).ok());
  ASSERT_TRUE(watch_file(w, b.string()).ok());
  // The folder counts its watched files, two here, while the platform sees a single watch.
  EXPECT_EQ(w.folder_count(dir.path), 2u);
  EXPECT_EQ(w.platform_watches().size(), 1u);
  unwatch_file(w, a.string());
  EXPECT_EQ(w.platform_watches(), std::vector<std::string>{dir.path.string()});
  // The folder is still watched for b.
  other_program("printf changed > " + q(b));
  auto got = ev.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, b.string());
}

TEST(WatchRefCounts, OtherSpellingsOfTheFolderAreOneKeyButFileNameCaseIsNot) {
  TempDir dir;
  fs::create_directory(dir.path / "sub");
  fs::create_directory_symlink(dir.path / "sub", dir.path / "link");
  Events ev;
  WatchState w(ev.sink());
  // The file itself does not exist; a watch needs only its folder.
  ASSERT_TRUE(watch_file(w, (dir.path / "sub" / "a.md").string()).ok());
  ASSERT_TRUE(watch_file(w, (dir.path / "sub" / ".." / "sub" / "a.md").string()).ok());
  ASSERT_TRUE(watch_file(w, (dir.path / "link" / "a.md").string()).ok());
  // The plain path, the one through ".." and the one through the link resolve to one folder, so
  // they add up to three on a single key.
  EXPECT_EQ(w.file_count(dir.path / "sub" / "a.md"), 3u);
  ASSERT_TRUE(watch_file(w, (dir.path / "sub" / "A.md").string()).ok());
  EXPECT_EQ(w.file_count(dir.path / "sub" / "A.md"), 1u);
  EXPECT_EQ(w.file_count(dir.path / "sub" / "a.md"), 3u);
}

TEST(WatchRefCounts, UnwatchOfAPathNeverWatchedChangesNothing) {
  TempDir dir;
  Events ev;
  WatchState w(ev.sink());
  ASSERT_TRUE(watch_file(w, (dir.path / "a.md").string()).ok());
  // b.md lies in the folder watched for a.md. If the folder count were lowered without looking up
  // the file first, the watch for a.md would be lost.
  unwatch_file(w, (dir.path / "b.md").string());
  unwatch_file(w, "");
  EXPECT_EQ(w.file_count(dir.path / "a.md"), 1u);
  EXPECT_EQ(w.folder_count(dir.path), 1u);
}

TEST(WatchErrors, FailuresNameTheirPathAndLeaveTheCountsAlone) {
  TempDir dir;
  Events ev;
  WatchState w(ev.sink());
  fs::path missing = dir.path / "nope" / "a.md";
  auto r = watch_file(w, missing.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "WATCH_FAILED");
  // The folder is what could not be watched, so its path is reported rather than that of the file.
  EXPECT_EQ(r.error().params.at("path"), (dir.path / "nope").string());
  EXPECT_EQ(r.error().params.at("detail"), "No such file or directory (os error 2)");
  EXPECT_EQ(w.file_count(missing), 0u);
  EXPECT_EQ(w.folder_count(dir.path / "nope"), 0u);
  // Releasing after a failed watch must find nothing to release; the unsigned count stays at zero
  // and does not wrap round.
  unwatch_file(w, missing.string());
  EXPECT_EQ(w.file_count(missing), 0u);

  // A relative path, a path without a file name and one with a zero byte inside. The explicit
  // length of 11 is needed because the string would otherwise end at that byte, after "/tmp/a".
  for (const std::string& path : {std::string("a.md"), std::string("/"), std::string("/tmp/a\0b.md", 11)}) {
    auto e = watch_file(w, path);
    ASSERT_FALSE(e.ok()) << path;
    EXPECT_EQ(e.error().code, "INVALID_PATH");
    EXPECT_EQ(e.error().params.size(), 1u);
  }
  EXPECT_TRUE(w.platform_watches().empty());
}

// One watched file, a.md, in a folder of its own.
class WatchedFile : public ::testing::Test {
 protected:
  // The file is written before the watch starts, so its creation is not part of the events a test
  // sees.
  void SetUp() override {
    put(a, "start");
    ASSERT_TRUE(watch_file(w, a.string()).ok());
  }
  // Destruction runs backwards: w goes first, then the Events its sink points to, then the folder.
  // Another order would leave the sink dangling or have the clean-up watched.
  TempDir dir;
  fs::path a = dir.path / "a.md";
  Events ev;
  WatchState w{ev.sink()};
};

TEST_F(WatchedFile, OwnSaveIsDroppedAndEveryOtherChangeIsOneEvent) {
  own_save(w, a, "mine");
  EXPECT_TRUE(ev.settle().empty()) << "own save echoed";

  other_program("printf theirs > " + q(a));
  // From the moment the write is done, not counting the shell that made it.
  auto started = std::chrono::steady_clock::now();
  // The event stays in the list, and the first step below collects it.
  ASSERT_EQ(ev.wait_for(1).size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms) << "reported without delay";

  struct Step {
    std::string what;
    std::string script;
    int events;  // 0 or 1
    // Read only for steps that expect an event; the silent ones carry a filler value.
    bool exists;
  };
  std::string tmp = q(dir.path / ".a.md.swp");
  const Step steps[] = {
      {"the write above", "true", 1, true},
      {"same bytes as the own save", "printf mine > " + q(a), 0, false},
      {"another editor's atomic save", "printf renamed > " + tmp + " && mv " + tmp + " " + q(a), 1, true},
      {"delete", "rm " + q(a), 1, false},
      {"created again", "printf back > " + q(a), 1, true},
      {"others in the folder", "printf x > " + q(dir.path / "b.md") + " && mv " + q(dir.path / "b.md") + " " +
                                   q(dir.path / "c.md") + " && rm " + q(dir.path / "c.md") + " && mkdir " +
                                   q(dir.path / "d"),
       0, false},
  };
  // "same bytes" must follow an own save of those bytes.
  for (const auto& step : steps) {
    // An earlier step made the watcher forget the own save, so it is repeated here and its window
    // drained before the same bytes are written by another program.
    if (step.what == "same bytes as the own save") own_save(w, a, "mine"), ev.settle();
    other_program(step.script);
    auto got = ev.settle();
    // Must be an ASSERT, since got[0] is read below when one event is expected.
    ASSERT_EQ(got.size(), static_cast<size_t>(step.events)) << step.what;
    if (step.events) {
      EXPECT_EQ(got[0].path, a.string()) << step.what;
      EXPECT_EQ(got[0].exists, step.exists) << step.what;
    }
  }
}

TEST_F(WatchedFile, TheOwnWriteIsAnEchoOnlyUntilAnythingElseIsSeen) {
  struct Step {
    std::string own;     // the program saves this text; else another program runs `script`
    std::string script;
    int events;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  std::string backup = q(dir.path / "backup");
  std::string tmp = q(dir.path / ".a.md.tmp");
  // Lies in the watched folder but is not a watched file, so creating it raises no event.
  put(dir.path / "backup", "mine");
  // Equal bytes alone do not make an echo. After "mine" is saved and "theirs" is seen, copying
  // "mine" back is one event, as the note was dropped at "theirs". Without a change between, the
  // same copy is silent. A newer own save also replaces the older note, so the bytes of the
  // earlier one are reported.
  const std::vector<Case> cases = {
      {"cp of a backup after another change",
       {{"mine", "", 0}, {"", "printf theirs > " + q(a), 1}, {"", "cp " + backup + " " + q(a), 1}}},
      {"sed and mv back to the own bytes",
       {{"mine", "", 0},
        {"", "printf 'mine, theirs' > " + q(a), 1},
        {"", "sed 's/, theirs//' " + q(a) + " > " + tmp + " && mv " + tmp + " " + q(a), 1}}},
      {"deleted, then the own bytes put back",
       {{"mine", "", 0}, {"", "rm " + q(a), 1}, {"", "cp " + backup + " " + q(a), 1}}},
      {"bytes of an earlier own save",
       {{"mine", "", 0}, {"mine, later", "", 0}, {"", "cp " + backup + " " + q(a), 1}}},
      {"the own bytes again with nothing seen between", {{"mine", "", 0}, {"", "cp " + backup + " " + q(a), 0}}},
      {"an own save after the change is an echo again",
       {{"mine", "", 0}, {"", "printf theirs > " + q(a), 1}, {"mine", "", 0}, {"", "cp " + backup + " " + q(a), 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from the same content. This is a foreign change, whose event is drained
    // here so that it is not counted in the first step.
    put(a, "start");
    (void)ev.settle();
    int i = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(i++);
      if (!step.own.empty()) own_save(w, a, step.own);
      else other_program(step.script);
      auto got = ev.settle();
      ASSERT_EQ(got.size(), static_cast<size_t>(step.events));
      for (const auto& e : got) EXPECT_EQ(e.path, a.string());
    }
  }
}

TEST_F(WatchedFile, AChangeSeenWhileTheOwnWriteIsMadeIsLookedAtAgainWhenItEnds) {
  // The program's write lands, then another program's before the write is counted as done.
  note_own_write(w, a, "mine");
  // Stands for the program's own write landing. The test makes the three stages by hand, announce,
  // write, done, to fit another program's write between them.
  put(a, "mine");
  EXPECT_TRUE(ev.settle().empty());
  other_program("printf theirs > " + q(a));
  EXPECT_EQ(ev.settle().size(), 1u);
  own_write_done(w, a, true);
  other_program("printf mine > " + q(a));
  // "theirs" was seen before the write was marked as done, so finishing it must not bring the note
  // for "mine" back into force.
  EXPECT_EQ(ev.settle().size(), 1u) << "the own bytes written back after another change";
  // One seen before the write landed: the write is the file's once it ends.
  note_own_write(w, a, "again");
  other_program("printf before > " + q(a));
  EXPECT_EQ(ev.settle().size(), 1u);
  // The order is reversed this time: the foreign change came first and the own bytes landed last,
  // so at the end the file does hold them and the note remains valid.
  put(a, "again");
  EXPECT_TRUE(ev.settle().empty());
  own_write_done(w, a, true);
  other_program("printf again > " + q(a));
  EXPECT_TRUE(ev.settle().empty()) << "still the file the own write left";
}

TEST_F(WatchedFile, ReleasedFileIsSilentAgain) {
  unwatch_file(w, a.string());
  other_program("printf x > " + q(a));
  EXPECT_TRUE(ev.settle().empty());
}

TEST_F(WatchedFile, MovingTheFolderAwayReportsTheFileGone) {
  // An empty folder is put in the old place, so the path exists but the file does not.
  other_program("mv " + q(dir.path) + " " + q(dir.path.string() + "-moved") + " && mkdir " + q(dir.path));
  auto got = ev.settle();
  ASSERT_FALSE(got.empty());
  // The number of events is left open for a move; what counts is that each one names the file and
  // reports it gone.
  for (const auto& c : got) {
    EXPECT_EQ(c.path, a.string());
    EXPECT_FALSE(c.exists);
  }
  std::error_code ec;
  // The moved folder has a name TempDir does not know, so it is removed by hand.
  fs::remove_all(dir.path.string() + "-moved", ec);
}

TEST(ContentHash, IsSha256OfTheBytes) {
  auto h = content_hash("abc");
  std::string hex;
  // Two digits for each byte, high half first: 0xba gives "b", then "a".
  for (unsigned char c : h) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // With an explicit length of 1, the zero byte is content; it must not hash like empty input.
  EXPECT_NE(content_hash(""), content_hash(std::string_view("\0", 1)));
}

TEST(Debounce, TakeDuePathsTakesOnlyThoseWhoseDeadlinePassed) {
  auto t0 = PathChannel::Clock::now();
  std::map<std::string, PathChannel::Clock::time_point> pending{
      {"/a", t0 - 1ms}, {"/b", t0}, {"/c", t0 + 1ms}};
  // A deadline equal to now is due, so /a and /b are taken and /c, one millisecond later, stays.
  // Taken paths leave the map, which makes the repeated call empty.
  EXPECT_EQ(take_due_paths(pending, t0), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(take_due_paths(pending, t0).empty());
  EXPECT_EQ(take_due_paths(pending, t0 + 1ms), std::vector<std::string>{"/c"});
}

TEST(Debounce, APathSettlesOnceAfterItWasQuietAndTheLoopEndsWhenTheChannelCloses) {
  PathChannel ch;
  std::mutex mu;
  std::vector<std::pair<std::string, PathChannel::Clock::time_point>> settled;
  std::thread t([&] {
    debounce_loop(ch, 100ms, [&](const std::string& p) {
      std::lock_guard lock(mu);
      settled.emplace_back(p, PathChannel::Clock::now());
    });
  });
  auto start = PathChannel::Clock::now();
  ch.send("/a");
  ch.send("/b");
  std::this_thread::sleep_for(60ms);
  ch.send("/a");  // restarts a's quiet period
  // On the time line, /a and /b are sent at 0 ms and /a again at 60 ms, so /b is due at about 100
  // ms and /a at 160 ms. Closing at about 310 ms leaves room for both.
  std::this_thread::sleep_for(250ms);
  // The loop ends when the channel closes, so this has to come before join(), which would
  // otherwise wait for ever.
  ch.close();
  t.join();
  // No lock is needed here: the thread that filled the list has been joined.
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[0].first, "/b");
  EXPECT_EQ(settled[1].first, "/a");
  EXPECT_GE(settled[0].second - start, 100ms);
  EXPECT_GE(settled[1].second - start, 160ms);
}

TEST(UnwatchByState, ReleasesThroughTheRegisteredStateAndEndsTheProcessWithoutOne) {
  // The exit happens in a child process of the death test. It must run before manage() below,
  // because with a registered state the call would return normally.
  EXPECT_EXIT(unwatch_by_state(headless_app(), "/tmp/a.md"), ::testing::ExitedWithCode(101),
              "state\\(\\) called before manage\\(\\) for quillory_lib::watch::WatchState");
  TempDir dir;
  fs::path a = dir.path / "a.md";
  auto state = std::make_shared<WatchState>([](const FileChanged&) {});
  ASSERT_TRUE(watch_file(*state, a.string()).ok());
  ASSERT_TRUE(headless_app().states().manage(state));
  // The release finds its WatchState through the app alone, yet the count of the very object
  // created here goes down.
  unwatch_by_state(headless_app(), a.string());
  EXPECT_EQ(state->file_count(a), 0u);
}

// A document opened through a link in one folder whose file lies in another.
class LinkedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir.path / "real");
    fs::create_directory(dir.path / "links");
    put(target, "start\n");
    fs::create_symlink(target, link);
    // The watch is set on the link's path, so events must carry that path and not the target's.
    ASSERT_TRUE(watch_file(w, link.string()).ok());
  }
  TempDir dir;
  fs::path target = dir.path / "real" / "a.md";
  fs::path link = dir.path / "links" / "a.md";
  Events ev;
  WatchState w{ev.sink()};
};

TEST_F(LinkedFile, ChangesOfTheFileItResolvesToAreTheDocumentsAndOwnSavesStaySilent) {
  // The folder of the real file is watched besides the link's own, because a write to the target
  // changes nothing in the folder of the link.
  EXPECT_EQ(w.folder_count(dir.path / "real"), 1u);
  own_save(w, link, "mine\n");
  EXPECT_TRUE(ev.settle().empty()) << "own save through the link echoed";
  EXPECT_TRUE(fs::is_symlink(link));
  const std::string tmp = q(dir.path / "real" / ".a.md.tmp");
  // Three ways to change the target: an append in place, sed -i, which puts a new file in the old
  // one's place, and a rename over it.
  for (const std::string& script :
       {"printf 'theirs\\n' >> " + q(target), "sed -i s/mine/MINE/ " + q(target),
        "printf 'renamed\\n' > " + tmp + " && mv " + tmp + " " + q(target)}) {
    other_program(script);
    auto got = ev.settle();
    ASSERT_EQ(got.size(), 1u) << script;
    EXPECT_EQ(got[0].path, link.string()) << script;
    EXPECT_TRUE(got[0].exists) << script;
  }
  unwatch_file(w, link.string());
  // A single release drops both folders, the link's and the target's.
  EXPECT_EQ(w.folder_count(dir.path / "real"), 0u);
  EXPECT_TRUE(w.platform_watches().empty());
}

TEST_F(LinkedFile, ALinkPointedElsewhereIsFollowedToItsNewFile) {
  fs::create_directory(dir.path / "other");
  fs::path second = dir.path / "other" / "b.md";
  put(second, "second\n");
  // -f replaces the existing link, and -n treats it as a link even if it leads to a folder.
  other_program("ln -sfn " + q(second) + " " + q(link));
  ASSERT_FALSE(ev.settle().empty());
  other_program("printf 'more\\n' >> " + q(second));
  auto got = ev.settle();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, link.string());
  // The watch has moved with the link: the old target's folder is released, so a write there is
  // silent below.
  EXPECT_EQ(w.folder_count(dir.path / "real"), 0u);
  other_program("printf 'more\\n' >> " + q(target));
  EXPECT_TRUE(ev.settle().empty()) << "the file it no longer names";
}

TEST_F(WatchedFile, AFolderRemovedAndMadeAgainIsWatchedAgain) {
  const std::string away = q(dir.path.string() + "-gone");
  // Deleting and moving are different cases: a moved folder lives on under its new name while a
  // new one takes the old path, and the watch must follow the path.
  for (const std::string& remove : {"rm -rf " + q(dir.path), "mv " + q(dir.path) + " " + away}) {
    other_program(remove + " && mkdir -p " + q(dir.path));
    auto gone = ev.settle();
    ASSERT_FALSE(gone.empty());
    EXPECT_FALSE(gone[0].exists);
    other_program("printf 'back\\n' > " + q(a));
    auto got = ev.settle();
    ASSERT_FALSE(got.empty()) << "no event once the folder was back";
    EXPECT_EQ(got.back().path, a.string());
    EXPECT_TRUE(got.back().exists);
    other_program("printf 'again\\n' >> " + q(a));
    got = ev.settle();
    // Exactly one event shows that the new watch is in place and has not been set up twice.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].exists);
  }
  EXPECT_EQ(w.platform_watches(), std::vector<std::string>{dir.path.string()});
  fs::remove_all(dir.path.string() + "-gone");
}

TEST_F(WatchedFile, AFolderMadeAgainWithTheFileInItAlreadyIsReadAtOnce) {
  // A second tree beside the TempDir, so that both the file's folder and that folder's parent can
  // be removed while a.md stays watched.
  fs::path parent = dir.path.parent_path() / (dir.path.filename().string() + "-up");
  fs::path deep = parent / "sub";
  fs::create_directories(deep);
  fs::path b = deep / "b.md";
  put(b, "b\n");
  ASSERT_TRUE(watch_file(w, b.string()).ok());
  other_program("rm -rf " + q(parent));
  ev.settle();
  // Made again in one go, the file written before the watch could be set up again.
  other_program("mkdir -p " + q(deep) + " && printf 'fresh\\n' > " + q(b));
  // The file may be written before the new watch exists, and then no notification comes for it.
  // The event therefore depends on the file being looked at when the watch is set up again; the
  // window is longer to allow for that.
  auto got = ev.settle(600ms);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().path, b.string());
  EXPECT_TRUE(got.back().exists);
  fs::remove_all(parent);
}

TEST_F(WatchedFile, AWriterThatKeepsTheFileOpenIsSeenOnceItIsQuiet) {
  // Writes a line, holds the file 1.5 s, writes another and closes it.
  pid_t pid = start_other_program("exec 3>>" + q(a) + "; printf 'one\\n' >&3; sleep 1.5; printf 'two\\n' >&3; exec 3>&-");
  auto started = std::chrono::steady_clock::now();
  // The limit of 1300 ms is shorter than the 1.5 s for which the file is held, so an event in time
  // cannot come from the close.
  auto got = ev.wait_for(1, 1300ms);
  auto seen = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(got.size(), 1u) << "not seen while the writer held the file";
  EXPECT_GE(seen, 250ms) << "reported before it was quiet";
  int status = 0;
  // Waits for the second line and the close before the last window is opened.
  waitpid(pid, &status, 0);
  got = ev.settle();
  ASSERT_FALSE(got.empty()) << "the close after the second line";
  EXPECT_TRUE(got.back().exists);
}

TEST_F(WatchedFile, AWriterThatNeverPausesIsStillSeenEverySecond) {
  // About 3 s of writing with gaps of 0.1 s, so a rule that only waits for quiet would report
  // nothing until the end.
  pid_t pid = start_other_program("exec 3>>" + q(a) + "; for i in $(seq 30); do printf 'x\\n' >&3; sleep 0.1; done");
  // The limit of 2.8 s ends before the writer does, so both events have to come while it is still
  // writing.
  auto got = ev.wait_for(2, 2800ms);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_GE(got.size(), 2u);
}

TEST(WatchedSameFile, ALinkOrAHardLinkToAWatchedFileNamesIt) {
  TempDir dir;
  fs::path a = dir.path / "a.md", other = dir.path / "b.md";
  put(a, "a");
  put(other, "b");
  fs::create_symlink(a, dir.path / "link.md");
  // A hard link has its own name and no link to resolve, so comparing resolved paths would miss
  // it; the files themselves must be compared.
  fs::create_hard_link(a, dir.path / "hard.md");
  Events ev;
  WatchState w(ev.sink());
  ASSERT_TRUE(watch_file(w, a.string()).ok());
  for (const fs::path& p : {a, dir.path / "link.md", dir.path / "hard.md", dir.path / "." / "a.md"}) {
    // The answer is the path under which the file is watched, whichever name was asked about.
    EXPECT_EQ(watched_same_file(w, p.string()), a.string()) << p;
  }
  EXPECT_EQ(watched_same_file(w, other.string()), std::nullopt);
  // A missing file and, below, the folder itself are no match rather than an error.
  EXPECT_EQ(watched_same_file(w, (dir.path / "missing.md").string()), std::nullopt);
  EXPECT_EQ(watched_same_file(w, dir.path.string()), std::nullopt);
}
