// Watching through the headless program: events arrive as lines while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "invoke_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

namespace {
// Runs the headless program on a temporary folder and checks which file changes it reports as
// event lines. One file is watched, saved by the program, then rewritten and removed by the test,
// and the events are collected after each step; the log is read once the program has ended. The
// folder path is made canonical so that it matches the paths in events and errors.
fs::path make_root() {
  std::string tmpl = (fs::temp_directory_path() / "ql-watch-invoke-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  return fs::canonical(tmpl);
}
}  // namespace

TEST(WatchInvoke, OwnSavesAreSilentAndChangesByOthersArriveAsLines) {
  fs::path root = make_root();
  fs::path docs = root / "docs";
  fs::create_directories(docs);
  fs::path a = docs / "a.md";
  std::ofstream(a) << "one";
  {
    invoke_test::InvokeProcess p(root);
    EXPECT_EQ(p.call("watch_file", {{"path", a.string()}}).dump(), R"({"id":1,"ok":null})");
    // The second watch and the single release below leave one watch in force, so events must still
    // arrive.
    EXPECT_EQ(p.call("watch_file", {{"path", a.string()}}).dump(), R"({"id":2,"ok":null})");
    EXPECT_EQ(p.call("unwatch_file", {{"path", a.string()}}).dump(), R"({"id":3,"ok":null})");

    // The program's own save is no external change.
    EXPECT_EQ(p.call("write_file", {{"path", a.string()}, {"content", "mine"}}).dump(), R"({"id":4,"ok":null})");
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(p.take_events("ql:file-changed").empty());

    std::ofstream(a) << "two";
    ASSERT_TRUE(p.wait_event("ql:file-changed", 1000ms));
    // Waiting on after the first event lets a duplicate arrive too, so the size check proves
    // exactly one.
    std::this_thread::sleep_for(400ms);
    auto got = p.take_events("ql:file-changed");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dump(), Json({{"path", a.string()}, {"exists", true}}).dump());

    fs::remove(a);
    ASSERT_TRUE(p.wait_event("ql:file-changed", 1000ms));
    std::this_thread::sleep_for(400ms);
    got = p.take_events("ql:file-changed");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dump(), Json({{"path", a.string()}, {"exists", false}}).dump());

    auto failed = p.call("watch_file", {{"path", (root / "none" / "b.md").string()}});
    EXPECT_EQ(failed["err"]["code"], "WATCH_FAILED");
    // The error names the missing folder, not the file asked for.
    EXPECT_EQ(failed["err"]["params"]["path"], (root / "none").string());
    EXPECT_EQ(p.finish(), 0);
  }
  // The log line of each emitted event.
  std::ifstream log(root / "stderr.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("external change: " + a.string() + " (exists: true)"), std::string::npos) << text;
  EXPECT_NE(text.find("external change: " + a.string() + " (exists: false)"), std::string::npos);
  fs::remove_all(root);
}
