/*
 * A locked queue feeds paths to one loop, which keeps a deadline per path and sleeps until the
 * earliest of them. Senders only queue; settle runs on the loop's own thread, so a slow one delays
 * the paths behind it.
 */
#include "debounce.hpp"

bool PathChannel::send(std::string path) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(path));
  }
  cv_.notify_one();
  return true;
}

void PathChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

PathChannel::Recv PathChannel::recv_until(std::optional<Clock::time_point> deadline, std::string& out) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !queue_.empty() || closed_; };
  if (deadline) {
    // The condition is checked once more at the deadline, so a path already queued wins over
    // Timeout.
    if (!cv_.wait_until(lock, *deadline, ready)) return Recv::Timeout;
  } else {
    cv_.wait(lock, ready);
  }
  // Closed is answered only when the queue is empty: paths sent before close() still come out
  // first.
  if (queue_.empty()) return Recv::Closed;
  out = std::move(queue_.front());
  queue_.pop_front();
  return Recv::Path;
}

std::vector<std::string> take_due_paths(std::map<std::string, PathChannel::Clock::time_point>& pending,
                                        PathChannel::Clock::time_point now) {
  std::vector<std::string> due;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->second <= now) {
      due.push_back(it->first);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

void debounce_loop(PathChannel& rx, std::chrono::milliseconds quiet,
                   const std::function<void(const std::string&)>& settle) {
  std::map<std::string, PathChannel::Clock::time_point> pending;
  for (;;) {
    std::optional<PathChannel::Clock::time_point> deadline;
    for (const auto& [path, at] : pending) {
      if (!deadline || at < *deadline) deadline = at;
    }
    std::string path;
    switch (rx.recv_until(deadline, path)) {
      case PathChannel::Recv::Path:
        // With a quiet time of 200 ms, events at 0 and 150 ms settle once, at about 350 ms.
        pending[path] = PathChannel::Clock::now() + quiet;
        break;
      case PathChannel::Recv::Timeout:
        for (const auto& p : take_due_paths(pending, PathChannel::Clock::now())) settle(p);
        break;
      case PathChannel::Recv::Closed:
        // Paths still waiting out their quiet time are dropped here, not settled.
        return;
    }
  }
}
