#pragma once
// A live quillory-invoke process: requests written while it runs, answers and events read as
// they come, with HOME and the XDG folders in a temporary folder of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/json.hpp"
#include "test_paths.hpp"

namespace invoke_test {

// In a child before exec: HOME and the XDG folders are root's home/, config/, data/, cache/
// and runtime/.
inline void point_folders_at(const std::filesystem::path& root) {
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
}

// root/home, config, data, cache and runtime (private), for a process pointed at them.
inline void make_folders(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  for (const char* d : {"home", "config", "data", "cache", "runtime"}) fs::create_directories(root / d);
  fs::permissions(root / "runtime", fs::perms::owner_all);
}

class InvokeProcess {
 public:
  // `root` holds home/, config/, data/, cache/ and runtime/ (created here); the console log
  // (standard error) goes to root/stderr.log.
  explicit InvokeProcess(const std::filesystem::path& root, std::map<std::string, std::string> env = {}) {
    make_folders(root);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      int err = ::open((root / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, STDERR_FILENO);
      point_folders_at(root);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      ::execl(QUILLORY_INVOKE_BIN, "quillory-invoke", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    reader_ = std::thread([this] { read_lines(); });
  }

  ~InvokeProcess() {
    close_input();
    if (reader_.joinable()) reader_.join();
    if (pid_ > 0) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }

  // Sends one request; answers its id.
  int send(const std::string& cmd, const shell::Json& args = shell::Json::object()) {
    int id = next_id_++;
    shell::Json req = {{"id", id}, {"cmd", cmd}, {"args", args}};
    std::string line = req.dump() + "\n";
    (void)!::write(to_child_, line.data(), line.size());
    return id;
  }

  // Sends a line as it stands, well-formed or not.
  void write_raw(const std::string& text) { (void)!::write(to_child_, text.data(), text.size()); }

  // The answer line of a request ({"id":..,"ok":..} or {"id":..,"err":..}); null on time-out.
  shell::Json answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    shell::Json found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& l : lines_) {
        if (l.contains("id") && l["id"] == id) return found = l, true;
      }
      return false;
    });
    return found;
  }

  // Sends and waits: the answer line.
  shell::Json call(const std::string& cmd, const shell::Json& args = shell::Json::object()) {
    return answer(send(cmd, args));
  }

  // Every event line named `name` received so far, after those already taken.
  std::vector<shell::Json> take_events(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<shell::Json> out;
    for (; taken_ < lines_.size(); ++taken_) {
      if (lines_[taken_].value("event", "") == name) out.push_back(lines_[taken_]["payload"]);
    }
    return out;
  }

  // Waits until an event line named `name` arrives after those already taken.
  bool wait_event(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (size_t i = taken_; i < lines_.size(); ++i) {
        if (lines_[i].value("event", "") == name) return true;
      }
      return false;
    });
  }

  // Every line received so far, as the process wrote it.
  std::vector<std::string> texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

  void close_input() {
    if (to_child_ >= 0) ::close(to_child_), to_child_ = -1;
  }

  // Closes the input and waits for the exit status.
  int finish() {
    close_input();
    if (reader_.joinable()) reader_.join();
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  void read_lines() {
    std::string buf;
    char chunk[8192];
    for (ssize_t n; (n = ::read(from_child_, chunk, sizeof chunk)) > 0;) {
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (line.empty() || line[0] != '{') continue;
        std::lock_guard lock(mu_);
        lines_.push_back(shell::Json::parse(line, nullptr, false));
        texts_.push_back(std::move(line));
        cv_.notify_all();
      }
    }
    ::close(from_child_);
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<shell::Json> lines_;
  std::vector<std::string> texts_;
  size_t taken_ = 0;
};

}  // namespace invoke_test
