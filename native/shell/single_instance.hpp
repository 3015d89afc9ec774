#pragma once
// One running instance per user. The first process holds a lock file and listens on a Unix
// socket beside it; a later launch sends its arguments and working directory there as one
// bounded JSON message and ends. Only peers of the same user are heard.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/display.hpp"

namespace shell {

// What a later launch hands over. Texts are the raw bytes the system gave (not always UTF-8).
struct HandOver {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  display::Activation activation{};  // what the launch was given to have its window raised
};

// The largest message accepted; a later launch with more is refused before it is sent.
inline constexpr std::size_t kMaxHandOverBytes = 4 * 1024 * 1024;

// The wire form: {"args":[...],"cwd":...}, with "activation_token" and "startup_id" when the
// launch had them. A text that is valid UTF-8 is a JSON string, any
// other is an array of its byte values, so no byte is lost on the way.
std::string encode_handover(const HandOver& h);
// Strict: the keys above with the right types, no trailing text, within the bound.
std::optional<HandOver> decode_handover(std::string_view text, std::string* error);

class InstanceGuard {
 public:
  // Unguarded: the folder or the lock cannot be used; the process may run, unguarded.
  enum class Role { First, HandedOver, Failed, Unguarded };

  // Decides the role in `dir` (created 0700; refused when another user owns it).
  // First: this process holds the lock and listens. HandedOver: the running process took
  // `handover` and acknowledged it. Failed: another process holds the instance but could not
  // be reached; `error` says why.
  // With `takeover` (a relaunch), waits up to `wait` for the old process to let go instead of
  // handing over; after that it hands over like any later launch.
  static std::unique_ptr<InstanceGuard> acquire(const std::filesystem::path& dir, const HandOver& handover,
                                                bool takeover, std::chrono::milliseconds wait, Role* role,
                                                std::string* error);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Serves later launches on a thread of its own; each accepted hand-over goes to `deliver`
  // (called on that thread). Refusals are passed to `refused` with the reason.
  void serve(std::function<void(HandOver)> deliver, std::function<void(std::string)> refused);

  // Lets go of the instance: stops listening, removes the socket, releases the lock.
  void release();

  const std::filesystem::path& socket_path() const { return sock_path_; }

 private:
  InstanceGuard() = default;
  void serve_loop();
  // Answers and delivers one whole message, or refuses it.
  void finish_one(int fd, const std::string& text);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path sock_path_;
  std::thread thread_;
  std::function<void(HandOver)> deliver_;
  std::function<void(std::string)> refused_;
};

// The folder of the lock and the socket: $XDG_RUNTIME_DIR/com.vantor.quillory, else
// /tmp/com.vantor.quillory-<uid>.
std::filesystem::path instance_dir();

// Set in the environment of a relaunched process: it takes over instead of handing over.
inline constexpr const char* kTakeoverEnv = "QUILLORY_TAKEOVER";

}  // namespace shell
