#include "shell/input_method.hpp"

#include <algorithm>

namespace shell::input_method {

std::string xim_name(std::string_view xmodifiers) {
  // Xlib reads the modifiers as "@category=value" pairs; "im" is the one that names the server.
  constexpr std::string_view key = "@im=";
  auto at = xmodifiers.find(key);
  if (at == std::string_view::npos) return {};
  auto rest = xmodifiers.substr(at + key.size());
  auto name = std::string(rest.substr(0, rest.find('@')));
  if (name == "none") return {};
  return name;
}

std::optional<std::string> module_for(const Session& session) {
  if (session.gtk_im_module) return std::nullopt;
  auto owned = [&](auto&& test) { return std::any_of(session.bus_names.begin(), session.bus_names.end(), test); };
  if (owned([](const std::string& n) { return n == "org.freedesktop.IBus"; })) return "ibus";
  // Fcitx 5, and Fcitx 4 whose name carries the display's number.
  if (owned([](const std::string& n) { return n == "org.fcitx.Fcitx5" || n.rfind("org.fcitx.Fcitx", 0) == 0; }))
    return "fcitx";
  auto xim = xim_name(session.xmodifiers);
  if (!xim.empty() && std::find(session.xim_servers.begin(), session.xim_servers.end(), xim) != session.xim_servers.end())
    return std::nullopt;
  return "gtk-im-context-simple";
}

}  // namespace shell::input_method
