#pragma once
// Fixtures for the home tests: a temporary folder standing in for the user's home, files,
// real processes (git) and the events a home sends.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "home_model.hpp"

extern char** environ;

namespace home_test {

namespace fs = std::filesystem;

// A fresh folder; HOME and XDG_CONFIG_HOME point into it for the test's life.
class TempHome {
 public:
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "qhome-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(root_ / "user" / ".config");
    for (const char* k : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM"})
      saved_.emplace_back(k, std::getenv(k) ? std::optional<std::string>(std::getenv(k)) : std::nullopt);
    ::setenv("HOME", (root_ / "user").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "user" / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  ~TempHome() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& path() const { return root_; }
  fs::path operator/(const std::string& rel) const { return root_ / rel; }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline void write(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs a program and answers its exit status and standard output.
inline std::pair<int, std::string> run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, n);
  ::close(out[0]);
  if (rc != 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

inline void git(const fs::path& repo, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@t"});
  auto [rc, out] = run(args);
  if (rc != 0) throw std::runtime_error("git failed: " + args[7]);
}

// The files of a folder map as the home lists them, sorted.
inline std::vector<std::string> files_of(const FolderMap& map) {
  std::vector<std::string> out;
  for (const auto& [rel, listing] : map)
    for (const auto& e : listing)
      if (!e.is_dir && !e.not_utf8) out.push_back(rel.empty() ? e.name : rel + "/" + e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Collects the events a registry sends.
class Events {
 public:
  HomeChangeCallback callback() {
    return [this](const HomeChanged& ev) {
      std::lock_guard lock(mu_);
      seen_.push_back(ev);
      cv_.notify_all();
    };
  }
  // The next event not yet taken, waiting up to `limit`.
  std::optional<HomeChanged> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return taken_ < seen_.size(); })) return std::nullopt;
    return seen_[taken_++];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HomeChanged> seen_;
  std::size_t taken_ = 0;
};

}  // namespace home_test
