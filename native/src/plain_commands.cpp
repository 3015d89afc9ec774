#include "plain_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "lifecycle.hpp"
#include "records.hpp"
#include "shell/logger.hpp"

std::atomic<bool> STARTUP_KIND_TAKEN{false};

bool is_dir(const std::string& path) {
  // A NUL would cut the path short at the system call; no such path exists.
  if (has_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<bool> paths_exist(const std::vector<std::string>& paths) {
  std::vector<bool> out;
  out.reserve(paths.size());
  struct stat st;
  for (const auto& p : paths) out.push_back(!has_nul(p) && ::stat(p.c_str(), &st) == 0);
  return out;
}

std::string startup_kind() { return STARTUP_KIND_TAKEN.exchange(true) ? "hot" : "cold"; }

std::uint64_t startup_elapsed_ms() {
  auto d = std::chrono::steady_clock::now() - process_start();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void perf_log(const std::string& line) { shell::log::info("perf", "{}", line); }

std::string page_error_record(const std::string& line) {
  // One record a line: breaks inside the page's text are written as escapes, so it cannot
  // start a record of its own, and a flood of text is cut.
  constexpr std::size_t kMax = 16384;
  std::string out;
  out.reserve(std::min(line.size(), kMax) + 16);
  std::size_t i = 0;
  for (; i < line.size() && out.size() < kMax; ++i) {
    char ch = line[i];
    if (ch == '\n') out += "\\n";
    else if (ch == '\r') out += "\\r";
    else if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') out += ' ';
    else out += ch;
  }
  if (i < line.size()) {
    // Not in the middle of a UTF-8 sequence: a sequence the cut left short goes.
    std::size_t lead = out.size();
    while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      auto b = static_cast<unsigned char>(out[lead - 1]);
      std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (out.size() - (lead - 1) < need) out.resize(lead - 1);
    }
    out += " …";
  }
  return out;
}

void page_error(const std::string& line) { shell::log::error("page", "{}", page_error_record(line)); }
