#include "shell/asset_scope.hpp"

#include <system_error>

namespace shell {
namespace fs = std::filesystem;

namespace {
// `inner` lies within `outer`, compared component by component.
bool within(const fs::path& outer, const fs::path& inner, bool direct_only) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  if (i == inner.end()) return false;
  return !direct_only || std::next(i) == inner.end();
}
}  // namespace

std::optional<std::string> AssetScope::grant_dir(const fs::path& dir, bool recursive) {
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (ec) return ec.message();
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

bool AssetScope::allows(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return false;
  std::lock_guard lock(mu_);
  for (const auto& g : grants_) {
    if (!g.dir ? real == g.real : within(g.real, real, !g.recursive)) return true;
  }
  return false;
}

}  // namespace shell
