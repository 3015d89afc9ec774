#include "async_tasks.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/logger.hpp"

namespace async_tasks {
namespace {

// Workers beyond this many stop growing the pool; later tasks then queue.
constexpr int kMaxWorkers = 256;
// An idle worker above the resident ones ends after this long without work.
constexpr auto kIdleLinger = std::chrono::seconds(30);
constexpr int kResidentWorkers = 2;

class Pool {
 public:
  void spawn(std::function<void()> task) {
    bool start_worker = false;
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
      // Every queued task that finds no idle worker gets a new one (up to the cap).
      if (static_cast<int>(tasks_.size()) > idle_ && workers_ < kMaxWorkers) {
        ++workers_;
        start_worker = true;
      }
    }
    if (start_worker) {
      try {
        std::thread(&Pool::work, this).detach();
      } catch (const std::system_error& e) {
        std::lock_guard lock(mu_);
        --workers_;
        shell::log::warn("quillory_lib", "asynchronous pool: cannot start a worker: {}", e.what());
      }
    } else {
      cv_.notify_one();
    }
  }

 private:
  void work() {
    pthread_setname_np(pthread_self(), "async-worker");
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      bool got = cv_.wait_for(lock, kIdleLinger, [&] { return !tasks_.empty(); });
      --idle_;
      if (!got) {
        if (workers_ > kResidentWorkers) break;
        continue;
      }
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Tasks guard their own commands; whatever still escapes ends only this task.
      }
      task = nullptr;
      lock.lock();
    }
    --workers_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int workers_ = 0;
  int idle_ = 0;
};

Pool& pool() {
  // Lives until the process ends; workers may still hold it while exit runs.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().spawn(std::move(task)); }

}  // namespace async_tasks
