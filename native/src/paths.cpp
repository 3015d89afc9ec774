#include "paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

std::error_code read_bytes(const fs::path& p, std::string& out) {
  out.clear();
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::system_category()};
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec(errno, std::system_category());
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}
