#include "async_tasks.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/logger.hpp"

namespace async_tasks {
namespace {

using Clock = std::chrono::steady_clock;

// Past this many workers the pool stops growing and tasks wait their turn.
constexpr int kMaxWorkers = 256;
// A task that waited this long while every worker was busy gets a new worker started.
constexpr auto kStall = std::chrono::milliseconds(5);
// A worker above the core count ends after this long without work.
constexpr auto kIdleLinger = std::chrono::seconds(30);

int core_workers() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u)); }

struct Task {
  std::function<void()> fn;
  Clock::time_point queued;
};

// Core workers take the tasks; a monitor watches the queue and adds a worker whenever the
// oldest task has stalled while no worker took anything (they all wait on a dialog or the
// network), so a burst of quick tasks does not grow the pool but blocked workers do.
class Pool {
 public:
  void spawn(std::function<void()> fn) {
    bool start = false, wake_monitor = false;
    {
      std::lock_guard lock(mu_);
      tasks_.push_back({std::move(fn), Clock::now()});
      if (idle_ == 0 && workers_ < core_) {
        ++workers_;
        start = true;
      }
      if (!monitor_started_) {
        monitor_started_ = true;
        start_thread([this] { monitor(); }, false);
      }
      wake_monitor = tasks_.size() == 1;
    }
    if (start) start_thread([this] { work(); }, true);
    work_cv_.notify_one();
    if (wake_monitor) monitor_cv_.notify_one();
  }

 private:
  void start_thread(std::function<void()> body, bool worker) {
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
      if (worker) {
        std::lock_guard lock(mu_);
        --workers_;
      }
      shell::log::warn("quillory_lib", "asynchronous pool: cannot start a thread: {}", e.what());
    }
  }

  void work() {
    pthread_setname_np(pthread_self(), "async-worker");
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      bool got = work_cv_.wait_for(lock, kIdleLinger, [&] { return !tasks_.empty(); });
      --idle_;
      if (!got) {
        if (workers_ > core_) break;
        continue;
      }
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      last_take_ = Clock::now();
      lock.unlock();
      try {
        task.fn();
      } catch (...) {
        // Tasks guard their own commands; whatever still escapes ends only this task.
      }
      task.fn = nullptr;
      lock.lock();
    }
    --workers_;
  }

  void monitor() {
    pthread_setname_np(pthread_self(), "async-monitor");
    std::unique_lock lock(mu_);
    for (;;) {
      monitor_cv_.wait(lock, [&] { return !tasks_.empty(); });
      monitor_cv_.wait_for(lock, kStall);
      if (tasks_.empty() || idle_ > 0) continue;
      // Grow only when the workers are stuck, not merely busy: nothing was taken for a while.
      auto now = Clock::now();
      if (now - tasks_.front().queued >= kStall && now - last_take_ >= kStall && workers_ < kMaxWorkers) {
        ++workers_;
        lock.unlock();
        start_thread([this] { work(); }, true);
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable monitor_cv_;
  std::deque<Task> tasks_;
  const int core_ = core_workers();
  int workers_ = 0;
  int idle_ = 0;
  bool monitor_started_ = false;
  Clock::time_point last_take_{};
};

Pool& pool() {
  // Never destroyed: detached workers may still wait on it while the process exits.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().spawn(std::move(task)); }

}  // namespace async_tasks
