// quillory-invoke as a real process: requests on standard input, one answer a line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "dispatch_support.hpp"
#include "lib_commands.hpp"
#include "shell/json.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

struct Outcome {
  // The raw wait status, to be read with WIFEXITED and WEXITSTATUS; it is not the exit code
  // itself.
  int status = -1;
  std::vector<Json> lines;          // every line written, in order
  // Holds only answers with a numeric id, and a second answer to the same id replaces the first.
  // Order, repeats and null ids can be seen only in `lines`.
  std::map<std::int64_t, Json> by_id;  // answers by id
};

class InvokeRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillory-invoke-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome run(const std::string& input) {
    auto child = dispatch_test::run_invoke(root_, input);
    Outcome r;
    r.status = child.status;
    const std::string& text = child.out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] != '{') continue;  // log lines go to standard error
      Json j = Json::parse(line);
      r.lines.push_back(j);
      if (j.contains("id") && j["id"].is_number()) r.by_id[j["id"].get<std::int64_t>()] = j;
    }
    return r;
  }

  fs::path root_;
};

// dump() without indentation escapes line breaks inside strings, so a request always takes exactly
// one line.
std::string request(int id, std::string_view cmd, const Json& args = Json::object()) {
  return Json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump() + "\n";
}

}  // namespace

// Each command is sent without arguments, so many answer with an error about a missing key. That
// still proves the name was found: only the "not found" text counts as a failure.
TEST_F(InvokeRuns, EveryCommandIsReachableByName) {
  // Quitting, relaunching and updating would end or replace the runner; they are left out here.
  const std::set<std::string_view> ends_the_run = {"app_quit", "relaunch", "relaunch_for_update", "quit_confirmed",
                                                   "update_attempt"};
  std::string input;
  std::map<int, std::string> sent;
  int id = 0;
  for (const auto& row : command_table()) {
    if (ends_the_run.count(row.name)) continue;
    sent[++id] = std::string(row.name);
    input += request(id, row.name);
  }
  input += request(++id, "no_such_command");
  Outcome r = run(input);
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
  for (const auto& [n, name] : sent) {
    ASSERT_TRUE(r.by_id.count(n)) << name << " was not answered";
    // A successful answer has no "err"; value() then gives null, which differs from the "not
    // found" text as it should.
    EXPECT_NE(r.by_id[n].value("err", Json()), Json("Command " + name + " not found")) << name;
  }
  // `id` still holds the number of the last request, the unknown name. If it went unanswered,
  // operator[] would create a null entry and the comparison would fail.
  EXPECT_EQ(r.by_id[id].dump(), Json({{"id", id}, {"err", "Command no_such_command not found"}}).dump());
}

TEST_F(InvokeRuns, AnswersAsThePageReceivesThem) {
  fs::create_directories(root_ / "home" / "notes");
  std::string notes = (root_ / "home" / "notes").string();
  // Seven lines go in. Request 3 lacks a key, request 5 carries a key its command does not read,
  // the sixth line is no JSON at all, and the last is JSON without a "cmd".
  Outcome r = run(request(1, "is_dir", {{"path", notes}}) + request(2, "paths_exist", {{"paths", {notes, notes + "/x"}}}) +
              request(3, "write_file", {{"path", notes + "/a.md"}}) +
              request(4, "revert_default_app") + request(5, "capabilities", {{"unread", 1}}) +
              "this is not json\n" + R"({"id":6,"args":{}})" "\n");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
  EXPECT_EQ(r.by_id[1].dump(), R"({"id":1,"ok":true})");
  EXPECT_EQ(r.by_id[2].dump(), R"({"id":2,"ok":[true,false]})");
  EXPECT_EQ(r.by_id[3].dump(),
            R"({"id":3,"err":"invalid args `content` for command `write_file`: command write_file missing required key content"})");
  EXPECT_EQ(r.by_id[4].dump(),
            R"({"id":4,"err":{"code":"REVERT_DEFAULT_APP_FAILED","params":{"detail":"unsupported platform"}}})");
  EXPECT_EQ(r.by_id[5].dump(), R"({"id":5,"ok":{"agentBridge":false}})");
  EXPECT_EQ(r.by_id[6].dump(), R"({"id":6,"err":"malformed request"})");
  // A line that cannot be parsed has no id to answer to, so its answer carries null and has to be
  // looked for in `lines`; the request without "cmd" is answered under its own id 6.
  bool malformed_line = false;
  for (const auto& l : r.lines) malformed_line |= l.dump() == R"({"id":null,"err":"malformed request"})";
  EXPECT_TRUE(malformed_line);
}

