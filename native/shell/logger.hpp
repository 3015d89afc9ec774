#pragma once
// The process log: standard output and the log file, one record a line.
#include <filesystem>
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
};

// Opens the log (rotating at start when due). Safe to call once; records before it go to stdout.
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
