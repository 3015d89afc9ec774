#pragma once
// Paths handed on once they have been quiet for a while: one deadline per path, moved on by
// each new event for it. Nothing on this build waits for a settled path, so no thread runs it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// An unbounded channel of paths; closing it ends the receiver's loop.
class PathChannel {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Recv { Path, Timeout, Closed };
  // False once closed.
  bool send(std::string path);
  void close();
  // Waits for a path until the deadline (none: forever).
  Recv recv_until(std::optional<Clock::time_point> deadline, std::string& out);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

// Paths whose deadline is not later than `now`, removed from the pending map, in path order.
std::vector<std::string> take_due_paths(std::map<std::string, PathChannel::Clock::time_point>& pending,
                                        PathChannel::Clock::time_point now);
// Hands each path to `settle` once it has been quiet for `quiet`; returns when the channel closes.
void debounce_loop(PathChannel& rx, std::chrono::milliseconds quiet,
                   const std::function<void(const std::string&)>& settle);
