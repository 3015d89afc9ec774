/*
 * Works out the per-user folders from the environment, falling back on places under home() or
 * /tmp, and creates a folder on request. The path functions create nothing and read the
 * environment on each call, so a later change to a variable moves the result.
 */
#include "shell/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace shell::folders {
namespace fs = std::filesystem;
namespace {
constexpr const char* kId = "com.vantor.quillory";

fs::path env_dir(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  // A relative value is ignored, as it would depend on the working directory.
  if (v && *v && v[0] == '/') return fs::path(v);
  return fallback;
}
}  // namespace

fs::path home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid())) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path config_dir() { return env_dir("XDG_CONFIG_HOME", home() / ".config") / kId; }
fs::path data_dir() { return env_dir("XDG_DATA_HOME", home() / ".local/share") / kId; }
fs::path log_dir() { return data_dir() / "logs"; }
fs::path webview_dir() { return data_dir() / "webview"; }
fs::path cache_dir() { return env_dir("XDG_CACHE_HOME", home() / ".cache") / kId; }
fs::path state_dir() { return env_dir("XDG_STATE_HOME", home() / ".local/state") / kId; }

fs::path runtime_dir() {
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  if (r && *r && r[0] == '/') return fs::path(r) / kId;
  return fs::path("/tmp") / (std::string(kId) + "-" + std::to_string(getuid()));
}

bool ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // The error is not read: with a parent missing, mkdir fails and the check below answers false.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  return fs::is_directory(dir, ec);
}

}  // namespace shell::folders
