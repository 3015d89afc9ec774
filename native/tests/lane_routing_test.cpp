/*
 * Checks which thread route_invoke runs a request on: the single disk lane for the listed
 * commands, the calling thread for the others. Most tests start a lane with recording_dispatch,
 * which notes the command and answers with its thread's name, then read that answer through a
 * MemoryReply. The recorded names and the gate are globals shared with the lane thread, so the
 * fixture resets them before each test.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "disk_lane.hpp"
#include "dispatch_support.hpp"
#include "lib_commands.hpp"

using dispatch_test::MemoryReply;
using shell::Json;

namespace {

// A stand-in dispatcher that answers with the name of the thread it ran on, so the tests see
// where each request went. "fault" commands throw; "late_fault" answers, then throws.
std::mutex g_mu;
// Guarded by g_mu, as the lane and the calling thread both add to it.
std::vector<std::string> g_ran;  // command names in the order they ran
std::shared_future<void> g_gate;  // read_file waits on it when set

std::string thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

bool recording_dispatch(shell::Request& req) {
  {
    // Recorded before the gate and the faults, so held and failing commands are listed too. The
    // lock ends with this block; otherwise a command waiting at the gate would block every other
    // one.
    std::lock_guard lock(g_mu);
    g_ran.push_back(req.cmd);
  }
  // A default-made future is not valid, and waiting on it would be undefined, so tests without a
  // gate skip this.
  if (req.cmd == "read_file" && g_gate.valid()) g_gate.wait();
  if (req.args.value("fault", false)) throw std::runtime_error("boom");
  req.reply->resolve(Json(thread_name()));
  if (req.args.value("late_fault", false)) throw std::logic_error("after the answer");
  return true;
}

// The reply outlives the request so that a test can wait on it later; `handled` is what
// route_invoke returned.
struct Sent {
  std::shared_ptr<MemoryReply> reply;
  bool handled;
};

Sent send(DiskLane& lane, const std::string& cmd, Json args = Json::object()) {
  std::shared_ptr<MemoryReply> reply;
  auto req = dispatch_test::make_request(cmd, std::move(args), reply);
  bool handled = route_invoke(lane, req);
  return {reply, handled};
}

class LaneRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(g_mu);
    g_ran.clear();
    g_gate = {};
  }
};

}  // namespace

TEST(LaneMembership, ExactCaseSensitiveWholeNames) {
  struct Case {
    const char* name;
    bool lane;
  };
  // Near misses of real names: other case, a cut-off name, a space before or after. Each must fall
  // outside the lane.
  for (auto c : std::vector<Case>{{"read_file", true},
                                  {"write_file", true},
                                  {"patch_settings", true},
                                  {"terminal_open", true},
                                  {"app_quit", true},
                                  {"relaunch_for_update", true},
                                  {"Write_file", false},
                                  {"WRITE_FILE", false},
                                  {"read", false},
                                  {"write_file ", false},
                                  {" write_file", false},
                                  {"relaunch_for", false},
                                  {"get_settings", false},
                                  {"take_pending_open", false},
                                  {"is_dir", false},
                                  {"", false}}) {
    EXPECT_EQ(is_disk_lane_command(c.name), c.lane) << c.name;
  }
  // Adding or removing a lane command means changing this number as well.
  EXPECT_EQ(DISK_LANE_COMMANDS.size(), 39u);
}

TEST_F(LaneRouting, LaneCommandsRunOnTheLaneAndOthersOnTheCallingThread) {
  DiskLane lane = start_disk_lane(&recording_dispatch);
  auto w = send(lane, "write_file");
  auto g = send(lane, "get_settings");
  EXPECT_TRUE(w.handled);
  EXPECT_TRUE(g.handled);
  ASSERT_TRUE(g.reply->answered());  // answered before route_invoke returned
  // thread_name() here is evaluated on the test's own thread, which is the calling thread.
  EXPECT_EQ(g.reply->wait()->value, Json(thread_name()));
  EXPECT_EQ(w.reply->wait()->value, Json("disk-lane"));
}

TEST_F(LaneRouting, LaneRunsRequestsOneAtATimeInArrivalOrder) {
  DiskLane lane = start_disk_lane(&recording_dispatch);
  std::vector<Sent> sent;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back(i % 2 ? "write_file" : "patch_settings");
    sent.push_back(send(lane, names.back()));
  }
  names.push_back("app_quit");
  sent.push_back(send(lane, "app_quit"));
  // Each command is recorded before it is answered, so once all answers are in, g_ran is complete.
  // The lock is taken only afterwards, since holding it here would stop the dispatcher from
  // recording.
  for (auto& s : sent) ASSERT_TRUE(s.reply->wait()) << "unanswered";
  std::lock_guard lock(g_mu);
  EXPECT_EQ(g_ran, names);  // the quit ran only after every write before it
}

TEST_F(LaneRouting, AFaultingLaneCommandIsAnsweredAndTheNextStillRuns) {
  DiskLane lane = start_disk_lane(&recording_dispatch);
  // Both streams are captured and joined, so the check does not depend on which one the log uses.
  // Capture ends only after both answers have arrived.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto bad = send(lane, "write_file", {{"fault", true}});
  auto next = send(lane, "read_file");
  auto bad_answer = bad.reply->wait();
  auto next_answer = next.reply->wait();
  std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bad_answer && next_answer);
  EXPECT_EQ(bad_answer->line(), R"({"err":{"code":"COMMAND_PANICKED","params":{"command":"write_file"}}})");
  EXPECT_EQ(next_answer->line(), R"({"ok":"disk-lane"})");
  EXPECT_NE(log.find("][quillory_lib::disk_lane][ERROR] disk lane: command write_file panicked; the lane goes on\n"),
            std::string::npos)
      << log;
}

TEST_F(LaneRouting, AFaultAfterTheAnswerLeavesTheFirstAnswer) {
  DiskLane lane = start_disk_lane(&recording_dispatch);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto on_lane = send(lane, "write_file", {{"late_fault", true}});
  auto on_main = send(lane, "get_settings", {{"late_fault", true}});
  auto a = on_lane.reply->wait();
  auto b = on_main.reply->wait();
  // The answer to the faulting command is sent before it throws, so having that answer says
  // nothing about the lane; a later command that is answered does.
  send(lane, "read_file").reply->wait();  // the lane went on past the fault
  std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->line(), R"({"ok":"disk-lane"})");
  EXPECT_EQ(b->line(), Json({{"ok", thread_name()}}).dump());
  // One delivery each: the fault handler must not add a COMMAND_PANICKED answer to a request
  // already answered.
  EXPECT_EQ(on_lane.reply->deliveries(), 1);
  EXPECT_EQ(on_main.reply->deliveries(), 1);
  EXPECT_NE(log.find("][quillory_lib][ERROR] command get_settings panicked"), std::string::npos) << log;
}

TEST_F(LaneRouting, AMainThreadFaultAnswersCommandPanicked) {
  DiskLane lane = start_disk_lane(&recording_dispatch);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The fault is logged, and the capture only keeps that text out of the test output.
  auto s = send(lane, "get_settings", {{"fault", true}});
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.handled);
  ASSERT_TRUE(s.reply->answered());
  EXPECT_EQ(s.reply->wait()->line(), R"({"err":{"code":"COMMAND_PANICKED","params":{"command":"get_settings"}}})");
}

TEST_F(LaneRouting, WithTheLaneGoneLaneCommandsRunOnTheCallingThread) {
  // Makes both ends of the channel without starting a lane thread. Moving the receiver into a
  // block of its own destroys it there, so the lane command sent next has nobody to take it.
  auto [lane, rx] = make_lane_channel(&recording_dispatch);
  { LaneReceiver gone = std::move(rx); }
  auto w = send(lane, "write_file");
  EXPECT_TRUE(w.handled);
  ASSERT_TRUE(w.reply->answered());
  EXPECT_EQ(w.reply->wait()->value, Json(thread_name()));
}

TEST_F(LaneRouting, ASlowLaneCommandHoldsUpOnlyLaterLaneCommands) {
  std::promise<void> open;
  // g_gate is read without a lock, so it is set before the first request is sent.
  g_gate = open.get_future().share();
  DiskLane lane = start_disk_lane(&recording_dispatch);
  auto slow = send(lane, "read_file");
  auto queued = send(lane, "write_file");
  auto main = send(lane, "get_settings");
  EXPECT_TRUE(main.reply->answered());
  // read_file holds the lane at the gate, so the write behind it cannot be answered yet, while
  // get_settings already has been. Opening the gate lets both lane commands finish in turn.
  EXPECT_FALSE(queued.reply->wait(std::chrono::milliseconds(50)));
  open.set_value();
  EXPECT_TRUE(slow.reply->wait());
  EXPECT_TRUE(queued.reply->wait());
}

TEST_F(LaneRouting, TheRealHandlerLeavesUnknownNamesUnanswered) {
  DiskLane lane = start_disk_lane();
  std::shared_ptr<MemoryReply> reply;
  auto req = dispatch_test::make_request("no_such_command", Json::object(), reply);
  EXPECT_FALSE(route_invoke(lane, req));
  EXPECT_FALSE(reply->answered());
  // An unhandled request keeps its name, so the caller can still use it.
  EXPECT_EQ(req.cmd, "no_such_command");
}
