/*
 * Splits paths into entry name and parent folder, and rebuilds a path over its canonical parent so
 * that spellings through linked folders meet in one key.
 */
#include "paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "error.hpp"

namespace fs = std::filesystem;

std::optional<fs::path> entry_name(const fs::path& p) {
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<fs::path> parent_folder(const fs::path& p) {
  if (!p.has_relative_path()) return std::nullopt;  // a root has no parent
  fs::path parent = p.parent_path();
  // A bare name such as "a.md" has an empty parent, so normalize_path hands it back as it came,
  // still relative.
  if (parent.empty()) return std::nullopt;
  return parent;
}

fs::path normalize_path(const fs::path& p) {
  auto name = entry_name(p);
  auto parent = parent_folder(p);
  if (!name || !parent) return p;
  std::error_code ec;
  fs::path canon = fs::canonical(*parent, ec);
  if (ec) return p;
  return canon / *name;
}

std::string ui_path(const fs::path& p) { return lossy_utf8(p.native()); }

std::error_code read_bytes(const fs::path& p, std::string& out, std::size_t limit) {
  return shell::read_regular_file(p, out, limit);
}
