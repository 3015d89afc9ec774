#pragma once
// The bodies of the commands that need no module of their own: the path probes, the start-up
// questions and the page's log lines.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Set by the first `startup_kind` call; never cleared.
extern std::atomic<bool> STARTUP_KIND_TAKEN;

bool is_dir(const std::string& path);
std::vector<bool> paths_exist(const std::vector<std::string>& paths);
std::string startup_kind();
std::uint64_t startup_elapsed_ms();
void perf_log(const std::string& line);
// The page's errors (uncaught exceptions, unhandled rejections, console errors) into the log.
std::string page_error_record(const std::string& line);
void page_error(const std::string& line);
