// save_atomic against the same steps done bare (open, write, fsync, rename, fsync of the folder).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fs_commands.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static void bare_save(const fs::path& target, const std::string& content) {
  // The temporary file sits beside the target because rename replaces a file atomically only
  // within one file system.
  fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".bare");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A short write counts as a failure too, and the checks run left to right, so nothing is synced
  // unless every byte was accepted.
  if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) || ::fsync(fd) != 0)
    std::perror("bare"), std::exit(1);
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) std::perror("rename"), std::exit(1);
  // Syncing the file covers its contents; the renamed entry belongs to the folder, which needs its
  // own fsync to survive a power loss.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty; for
// an even count the upper middle value is taken, so 400 samples give index 200.
static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  // The process id keeps two runs at the same time out of each other's folder.
  dir /= "quillory-save-bench-" + std::to_string(::getpid());
  fs::create_directories(dir);
  std::printf("folder: %s\n", dir.c_str());
  for (auto [size, rounds] : {std::pair<std::size_t, int>{1024, 400}, {1024 * 1024, 60}}) {
    std::string content(size, 'x');
    std::vector<double> ours, bare;
    for (int i = 0; i < rounds; ++i) {  // interleaved, so drift of the disk hits both alike
      auto t0 = Clock::now();
      if (!save_atomic(dir / "ours.md", content).ok()) return 1;
      auto t1 = Clock::now();
      bare_save(dir / "bare.md", content);
      auto t2 = Clock::now();
      ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    double a = median(ours), b = median(bare);
    std::printf("%7zu bytes x %3d: save_atomic median %9.1f us, bare %9.1f us, ratio %.3f\n", size, rounds, a, b, a / b);
  }
  fs::remove_all(dir);
}
