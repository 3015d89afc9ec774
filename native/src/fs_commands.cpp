#include "fs_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "shell/logger.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int LINK_HOPS = 40;
constexpr const char* LOG = "quillory_lib::fs_commands";

std::atomic<std::uint64_t> TEMP_COUNTER{0};

std::error_code last_error() { return {errno, std::generic_category()}; }

// The process umask without changing it (umask(2) would race with other threads' creates).
mode_t process_umask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

// "a/b/" and "a/b/." name "a/b".
fs::path without_trailing_separators(fs::path p) {
  while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) {
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  return p;
}

// Owns a descriptor; closes it once.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The failure's display text, or nothing when every byte was written.
std::optional<std::string> write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) return std::string("failed to write whole buffer");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

CmdError write_failed(const fs::path& target, std::string detail) {
  return CmdError("WRITE_FAILED").with_param("path", target).with_param("detail", std::move(detail));
}

}  // namespace

fs::path resolve_symlinks(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < LINK_HOPS; ++hops) {
    std::error_code ec;
    auto st = fs::symlink_status(current, ec);
    if (ec || !fs::is_symlink(st)) break;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) break;
    if (target.is_absolute()) {
      current = std::move(target);
    } else {
      fs::path folder = current.parent_path();
      current = folder.empty() ? std::move(target) : folder / target;
    }
  }
  return current;
}

Status save_atomic(const fs::path& path, std::string_view content) {
  const fs::path target = resolve_symlinks(path);
  const fs::path named = without_trailing_separators(target);
  const fs::path folder = named.parent_path();
  const fs::path name = named.filename();
  if (folder.empty() || folder == named || name.empty() || name == "." || name == "..") {
    return CmdError("INVALID_PATH").with_param("path", target);
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return CmdError("CREATE_DIR_FAILED").with_param("path", folder).with_param("detail", ec);

  std::optional<mode_t> remembered;
  struct stat st {};
  if (::stat(named.c_str(), &st) == 0) remembered = st.st_mode & 07777;

  const std::uint64_t n = TEMP_COUNTER.fetch_add(1);
  const fs::path temp =
      folder / fmt::format(".{}.{}-{}.ql-tmp", lossy_utf8(name.native()), static_cast<long>(::getpid()), n);

  Fd file;
  // Created private (0600) so a file holding secrets is never readable by others, then given
  // the target's mode, or the usual mode of a new file.
  auto failed = [&](std::string detail) -> CmdError {
    if (file.fd >= 0) ::close(file.release());
    ::unlink(temp.c_str());
    return write_failed(target, std::move(detail));
  };
  file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A name already taken can only be the leftover of a dead process with the same id.
  if (file.fd < 0) return failed(os_error_text(errno));
  if (auto err = write_all(file.fd, content)) return failed(std::move(*err));
  const mode_t mode = remembered ? *remembered : (0666 & ~process_umask());
  if (::fchmod(file.fd, mode) != 0) return failed(os_error_text(errno));
  if (::fsync(file.fd) != 0) return failed(os_error_text(errno));
  if (::close(file.release()) != 0) return failed(os_error_text(errno));

  if (::rename(temp.c_str(), named.c_str()) != 0) {
    auto err = last_error();
    ::unlink(temp.c_str());
    return CmdError("SAVE_FAILED").with_param("path", target).with_param("detail", os_error_text(err.value()));
  }

  // The rename itself reaches the disk only with the folder.
  Fd dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0 || ::fsync(dir.fd) != 0) {
    shell::log::warn(LOG, "could not sync folder {} after saving: {}", lossy_utf8(folder.native()),
                     os_error_text(errno));
  }
  return ok_status();
}
