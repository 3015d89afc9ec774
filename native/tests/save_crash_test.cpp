#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fs_commands.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

// A child saves two contents in turn as fast as it can and is killed with SIGKILL. Whatever
// moment the kill hits, the target holds one of the two contents whole, and so does every
// read of it made while the child was saving.
TEST(SaveCrash, AKilledSaverLeavesAnOldOrANewContentNeverAMix) {
  TempFolder t;
  const fs::path target = t / "doc.md";
  const std::string a(256 * 1024, 'a');
  const std::string b(300 * 1024, 'b');
  write_text(target, a);

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) {
        if (!save_atomic(target, i % 2 ? a : b).ok()) ::_exit(3);
      }
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60 + 37 * round);
    int reads = 0;
    while (std::chrono::steady_clock::now() < until) {
      std::string seen = read_text(target);
      ASSERT_TRUE(seen == a || seen == b) << "a read saw " << seen.size() << " bytes of a mix";
      ++reads;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself (a save failed)";
    std::string last = read_text(target);
    EXPECT_TRUE(last == a || last == b) << last.size();
    EXPECT_GT(reads, 0);

    // A kill between creating and renaming leaves at most the child's own temporary file.
    const std::string prefix = ".doc.md." + std::to_string(child) + "-";
    for (const auto& e : fs::directory_iterator(t.path())) {
      auto name = e.path().filename().string();
      if (name == "doc.md") continue;
      EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".ql-tmp")) << name;
      fs::remove(e.path());
    }
  }
}
