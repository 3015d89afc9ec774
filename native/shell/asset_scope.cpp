/*
 * Maps a request's URL path to a real file and lets it through only when a grant covers it. Grants
 * are stored as canonical paths, and a requested path is made canonical before it is compared, so
 * symbolic links count by where they lead. The mutex guards the grant list, and file system calls
 * mostly run before it is taken.
 */
#include "shell/asset_scope.hpp"

#include <system_error>

namespace shell {
namespace fs = std::filesystem;

namespace {
// `inner` lies within `outer`, compared component by component.
bool within(const fs::path& outer, const fs::path& inner, bool direct_only) {
  // Whole components are compared, so "/a/bc" is not within "/a/b". With outer "/a/b", inner
  // "/a/b/c/d" passes unless direct_only is set, as "d" still follows "c".
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  // The folder itself does not count as lying within itself.
  if (i == inner.end()) return false;
  return !direct_only || std::next(i) == inner.end();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_dotdot_segment(std::string_view p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

std::optional<std::string> percent_decode_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "a%41" decodes to "aA" (4 * 16 + 1 = 65), while "a%4" is
    // refused as a whole.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> asset_url_to_path(std::string_view url_path) {
  auto decoded = percent_decode_bytes(url_path);
  if (!decoded) return std::nullopt;
  // An encoded leading slash arrives doubled: "/%2Fhome/x" decodes to "//home/x" and becomes
  // "/home/x".
  if (decoded->size() >= 2 && (*decoded)[0] == '/' && (*decoded)[1] == '/') decoded->erase(0, 1);
  return decoded;
}

std::optional<std::string> AssetScope::grant_dir(const fs::path& dir, bool recursive) {
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (ec) return ec.message();
  if (!fs::is_directory(real, ec)) return std::string("not a folder");
  std::lock_guard lock(mu_);
  grants_.push_back({std::move(real), true, recursive});
  return std::nullopt;
}

std::optional<std::string> AssetScope::grant_file(const fs::path& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec) return ec.message();
  std::lock_guard lock(mu_);
  grants_.push_back({std::move(real), false, false});
  return std::nullopt;
}

bool AssetScope::granted(const fs::path& real) const {
  std::lock_guard lock(mu_);
  for (const auto& g : grants_) {
    if (!g.dir ? real == g.real : within(g.real, real, !g.recursive)) return true;
  }
  return false;
}

bool AssetScope::allows(const fs::path& path) const {
  const std::string& text = path.native();
  // These checks need the text as given: canonical would resolve ".." away, and a NUL would end
  // the path early in the system calls.
  if (!path.is_absolute() || text.find('\0') != std::string::npos || has_dotdot_segment(text)) return false;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return false;
  return granted(real);
}

bool AssetScope::missing_within(const fs::path& path) const {
  const std::string& text = path.native();
  if (!path.is_absolute() || text.find('\0') != std::string::npos || has_dotdot_segment(text)) return false;
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as present and gives false, as does a
  // status that cannot be read.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return false;
  // The nearest folder that exists, by its real path, with the missing rest after it.
  fs::path rest;
  for (fs::path at = path; at.has_relative_path(); at = at.parent_path()) {
    rest = rest.empty() ? at.filename() : at.filename() / rest;
    fs::path real = fs::canonical(at.parent_path(), ec);
    // For "/g/x/y.png" with "x" missing, "/g/x" fails to resolve; the next round has rest
    // "x/y.png" under "/g". A recursive grant of "/g" covers that, a direct-only one does not.
    if (ec) continue;
    std::lock_guard lock(mu_);
    for (const auto& g : grants_) {
      if (g.dir && within(g.real, real / rest, !g.recursive)) return true;
    }
    // The nearest folder that resolves decides; its parents are not tried.
    return false;
  }
  return false;
}

std::optional<fs::path> AssetScope::resolve_request(std::string_view url_path) const {
  auto p = asset_url_to_path(url_path);
  if (!p || !allows(fs::path(*p))) return std::nullopt;
  std::error_code ec;
  // The caller gets the resolved path rather than the requested one. A file that vanished since
  // the check gives none.
  fs::path real = fs::canonical(fs::path(*p), ec);
  if (ec) return std::nullopt;
  return real;
}

}  // namespace shell
