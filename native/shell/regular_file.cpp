#include "shell/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>

#include "shell/logger.hpp"

namespace fs = std::filesystem;

namespace shell {

const std::error_category& read_refusal_category() {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "read"; }
    std::string message(int v) const override {
      return v == static_cast<int>(ReadRefusal::not_regular) ? "not a regular file" : "the file is too large";
    }
  };
  static const Category category;
  return category;
}

std::error_code make_error_code(ReadRefusal r) { return {static_cast<int>(r), read_refusal_category()}; }

std::error_code read_regular_file(const fs::path& p, std::string& out, std::size_t limit, bool follow_links) {
  out.clear();
  // Asked before opening: opening a device can act on it, and a FIFO's open waits for a writer.
  struct stat st {};
  if ((follow_links ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return {errno, std::system_category()};
  if (S_ISDIR(st.st_mode)) return {EISDIR, std::system_category()};
  if (!S_ISREG(st.st_mode)) return ReadRefusal::not_regular;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return ReadRefusal::too_large;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return {errno, std::system_category()};
  auto fail = [&](std::error_code ec) {
    ::close(fd);
    out.clear();
    return ec;
  };
  // The path may have been replaced between the two looks.
  if (::fstat(fd, &st) != 0) return fail({errno, std::system_category()});
  if (!S_ISREG(st.st_mode)) return fail(ReadRefusal::not_regular);
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(ReadRefusal::too_large);
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail({errno, std::system_category()});
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the limit all the same.
    if (out.size() + static_cast<std::size_t>(n) > limit) return fail(ReadRefusal::too_large);
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

std::optional<std::string> read_consulted_file(const fs::path& p, std::string_view log_target, std::size_t limit,
                                               bool follow_links) {
  // Such files are read again on every scan: each is logged once, until it reads again.
  static std::mutex mu;
  static std::set<std::string> logged;
  std::string text;
  std::error_code ec = read_regular_file(p, text, limit, follow_links);
  bool refused = ec == ReadRefusal::not_regular || ec == ReadRefusal::too_large;
  bool first;
  {
    std::lock_guard lock(mu);
    if (!refused) {
      logged.erase(p.native());
      first = false;
    } else {
      if (logged.size() >= 1000) logged.clear();
      first = logged.insert(p.native()).second;
    }
  }
  if (first) log::warn(log_target, "skipped {}: {}", p.native(), ec.message());
  if (ec) return std::nullopt;
  return text;
}

}  // namespace shell
