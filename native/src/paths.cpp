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

const std::error_category& read_refusal_category() {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "read"; }
    std::string message(int v) const override {
      return v == static_cast<int>(ReadRefusal::not_regular) ? "not a regular file" : "the file is too large";
    }
  };
  static const Category category;
  return category;
}

std::error_code make_error_code(ReadRefusal r) { return {static_cast<int>(r), read_refusal_category()}; }

std::error_code read_bytes(const fs::path& p, std::string& out, std::size_t limit) {
  out.clear();
  // Asked before opening: opening a device can act on it, and a FIFO's open waits for a writer.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {errno, std::system_category()};
  if (S_ISDIR(st.st_mode)) return {EISDIR, std::system_category()};
  if (!S_ISREG(st.st_mode)) return ReadRefusal::not_regular;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return ReadRefusal::too_large;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {errno, std::system_category()};
  auto fail = [&](std::error_code ec) {
    ::close(fd);
    out.clear();
    return ec;
  };
  // The path may have been replaced between the two looks.
  if (::fstat(fd, &st) != 0) return fail({errno, std::system_category()});
  if (!S_ISREG(st.st_mode)) return fail(ReadRefusal::not_regular);
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(ReadRefusal::too_large);
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail({errno, std::system_category()});
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the limit all the same.
    if (out.size() + static_cast<std::size_t>(n) > limit) return fail(ReadRefusal::too_large);
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}
