#pragma once
// The process log: standard output and the log file, one record a line,
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace shell::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Settings {
  std::filesystem::path dir;          // folder of the log file; empty: standard output only
  std::string file_stem = "Quillory";  // product name: file "<stem>.log", rotated "<stem>_<stamp>.log"
  std::uint64_t max_bytes = 1'000'000;
  int keep_rotated = 2;
  bool to_stdout = true;
  std::function<std::time_t()> clock;  // wall clock for stamps and rotated names; empty: the system's
};

// One record's text without the line end. Control characters of the message are escaped,
// so a message built from outside text can never start a record of its own.
std::string format_record(std::time_t when, std::string_view target, Level level, std::string_view message);
std::string escape_controls(std::string_view message);

// The log file with its rotation. Several processes may append to the same file: each write
// checks, under a lock on the folder, that the file it holds is still the current one.
class FileLog {
 public:
  explicit FileLog(Settings settings);
  ~FileLog();
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  bool is_open() const { return fd_ >= 0; }
  void write_line(std::string_view line);  // line without the trailing newline
  std::filesystem::path current_path() const;

 private:
  std::time_t now() const;
  bool reopen();
  void rotate();
  void prune(int keep);

  Settings s_;
  std::mutex mu_;
  int fd_ = -1;
  int dir_fd_ = -1;
};

// Opens the log (rotating at start when due). Records before it go to the console only.
void init(const Settings& settings);
void write(Level level, std::string_view target, std::string_view message);
// Console records go to standard error instead (standard output carries a protocol).
void console_to_stderr();

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace shell::log
