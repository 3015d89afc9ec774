// The lifecycle with real processes: the program under the test display and quillory-invoke.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "invoke_process.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// An existing folder of the same name is emptied first, so a test that loops can reuse its name
// and still start from nothing.
fs::path fresh_root(const std::string& name) {
  auto d = fs::temp_directory_path() / ("ql-life-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  invoke_test::make_folders(d);
  return d;
}

// The program in its window, its output in `log` (standard error in `err_log` when one is named).
pid_t start_program(const fs::path& root, const fs::path& cwd, std::vector<std::string> args, const fs::path& log,
                    const fs::path& err_log = {}) {
  // The parent returns at once with the child's id, so the caller has to collect the process later
  // with wait_exit.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Appending makes each write land at the end of the file. With no separate error log, both
    // streams share this one descriptor and their lines stay in the order written.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int err = err_log.empty() ? out : ::open(err_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // The environment is changed after the fork, so only the child sees the new folders and
    // display settings and the test process keeps its own.
    invoke_test::point_folders_at(root);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Status 126 means the folder could not be entered and 127 that the program could not be
    // started. _exit skips the exit handlers and buffered output copied from the test process,
    // which would otherwise run or print twice.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // execv needs a null-terminated array of pointers. They point into `prog` and `args`, so both
    // strings and vector must stay unchanged until the call.
    std::vector<char*> argv;
    std::string prog = QUILLORY_BIN;
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(QUILLORY_BIN, argv.data());
    ::_exit(127);
  }
  return pid;
}

bool wait_for_text(const fs::path& p, const std::string& text, std::chrono::seconds limit) {
  // The steady clock keeps the limit right when the system time is changed. The whole file is read
  // again in every round, so text that arrives in two writes is still found.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (read_text(p).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The exit status, or -1 when the process did not end in time (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    // WNOHANG returns 0 while the process runs, and the loop goes on. Death by a signal gives 128
    // plus its number, for example 143 for SIGTERM (15), so it cannot pass for a clean 0. The wait
    // also reaps the process, so call this once per id.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // The blocking wait after the kill leaves no zombie behind. No real exit status is negative, so
  // -1 can only mean a timeout.
  return -1;
}

TEST(SecondLaunch, HandsItsPathsToTheRunningProgramAndEndsWithStatusZero) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test-native provides one)";
  auto root = fresh_root("handover");
  auto log = root / "first.log";
  pid_t first = start_program(root, root / "home", {"start.md"}, log);
  // The second launch must find a running instance. Starting it before this line appears would let
  // the two race to be the first.
  ASSERT_TRUE(wait_for_text(log, "startup: builder setup reached at ", std::chrono::seconds(30))) << read_text(log);

  pid_t second = start_program(root, root / "home", {"sub/new.md", "pic.png", "--flag"}, root / "second.log");
  EXPECT_EQ(wait_exit(second, std::chrono::seconds(20)), 0) << read_text(root / "second.log");
  auto made = root / "home" / "sub" / "new.md";
  // The second process may end before the first has handled its paths, so its exit status proves
  // nothing about them. The checks on disk therefore come after waiting for the first one's log
  // lines.
  EXPECT_TRUE(wait_for_text(log, "open request: " + made.string(), std::chrono::seconds(10))) << read_text(log);
  EXPECT_TRUE(wait_for_text(log, "open request: " + (root / "home" / "pic.png").string(), std::chrono::seconds(10)));
  EXPECT_TRUE(fs::is_regular_file(made));
  EXPECT_FALSE(fs::exists(root / "home" / "pic.png"));
  EXPECT_FALSE(fs::exists(root / "home" / "start.md"));  // the first start creates nothing
  // The second process writes no set-up line of its own, and no second instance ran.
  EXPECT_EQ(read_text(root / "second.log").find("builder setup reached"), std::string::npos);

  // A launch without paths only brings the window forward.
  pid_t third = start_program(root, root / "home", {}, root / "third.log");
  EXPECT_EQ(wait_exit(third, std::chrono::seconds(20)), 0) << read_text(root / "third.log");

  // SIGTERM quits cleanly like app_quit, also in resident mode.
  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, std::chrono::seconds(20)), 0) << read_text(log);
  fs::remove_all(root);
}

// Every path below `root` with its size, folders too.
std::string tree(const fs::path& root) {
  std::ostringstream out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out << fs::relative(e.path(), root).string() << (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "/")
        << "\n";
  return out.str();
}

