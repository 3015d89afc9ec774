#pragma once
// Requests answered into memory, for in-process tests of the command glue.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <cstdio>

#include "invoke_process.hpp"
#include "shell/request.hpp"
#include "test_paths.hpp"

namespace dispatch_test {

struct Answer {
  bool ok = false;
  shell::Json value;
  // The answer as a client reads it: {"ok":...} or {"err":...}, compact.
  std::string line() const {
    shell::Json j = shell::Json::object();
    j[ok ? "ok" : "err"] = value;
    return shell::json_text(j);
  }
};

class MemoryReply final : public shell::Reply {
 public:
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    return answer_;
  }
  int deliveries() {
    std::lock_guard lock(mu_);
    return deliveries_;
  }

 protected:
  void deliver(bool ok, shell::Json value) override {
    std::lock_guard lock(mu_);
    ++deliveries_;
    answer_ = Answer{ok, std::move(value)};
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int deliveries_ = 0;
};

inline shell::Request make_request(std::string cmd, shell::Json args, std::shared_ptr<MemoryReply>& reply) {
  reply = std::make_shared<MemoryReply>();
  shell::Request req;
  req.cmd = std::move(cmd);
  req.args = std::move(args);
  req.reply = reply;
  return req;
}

// Runs `in_child` in a child process whose standard output is a pipe; answers the child's wait
// status and everything it wrote.
struct ChildRun {
  int status = -1;
  std::string out;
};
template <class F>
ChildRun run_child(F in_child) {
  ChildRun r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    in_child();
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[8192];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &r.status, 0);
  return r;
}

#ifdef QUILLORY_INVOKE_BIN
// Runs quillory-invoke on `input` with HOME and the XDG folders under `root` (created here);
// standard error is dropped.
inline ChildRun run_invoke(const std::filesystem::path& root, const std::string& input) {
  namespace fs = std::filesystem;
  invoke_test::make_folders(root);
  const fs::path in = root / "in.jsonl";
  std::ofstream(in) << input;
  return run_child([&] {
    ::dup2(::open(in.c_str(), O_RDONLY), STDIN_FILENO);
    ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::execl(QUILLORY_INVOKE_BIN, "quillory-invoke", static_cast<char*>(nullptr));
    ::_exit(127);
  });
}
#endif

}  // namespace dispatch_test
