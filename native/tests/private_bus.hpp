/*
 * Starts a dbus-daemon as a child process and keeps its address for as long as the object lives.
 * The constructor writes the configuration, forks, and waits for the daemon to print its address
 * into a pipe; the destructor stops the daemon and reaps it.
 */
#pragma once
// A dbus-daemon of one test's own, so that tests running side by side each own the names they
// serve. It starts no services: a program finds there only what the test put there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_folder.hpp"

namespace test_bus {

constexpr const char* kBusConfig = R"(<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)";

class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& folder) {
    std::filesystem::path config = folder / "bus.conf";
    write_text(config, kBusConfig);
    int fds[2];
    // Leaves the address empty and pid_ at -1, so the destructor has nothing to stop.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // The daemon is told to print its address to descriptor 3. If the pipe's end already is 3,
    // dup2 changes nothing and close-on-exec stays set, hence the fcntl that clears it.
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      ::fcntl(3, F_SETFD, 0);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      std::string config_arg = "--config-file=" + config.string();
      ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=3", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char buf[512];
    std::string line;
    // Each wait lasts at most five seconds. The parent has closed its writing end, so a daemon
    // that fails to start gives end of file here and no long wait.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) == 1) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
  }
  ~PrivateBus() {
    // The test matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Empty when no full line arrived.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace test_bus