struct Printed {
  int status;
  std::string out, err;
};

Printed run_to_end(const fs::path& root, const fs::path& logs, std::vector<std::string> args) {
  // Logs are opened for appending, so each run needs its own pair of names or earlier output would
  // be mixed in. The counter rises in the first name and is reused in the second: the first run
  // writes out-1.log and err-1.log.
  static int n = 0;
  auto out = logs / ("out-" + std::to_string(++n) + ".log"), err = logs / ("err-" + std::to_string(n) + ".log");
  int status = wait_exit(start_program(root, root / "home", std::move(args), out, err), std::chrono::seconds(20));
  return {status, read_text(out), read_text(err)};
}

// The expected version is read from the configuration in the source tree, so the test needs no
// edit when the version changes.
std::string version_line() {
  std::ifstream in(fs::path(QUILLORY_SOURCE_DIR) / "native/config/quillory.conf.json");
  return "quillory " + Json::parse(in)["version"].get<std::string>() + "\n";
}

// --help and --version print on standard output and end with 0: no window, nothing written in
// the user's folders, and with an instance running no hand-over of the other arguments.
TEST(CommandLine, HelpAndVersionPrintAndEndWithoutAWindowAFileOrAHandOver) {
  auto root = fresh_root("help");
  // The logs lie outside `root`, because the folder tree is compared before and after the runs and
  // a log inside it would count as a change.
  auto logs = fs::temp_directory_path() / ("ql-life-" + std::to_string(::getpid()) + "-help-logs");
  fs::remove_all(logs);
  fs::create_directories(logs);
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  // When both options are given the earlier one decides: "--version --help" prints the version.
  // Paths before or after them have no effect.
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: quillory [FILE|FOLDER]...\n"},
      {{"--version"}, version_line()},
      {{"new.md", "--version", "--help"}, version_line()},
      {{"--help", "other.md"}, "Usage: quillory [FILE|FOLDER]...\n"},
  };
  const std::string before = tree(root);
  for (const auto& c : cases) {
    auto p = run_to_end(root, logs, c.args);
    EXPECT_EQ(p.status, 0) << c.args[0] << p.err;
    EXPECT_TRUE(p.out.starts_with(c.starts)) << p.out;
    EXPECT_EQ(p.err, "");
  }
  EXPECT_EQ(tree(root), before);  // no scratch folder, settings, log or web view data

  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the hand-over half needs a display (make test-native provides one)";
  auto log = logs / "first.log";
  pid_t first = start_program(root, root / "home", {}, log);
  ASSERT_TRUE(wait_for_text(log, "startup: builder setup reached at ", std::chrono::seconds(30))) << read_text(log);
  for (const auto& c : cases) {
    auto p = run_to_end(root, logs, c.args);
    EXPECT_EQ(p.status, 0) << c.args[0] << p.err;
    EXPECT_TRUE(p.out.starts_with(c.starts)) << p.out;
  }
  ::kill(first, SIGTERM);
  // The log is read only after the program has ended, so a request handled late would still be in
  // it.
  EXPECT_EQ(wait_exit(first, std::chrono::seconds(20)), 0) << read_text(log);
  // The running program was handed nothing: no open request, no file made for one.
  EXPECT_EQ(read_text(log).find("open request"), std::string::npos) << read_text(log);
  EXPECT_FALSE(fs::exists(root / "home" / "new.md"));
  EXPECT_FALSE(fs::exists(root / "home" / "other.md"));
  fs::remove_all(root);
  fs::remove_all(logs);
}

TEST(QuitRoad, AppQuitRunsAfterTheLaneCommandsSentBeforeItAndEndsWithZero) {
  auto root = fresh_root("app-quit");
  invoke_test::InvokeProcess p(root);
  fs::path file = root / "home" / "watched.md";
  std::ofstream(file) << "x";
  // send does not wait for an answer, so both commands are on their way before either answer is
  // read. The returned ids then pick out the matching answers.
  int before = p.send("watch_file", {{"path", file.string()}});
  int quit = p.send("app_quit");
  auto a = p.answer(before);
  auto q = p.answer(quit);
  EXPECT_EQ(a.dump(), Json({{"id", before}, {"ok", nullptr}}).dump());
  EXPECT_EQ(q.dump(), Json({{"id", quit}, {"ok", nullptr}}).dump());
  // finish returns the raw wait status. WEXITSTATUS has a meaning only when WIFEXITED holds, so
  // that is checked first.
  int status = p.finish();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(root);
}

