#include "atomic_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "paths.hpp"
#include "shell/logger.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int LINK_HOPS = 40;
constexpr const char* LOG = "quillory_lib::fs_commands";
constexpr const char* ACL_ATTRIBUTE = "system.posix_acl_access";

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

fs::path save_target(const fs::path& path) { return without_trailing_separators(resolve_symlinks(path)); }

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

int Fd::release() {
  int f = fd;
  fd = -1;
  return f;
}

namespace {

// The extended attributes a save carries from the old file to the new one: the user's own and
// the access ACL. Other namespaces are the system's (labels, capabilities) and stay its business.
bool carried_attribute(std::string_view name) {
  return name.starts_with("user.") || name == ACL_ATTRIBUTE;
}

}  // namespace

bool carry_attributes(const fs::path& from, int to) {
  std::string names;
  for (;;) {
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return true;  // a file system without them: nothing to keep
      return false;
    }
    names.resize(static_cast<std::size_t>(size));
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: asked again
  }
  bool has_acl = false;
  for (std::size_t at = 0; at < names.size();) {
    std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (!carried_attribute(name)) continue;
    std::string value;
    ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) continue;  // removed meanwhile
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    size = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    has_acl = has_acl || name == ACL_ATTRIBUTE;
  }
  if (!has_acl && ::fremovexattr(to, ACL_ATTRIBUTE) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  return true;
}

void drop_acl(int fd) { (void)::fremovexattr(fd, ACL_ATTRIBUTE); }

