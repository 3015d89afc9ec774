#include "shell/permissions.hpp"

#include <array>

namespace shell {
namespace {
// A first set; the full table of window `main` replaces it.
constexpr std::array<std::string_view, 4> kAdmitted = {
    "plugin:app|version",
    "plugin:window|set_title",
    "plugin:event|listen",
    "plugin:event|unlisten",
};
}  // namespace

std::optional<std::string> plugin_refusal(std::string_view window, std::string_view key, bool local_page) {
  if (window == "main" && local_page) {
    for (auto k : kAdmitted)
      if (k == key) return std::nullopt;
  }
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace shell