TEST_F(InvokeRuns, LaneCommandsAnswerInTheOrderSent) {
  // Fixed-answer lane commands interleaved with main-thread and pool commands.
  const char* lane[] = {"cli_status", "set_default_app", "bundled_cli_status", "default_app_status", "install_cli"};
  std::string input;
  std::vector<int> lane_ids;
  // Every third request, starting with 1, is a lane command: 1, 4, 7 and so on to 199, 67 in all.
  // Over these ids i % 5 passes through all five names (1, 4, 2, 0, 3).
  for (int i = 1; i <= 200; ++i) {
    if (i % 3 == 0) {
      input += request(i, "capabilities");
    } else if (i % 3 == 1) {
      input += request(i, lane[i % 5]);
      lane_ids.push_back(i);
    } else {
      input += request(i, "is_dir", {{"path", "/"}});
    }
  }
  Outcome r = run(input);
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
  EXPECT_EQ(r.by_id.size(), 200u);  // every request answered before the runner ended
  std::vector<int> lane_order;
  std::set<int> lane_set(lane_ids.begin(), lane_ids.end());
  for (const auto& l : r.lines) {
    // Lines without an id count as 0, which is never a lane id because ids start at 1.
    int n = l.value("id", 0);
    if (lane_set.count(n)) lane_order.push_back(n);
  }
  // Comparing the whole sequences also catches a lane answer that is lost or written twice. The
  // other commands may be answered anywhere in between.
  EXPECT_EQ(lane_order, lane_ids);
}

TEST_F(InvokeRuns, AWriteSentBeforeAQuitIsAnsweredFirst) {
  // The quit is a lane command too: it runs only after the write queued before it.
  std::string path = (root_ / "home" / "before-quit.md").string();
  // Request 3 follows the quit, and nothing is asserted about its answer.
  Outcome r = run(request(1, "write_file", {{"path", path}, {"content", "kept"}}) + request(2, "app_quit") +
                  request(3, "capabilities"));
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
  ASSERT_TRUE(r.by_id.count(1)) << "the write was not answered before the process ended";
  // The starting values cover a quit that ends the process without an answer: quit_at then stays
  // one past the last line, and the write still counts as earlier.
  std::size_t write_at = 0, quit_at = r.lines.size();
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    if (r.lines[i].value("id", 0) == 1) write_at = i;
    if (r.lines[i].value("id", 0) == 2) quit_at = i;
  }
  EXPECT_LT(write_at, quit_at);
  // An error answer also satisfies the ordering, so the file is compared only when the write
  // reports success.
  if (r.by_id[1].contains("ok")) {
    std::ifstream f(path);
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "kept");
  }
}

TEST_F(InvokeRuns, WritesAndReadsOfOneFileRunInTheOrderSent) {
  std::string path = (root_ / "home" / "order.md").string();
  std::string input;
  // Writes take the odd ids and reads the even ones: round 0 uses 1 and 2, round 19 uses 39 and
  // 40. Each round writes a different text, so a read that ran early or late would show a
  // neighbour's value.
  for (int i = 0; i < 20; ++i) {
    input += request(2 * i + 1, "write_file", {{"path", path}, {"content", "v" + std::to_string(i)}});
    input += request(2 * i + 2, "read_file", {{"path", path}});
  }
  Outcome r = run(input);
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(r.by_id.count(2 * i + 2));
    // Each read sees exactly the write sent just before it.
    EXPECT_EQ(r.by_id[2 * i + 2].dump(),
              Json({{"id", 2 * i + 2}, {"ok", {{"path", path}, {"content", "v" + std::to_string(i)}}}}).dump());
  }
  // Read after the process has ended, so this is what the last write left on disk.
  std::ifstream f(path);
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "v19");
}
