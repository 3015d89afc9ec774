/*
 * Checks that background tasks and command bodies cannot hold up or bring down their neighbours.
 * Blocked tasks must leave room for a later command, a throwing task must leave the pool working,
 * and guard_command must turn an exception into a log record and at most one answer.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "async_tasks.hpp"
#include "dispatch_support.hpp"
#include "lib_commands.hpp"

using dispatch_test::MemoryReply;
using shell::Json;

TEST(AsyncPool, WaitingTasksDoNotHoldUpLaterCommands) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::vector<std::future<void>> waiting;
  for (int i = 0; i < 24; ++i) {  // more than the core workers
    auto done = std::make_shared<std::promise<void>>();
    waiting.push_back(done->get_future());
    // The task shares ownership of its promise, because the loop's own pointer is gone before the
    // gate opens.
    async_tasks::spawn([gate, done] {
      gate.wait();  // a dialog or a download that takes its time
      done->set_value();
    });
  }
  std::shared_ptr<MemoryReply> reply;
  auto req = dispatch_test::make_request("is_dir", {{"path", "/"}}, reply);
  ASSERT_TRUE(dispatch_command(req));
  // The gate is still shut here, so an answer within the limit cannot have waited for one of the
  // 24 tasks to end.
  auto a = reply->wait(std::chrono::seconds(5));
  // Opened before the assertion, so the tasks are released whether or not an answer came.
  open.set_value();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->line(), R"({"ok":true})");
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(AsyncPool, ATaskThatThrowsEndsOnlyItself) {
  async_tasks::spawn([] { throw std::runtime_error("boom"); });
  std::promise<int> later;
  async_tasks::spawn([&] { later.set_value(7); });
  auto f = later.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

TEST(CommandGuard, AFaultIsAnsweredOnceAndLogged) {
  struct Case {
    const char* what;
    bool answers_first;
    bool throws;
    const char* answer;
    bool logged;
  };
  for (auto c : std::vector<Case>{
           {"throws before answering", false, true, R"({"err":{"code":"COMMAND_PANICKED","params":{"command":"open_image"}}})", true},
           {"throws after answering", true, true, R"({"ok":"first"})", true},
           {"answers and returns", true, false, R"({"ok":"first"})", false},
       }) {
    auto reply = std::make_shared<MemoryReply>();
    // Both names refer to one object: the body answers through the handle, and the test counts
    // deliveries through the reply.
    shell::ReplyHandle handle = reply;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // When the body throws after resolving, the first answer stands and the fault shows up only in
    // the log, so deliveries stays at 1.
    guard_command("open_image", handle, "quillory_lib", "command {} panicked", [&] {
      if (c.answers_first) handle->resolve(Json("first"));
      if (c.throws) throw std::out_of_range("index");
    });
    std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    auto a = reply->wait();
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->line(), c.answer) << c.what;
    EXPECT_EQ(reply->deliveries(), 1) << c.what;
    EXPECT_EQ(log.find("][quillory_lib][ERROR] command open_image panicked\n") != std::string::npos, c.logged)
        << c.what << ": " << log;
  }
}