TEST(QuitRoad, ARelaunchThatCannotStartKeepsTheProgramRunning) {
  auto root = fresh_root("relaunch");
  invoke_test::InvokeProcess p(root);
  for (const char* cmd : {"relaunch", "relaunch_for_update"}) {
    // The failure must come back as an answer with a code. If the program quit before trying to
    // start its successor, the calls that follow would have nobody to answer them.
    auto r = p.call(cmd);
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_EQ(r["err"]["code"], "RELAUNCH_FAILED");
  }
  // Still here, and a later quit still works.
  EXPECT_EQ(p.call("take_pending_open")["ok"], Json::array());
  EXPECT_TRUE(read_text(root / "stderr.log").find("relaunch failed, the program keeps running") != std::string::npos);
  EXPECT_EQ(p.call("app_quit")["ok"], nullptr);
  int status = p.finish();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(root);
}

TEST(QuitRoad, AnUnknownQuitModeIsRefusedAndChangesNothing) {
  auto root = fresh_root("then");
  invoke_test::InvokeProcess p(root);
  // "Exit" differs from a valid mode only in its capital letter, which shows that names are
  // matched exactly.
  for (const char* then : {"later", "Exit"}) {
    auto r = p.call("quit_confirmed", {{"then", then}});
    ASSERT_TRUE(r.contains("err")) << r.dump();
    // The error here is plain text, not an object with a code as for a failed relaunch, because
    // the argument is refused before the command runs.
    EXPECT_EQ(r["err"],
              std::string("invalid args `then` for command `quit_confirmed`: unknown variant `") + then +
                  "`, expected one of `exit`, `restart`, `updateRelaunch`");
  }
  // An empty list shows that the refused calls left no action behind, and also that the process
  // still answers.
  EXPECT_EQ(p.call("take_pending_actions")["ok"], Json::array());
  auto ok = p.call("quit_confirmed", {{"then", "exit"}});
  EXPECT_EQ(ok["ok"], nullptr);
  EXPECT_EQ(WEXITSTATUS(p.finish()), 0);
  fs::remove_all(root);
}

// A quit mode is read from its name or from {name: null} alike; the headless shell cannot
// restart, so the restarting modes answer RELAUNCH_FAILED and the process runs on.
TEST(QuitRoad, EachQuitModeIsReadFromItsNameOrAOneKeyObject) {
  // A successful exit ends the process, so each form of it needs a process of its own. The four
  // restarting forms fail and leave it running, so they can share one.
  for (const char* exit_form : {R"("exit")", R"({"exit":null})"}) {
    auto root = fresh_root("mode");
    invoke_test::InvokeProcess p(root);
    for (const char* form : {R"("restart")", R"({"restart":null})", R"("updateRelaunch")", R"({"updateRelaunch":null})"}) {
      auto r = p.call("quit_confirmed", {{"then", Json::parse(form)}});
      ASSERT_TRUE(r.contains("err")) << form << " " << r.dump();
      EXPECT_EQ(r["err"]["code"], "RELAUNCH_FAILED") << form;
    }
    auto ok = p.call("quit_confirmed", {{"then", Json::parse(exit_form)}});
    // The id is copied from the answer itself, so this checks that the answer holds "id" and a
    // null "ok" and no other key.
    EXPECT_EQ(ok, Json({{"id", ok["id"]}, {"ok", nullptr}})) << exit_form;
    EXPECT_EQ(WEXITSTATUS(p.finish()), 0) << exit_form;
    fs::remove_all(root);
  }
}

TEST(TrayCommands, SyncTrayStateTakesHomesAndRefusesMalformedOnes) {
  auto root = fresh_root("tray");
  invoke_test::InvokeProcess p(root);
  auto ok = p.call("sync_tray_state", {{"homes", Json::array({{{"root", "/h"}, {"name", "h"}, {"files", Json::array()}}})}});
  EXPECT_EQ(ok["ok"], nullptr) << ok.dump();
  // The only difference from the accepted home is the missing "files" key: an empty list is valid,
  // an absent one is not.
  auto bad = p.call("sync_tray_state", {{"homes", Json::array({{{"root", "/h"}, {"name", "h"}}})}});
  ASSERT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_NE(bad["err"].get<std::string>().find("invalid args `homes` for command `sync_tray_state`"), std::string::npos);
  fs::remove_all(root);
}

}  // namespace
