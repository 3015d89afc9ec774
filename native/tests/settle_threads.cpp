// Under LeakSanitizer, a thread that ends while the leak check at exit stops the world can
// deadlock the process (the check and the thread's exit take the sanitizer's locks in opposite
// orders). Detached threads of the code under test (a home's scan, a pool worker) end just after
// their work, often right as the test's process exits, so before exit the process waits for its
// thread count to hold still.
#if defined(__SANITIZE_ADDRESS__)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

std::size_t thread_count() {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

class SettleThreads : public testing::Environment {
 public:
  void TearDown() override {
    using namespace std::chrono_literals;
    auto give_up = std::chrono::steady_clock::now() + 3s;
    std::size_t seen = thread_count();
    for (int still = 0; still < 5 && std::chrono::steady_clock::now() < give_up;) {
      std::this_thread::sleep_for(10ms);
      std::size_t now = thread_count();
      still = now == seen ? still + 1 : 0;
      seen = now;
    }
  }
};

const testing::Environment* const settle = testing::AddGlobalTestEnvironment(new SettleThreads);

}  // namespace
#endif
