/*
 * Writes each log record to the console and, once init has opened it, to a size-limited file that
 * several processes may share. A record is formatted and escaped first, then printed under the
 * console mutex, then appended by the file log. That append takes the thread mutex and then a lock
 * on the folder, and under both it checks that the file is still the current one, rotates when the
 * line would not fit, and writes. The private steps reopen, rotate and prune take no lock
 * themselves, so their caller must hold the folder lock.
 */
#include "shell/logger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace shell::log {
namespace fs = std::filesystem;
namespace {

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

// gmtime_r fills a struct of the caller's; gmtime would share one static buffer among all threads
// that log.
std::tm utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// Holds the folder lock for one check-rotate-write step.
struct DirLock {
  // Borrowed, not closed here. A folder that could not be opened gives -1, and the step then runs
  // without the lock.
  int fd;
  explicit DirLock(int f) : fd(f) {
    if (fd >= 0) ::flock(fd, LOCK_EX);
  }
  ~DirLock() {
    if (fd >= 0) ::flock(fd, LOCK_UN);
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write is not an error: the loop goes on with the remaining bytes, and the folder
    // lock keeps other loggers from writing in between.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::mutex g_console_mu;
FILE* g_console = stdout;
std::atomic<bool> g_console_on{true};
std::unique_ptr<FileLog> g_file_owner;
std::atomic<FileLog*> g_file{nullptr};  // set once; threads may log before the logger starts
std::mutex g_init_mu;

}  // namespace

std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
  // controls. Backslashes pass unchanged, so the escaping cannot be reversed.
  for (unsigned char c : message) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string format_record(std::time_t when, std::string_view target, Level level, std::string_view message) {
  std::tm tm = utc(when);
  // Time 0, target "app", Info and "hi" give "[1970-01-01][00:00:00][app][INFO] hi". tm counts
  // years from 1900 and months from 0.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, escape_controls(target), level_name(level),
                     escape_controls(message));
}

FileLog::FileLog(Settings settings) : s_(std::move(settings)) {
  // The log holds paths and texts of the user's: the folders are private.
  std::error_code ec;
  if (s_.dir.has_parent_path()) fs::create_directories(s_.dir.parent_path(), ec);
  ::mkdir(s_.dir.c_str(), 0700);
  dir_fd_ = ::open(s_.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DirLock lock(dir_fd_);
  if (!reopen()) return;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= s_.max_bytes) rotate();
  prune(s_.keep_rotated);
}

FileLog::~FileLog() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

fs::path FileLog::current_path() const { return s_.dir / (s_.file_stem + ".log"); }

std::time_t FileLog::now() const { return s_.clock ? s_.clock() : std::time(nullptr); }

bool FileLog::reopen() {
  if (fd_ >= 0) ::close(fd_);
  // Without blocking, and only into a regular file: a FIFO in the log's place would hold every
  // thread that logs.
  fd_ = ::open(current_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  struct stat st {};
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    // Marks the log as closed; the next write_line sees this and tries to open it again.
    fd_ = -1;
  }
  return fd_ >= 0;
}

void FileLog::prune(int keep) {
  std::string prefix = s_.file_stem + "_";
  std::string current = s_.file_stem + ".log";
  std::vector<std::pair<std::string, fs::path>> rotated;
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(s_.dir, ec)) {
    std::string name = de.path().filename().string();
    if (name == current || !name.starts_with(prefix) || !name.ends_with(".log") ||
        name.size() < prefix.size() + 4)
      continue;
    // The sort key is the part between prefix and ".log". Stamps are zero-padded from year down to
    // second, so text order is age order.
    rotated.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - 4), de.path());
  }
  std::sort(rotated.begin(), rotated.end());
  // The oldest go first: with three files and keep 2, only index 0 satisfies i + 2 < 3. A negative
  // keep counts as 0.
  for (size_t i = 0; i + static_cast<size_t>(std::max(keep, 0)) < rotated.size(); ++i) {
    fs::remove(rotated[i].second, ec);
  }
}

void FileLog::rotate() {
  // Makes room for the file about to be added: with keep_rotated 2, one old file stays and the
  // rename below brings the count back to two.
  prune(s_.keep_rotated - 1);
  std::tm tm = utc(now());
  fs::path target = s_.dir / fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", s_.file_stem,
                                         tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                         tm.tm_sec);
  std::error_code ec;
  // Two rotations within one second get the same name, and the rename below would silently replace
  // the earlier file.
  if (fs::exists(target, ec)) fs::rename(target, fs::path(target.string() + ".bak"), ec);
  fs::rename(current_path(), target, ec);
  // The descriptor still points at the renamed file; opening the current name again creates a
  // fresh one.
  reopen();
}

void FileLog::write_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Both locks are needed: flock keeps other processes out, but the threads of this one share a
  // single descriptor, which it does not hold apart.
  std::lock_guard guard(mu_);
  DirLock lock(dir_fd_);
  // Another process may have rotated the file away: follow the current name.
  struct stat held {}, named {};
  // Same inode and device means the name still leads to the file held open. A failed stat, as
  // after a deletion, also leads to reopening, which creates the file.
  if (fd_ < 0 || ::fstat(fd_, &held) != 0 || ::stat(current_path().c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
    if (!reopen()) return;
    ::fstat(fd_, &held);
  }
  // At 999,990 bytes, a 20-byte line passes the limit of 1,000,000 and rotates first. An empty
  // file takes even an oversized line, since rotating would gain nothing.
  if (held.st_size > 0 && static_cast<std::uint64_t>(held.st_size) + text.size() > s_.max_bytes) {
    rotate();
    if (fd_ < 0) return;
  }
  write_all(fd_, text);
}

void init(const Settings& settings) {
  std::lock_guard lock(g_init_mu);
  g_console_on = settings.to_stdout;
  if (g_file_owner || settings.dir.empty()) return;
  auto file = std::make_unique<FileLog>(settings);
  // A failed open leaves no owner behind, so a later init can try again; after a success, later
  // calls change only the console switch.
  if (!file->is_open()) return;
  g_file_owner = std::move(file);
  // Release pairs with the acquire in write: a thread that sees the pointer also sees the finished
  // object.
  g_file.store(g_file_owner.get(), std::memory_order_release);
}

void console_to_stderr() {
  std::lock_guard lock(g_console_mu);
  g_console = stderr;
}

void write(Level level, std::string_view target, std::string_view message) {
  // Levels are declared from most to least severe, so this drops Debug and Trace.
  if (level > Level::Info) return;
  std::string line = format_record(std::time(nullptr), target, level, message);
  if (g_console_on) {
    std::lock_guard lock(g_console_mu);
    std::fwrite(line.data(), 1, line.size(), g_console);
    std::fputc('\n', g_console);
    std::fflush(g_console);
  }
  if (FileLog* f = g_file.load(std::memory_order_acquire)) f->write_line(line);
}

}  // namespace shell::log
