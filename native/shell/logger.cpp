#include "shell/logger.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace shell::log {
namespace {
std::mutex g_mu;
FILE* g_console = stdout;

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
}  // namespace

void init(const Settings&) {}
void console_to_stderr() { g_console = stderr; }

void write(Level level, std::string_view target, std::string_view message) {
  if (level > Level::Info) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target,
                                 level_name(level), message);
  std::lock_guard lock(g_mu);
  std::fwrite(line.data(), 1, line.size(), g_console);
  std::fflush(g_console);
}

}  // namespace shell::log