namespace {

// The file flags (chattr) a user may set that a new file would not have by itself: no dump,
// no access times, compression, no copy on write, synchronous writes, secure deletion.
constexpr int CARRIED_FLAGS = FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_SYNC_FL |
                              FS_SECRM_FL | FS_UNRM_FL;

// Gives the file open as `to` the carried flags of the file at `from`. False when it had some
// that could not be given.
bool carry_flags(const fs::path& from, int to) {
  Fd old;
  old.fd = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  int had = 0;
  if (old.fd < 0 || ::ioctl(old.fd, FS_IOC_GETFLAGS, &had) != 0) return true;  // none to know of
  if ((had & CARRIED_FLAGS) == 0) return true;
  int flags = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = (flags & ~CARRIED_FLAGS) | (had & CARRIED_FLAGS);
  return ::ioctl(to, FS_IOC_SETFLAGS, &flags) == 0;
}

// Whether another process holds the file open for writing, as the kernel tells it: a read lease
// is refused while anyone does. None when it cannot tell (another user's file without the
// right to take leases, a file system without leases).
std::optional<bool> held_for_writing(const fs::path& target) {
  Fd file;
  // Non-blocking: opening a file someone holds a write lease on would wait for them.
  file.fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (file.fd < 0) return errno == EWOULDBLOCK ? std::optional(true) : std::nullopt;
  // A writer opening the file while the lease is held breaks it with a signal to this process;
  // the signal chosen is one whose default is to be ignored, not SIGIO's end of the process.
  if (::fcntl(file.fd, F_SETSIG, SIGURG) != 0) return std::nullopt;
  if (::fcntl(file.fd, F_SETLEASE, F_RDLCK) == 0) {
    (void)::fcntl(file.fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN ? std::optional(true) : std::nullopt;
}

// Writes the file in place: for a file whose folder takes no temporary file, one known by other
// names too, one another program holds open for writing, or one whose owner or attributes a
// new file could not keep. Its room is taken first so that a full disk fails before a byte of
// the old content is gone; what another program appends while it is written is kept after it.
// Nothing when the file cannot be written so.
std::optional<Status> write_in_place(const fs::path& target, std::string_view content, const BeforeReplace& check,
                                     std::string_view why, mode_t mask) {
  if (::access(target.c_str(), W_OK) != 0) return std::nullopt;
  Fd file;
  // Without blocking: a FIFO's open would wait for a reader (it is no regular file, so not written).
  file.fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) file.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto failed = [&](int err) { return Status(write_failed(target, os_error_text(err))); };
  // Narrowed before the text goes in, never after.
  if ((st.st_mode & 07777 & ~mask) != 0 && ::fchmod(file.fd, st.st_mode & 07777 & mask) != 0) return failed(errno);
  // A write during the check may have come after its read: checked again until the file stood
  // still through one, so the check's answer is about the bytes about to be written over.
  for (int round = 0; check; ++round) {
    struct stat before = st;
    if (auto refused = check(target)) return Status(std::move(*refused));
    if (::fstat(file.fd, &st) != 0) return failed(errno);
    bool still = st.st_size == before.st_size && st.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                 st.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    if (still || round == 3) break;
  }
  if (::fstat(file.fd, &st) != 0) return failed(errno);
  const off_t seen = st.st_size;
  const off_t size = static_cast<off_t>(content.size());
  if (!content.empty()) {
    int rc = ::posix_fallocate(file.fd, 0, size);
    if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) return failed(rc);
  }
  auto put = [&](std::string_view bytes, off_t at) -> std::optional<Status> {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::pwrite(file.fd, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? failed(errno) : Status(write_failed(target, "failed to write whole buffer"));
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
  };
  if (auto err = put(content, 0)) return std::move(*err);
  off_t end = size;
  // Bytes past both the old end and the new one came from a writer appending meanwhile.
  if (::fstat(file.fd, &st) == 0 && st.st_size > std::max(seen, size)) {
    const off_t from = std::max(seen, size);
    std::string tail(static_cast<std::size_t>(st.st_size - from), '\0');
    ssize_t n = ::pread(file.fd, tail.data(), tail.size(), from);
    if (n > 0) {
      tail.resize(static_cast<std::size_t>(n));
      if (auto err = put(tail, size)) return std::move(*err);
      end += n;
    }
  }
  if (::ftruncate(file.fd, end) != 0) return failed(errno);
  if (::fsync(file.fd) != 0) return failed(errno);
  if (::close(file.release()) != 0) return failed(errno);
  shell::log::info(LOG, "saved {} in place: {}", lossy_utf8(target.native()), why);
  return ok_status();
}

// How long a save waits for a writer holding the file to let it go: 20 times 5 ms.
constexpr int HELD_WAITS = 20;
constexpr useconds_t HELD_WAIT_US = 5000;

constexpr std::string_view NO_TEMPORARY = "no temporary file can be made in its folder";
constexpr std::string_view OTHER_NAMES = "the file has other names";
constexpr std::string_view HELD_OPEN = "another program holds it open for writing";
constexpr std::string_view NOT_KEPT = "a new file could not keep its owner or attributes";
constexpr std::string_view NOT_REPLACED = "it cannot be replaced";

}  // namespace

Status save_atomic(const fs::path& path, std::string_view content, const BeforeReplace& check, mode_t mode_mask) {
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

  std::optional<struct stat> existing;
  struct stat st {};
  if (::stat(named.c_str(), &st) == 0) existing = st;
  // A device, a FIFO or a folder is never replaced by a file: as root that would replace
  // /dev/null itself.
  if (existing && !S_ISREG(existing->st_mode)) {
    return CmdError("SAVE_FAILED").with_param("path", target).with_param("detail", "not a regular file");
  }
  // A replaced file would leave its other names with the old text.
  if (existing && existing->st_nlink > 1) {
    if (auto done = write_in_place(named, content, check, OTHER_NAMES, mode_mask)) return std::move(*done);
  }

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
  // The temporary file given up for a write in place, when the file can be written so.
  auto instead = [&](std::string_view why) -> std::optional<Status> {
    auto done = write_in_place(named, content, check, why, mode_mask);
    if (done) {
      if (file.fd >= 0) ::close(file.release());
      ::unlink(temp.c_str());
    }
    return done;
  };
  file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file.fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) && existing) {
    const int err = errno;
    if (auto done = write_in_place(named, content, check, NO_TEMPORARY, mode_mask)) return std::move(*done);
    errno = err;
  }
  // A name already taken can only be the leftover of a dead process with the same id.
  if (file.fd < 0) return failed(os_error_text(errno));
  if (auto err = write_all(file.fd, content)) return failed(std::move(*err));
  // The owner and group first (a change of owner may clear the mode's set-id bits); only where
  // the process may set them, as root may for another user's file. A file whose owner, group or
  // attributes the new one cannot keep is written in place where it can be, not handed to
  // this process or widened.
  bool kept = true;
  if (existing && ::fchown(file.fd, existing->st_uid, existing->st_gid) != 0) {
    if (errno != EPERM) return failed(os_error_text(errno));
    kept = false;
  }
  const mode_t mode = (existing ? (existing->st_mode & 07777) : (0666 & ~process_umask())) & mode_mask;
  if (::fchmod(file.fd, mode) != 0) return failed(os_error_text(errno));
  if (existing && (!carry_attributes(named, file.fd) || !carry_flags(named, file.fd))) kept = false;
  if (!kept) {
    if (auto done = instead(NOT_KEPT)) return std::move(*done);
    shell::log::warn(LOG, "saving {} as a new file: it cannot be written in place and a new file cannot keep "
                     "its owner or attributes", lossy_utf8(named.native()));
  }
  if (::fsync(file.fd) != 0) return failed(os_error_text(errno));
  if (::close(file.release()) != 0) return failed(os_error_text(errno));

  if (check) {
    if (auto refused = check(named)) {
      ::unlink(temp.c_str());
      return std::move(*refused);
    }
  }
  // Another program writing through its own descriptor would write on into the replaced file,
  // unseen: such a file is written in place, its writes after the save landing after the text.
  if (existing && held_for_writing(named) == true) {
    // A writer only passing through (a shell's >>) is let finish first: its write is then seen
    // by the check and merged, not raced by a write in place.
    bool held = true;
    for (int i = 0; held && i < HELD_WAITS; ++i) {
      ::usleep(HELD_WAIT_US);
      held = held_for_writing(named) == true;
    }
    if (held) {
      if (auto done = instead(HELD_OPEN)) return std::move(*done);
    } else if (check) {
      if (auto refused = check(named)) {
        ::unlink(temp.c_str());
        return std::move(*refused);
      }
    }
  }
  // A mode another program gave the file while this one was written is the file's now.
  if (existing) {
    struct stat now {};
    if (::stat(named.c_str(), &now) == 0 && (now.st_mode & 07777 & mode_mask) != mode) {
      (void)::chmod(temp.c_str(), now.st_mode & 07777 & mode_mask);
    }
  }
  if (::rename(temp.c_str(), named.c_str()) != 0) {
    auto err = last_error();
    // A file that is a mount point of its own, or one the folder's sticky bit keeps: its
    // content can still be written where the file may be.
    if (existing && (err.value() == EBUSY || err.value() == EPERM || err.value() == EACCES)) {
      if (auto done = instead(NOT_REPLACED)) return std::move(*done);
    }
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
