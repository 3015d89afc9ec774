/*
 * Turns the desktop's features into the page's JSON and checks event names byte by byte against a
 * fixed ASCII set, refusing empty names.
 */
#include "shell/app.hpp"

namespace shell {

Json desktop_features_json(const DesktopFeatures& f) { 
  return Json{{"trayHost", f.tray_host}, {"windowPlacement", f.window_placement}};
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace shell
