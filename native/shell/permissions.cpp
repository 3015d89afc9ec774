/*
 * Answers whether a page may run a plugin command, by one binary search in a fixed table. Whoever
 * handles a request first asks whether its name is a plugin request at all; if so, plugin_refusal
 * looks the key up and compares the calling window and page origin with the grant found there. An
 * empty answer means admitted, a text means refused, and anything the table does not list is
 * refused. The table is constant data, so lookups share no changing state and need no lock. Its
 * order carries the search, so a new row has to go in at its sorted place.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace shell {
namespace {
// The one grant that the rows share: window label "main" together with a local page. A page of
// Remote origin therefore matches no row, whatever command it names.
constexpr CommandGrant kMain{"main", PageOrigin::Local};

// Window `main`'s grant resolved: the default sets of the built-in plugins, seven window
// operations, web-view zoom and the open dialog. Nothing of log, opener or updater.
constexpr std::array<AllowedCommand, 101> kAllowed = {{
    {"plugin:app|bundle_type", kMain},
    {"plugin:app|identifier", kMain},
    {"plugin:app|name", kMain},
    {"plugin:app|register_listener", kMain},
    {"plugin:app|remove_listener", kMain},
    {"plugin:app|shell_version", kMain},
    {"plugin:app|supports_multiple_windows", kMain},
    {"plugin:app|version", kMain},
    {"plugin:dialog|open", kMain},
    {"plugin:event|emit", kMain},
    {"plugin:event|emit_to", kMain},
    {"plugin:event|listen", kMain},
    {"plugin:event|unlisten", kMain},
    {"plugin:image|from_bytes", kMain},
    {"plugin:image|from_path", kMain},
    {"plugin:image|new", kMain},
    {"plugin:image|rgba", kMain},
    {"plugin:image|size", kMain},
    {"plugin:menu|append", kMain},
    {"plugin:menu|create_default", kMain},
    {"plugin:menu|get", kMain},
    {"plugin:menu|insert", kMain},
    {"plugin:menu|is_checked", kMain},
    {"plugin:menu|is_enabled", kMain},
    {"plugin:menu|items", kMain},
    {"plugin:menu|new", kMain},
    {"plugin:menu|popup", kMain},
    {"plugin:menu|prepend", kMain},
    {"plugin:menu|remove", kMain},
    {"plugin:menu|remove_at", kMain},
    {"plugin:menu|set_accelerator", kMain},
    {"plugin:menu|set_as_app_menu", kMain},
    {"plugin:menu|set_as_help_menu_for_nsapp", kMain},
    {"plugin:menu|set_as_window_menu", kMain},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kMain},
    {"plugin:menu|set_checked", kMain},
    {"plugin:menu|set_enabled", kMain},
    {"plugin:menu|set_icon", kMain},
    {"plugin:menu|set_text", kMain},
    {"plugin:menu|text", kMain},
    {"plugin:path|basename", kMain},
    {"plugin:path|dirname", kMain},
    {"plugin:path|extname", kMain},
    {"plugin:path|is_absolute", kMain},
    {"plugin:path|join", kMain},
    {"plugin:path|normalize", kMain},
    {"plugin:path|resolve", kMain},
    {"plugin:path|resolve_directory", kMain},
    {"plugin:resources|close", kMain},
    {"plugin:tray|get_by_id", kMain},
    {"plugin:tray|new", kMain},
    {"plugin:tray|remove_by_id", kMain},
    {"plugin:tray|set_icon", kMain},
    {"plugin:tray|set_icon_as_template", kMain},
    {"plugin:tray|set_icon_with_as_template", kMain},
    {"plugin:tray|set_menu", kMain},
    {"plugin:tray|set_show_menu_on_left_click", kMain},
    {"plugin:tray|set_temp_dir_path", kMain},
    {"plugin:tray|set_title", kMain},
    {"plugin:tray|set_tooltip", kMain},
    {"plugin:tray|set_visible", kMain},
    {"plugin:webview|get_all_webviews", kMain},
    {"plugin:webview|internal_toggle_devtools", kMain},
    {"plugin:webview|set_webview_zoom", kMain},
    {"plugin:webview|webview_position", kMain},
    {"plugin:webview|webview_size", kMain},
    {"plugin:window|activity_name", kMain},
    {"plugin:window|available_monitors", kMain},
    {"plugin:window|close", kMain},
    {"plugin:window|current_monitor", kMain},
    {"plugin:window|cursor_position", kMain},
    {"plugin:window|get_all_windows", kMain},
    {"plugin:window|inner_position", kMain},
    {"plugin:window|inner_size", kMain},
    {"plugin:window|internal_toggle_maximize", kMain},
    {"plugin:window|is_always_on_top", kMain},
    {"plugin:window|is_closable", kMain},
    {"plugin:window|is_decorated", kMain},
    {"plugin:window|is_enabled", kMain},
    {"plugin:window|is_focused", kMain},
    {"plugin:window|is_fullscreen", kMain},
    {"plugin:window|is_maximizable", kMain},
    {"plugin:window|is_maximized", kMain},
    {"plugin:window|is_minimizable", kMain},
    {"plugin:window|is_minimized", kMain},
    {"plugin:window|is_resizable", kMain},
    {"plugin:window|is_visible", kMain},
    {"plugin:window|monitor_from_point", kMain},
    {"plugin:window|outer_position", kMain},
    {"plugin:window|outer_size", kMain},
    {"plugin:window|primary_monitor", kMain},
    {"plugin:window|scale_factor", kMain},
    {"plugin:window|scene_identifier", kMain},
    {"plugin:window|set_always_on_top", kMain},
    {"plugin:window|set_position", kMain},
    {"plugin:window|set_size", kMain},
    {"plugin:window|set_title", kMain},
    {"plugin:window|start_dragging", kMain},
    {"plugin:window|theme", kMain},
    {"plugin:window|title", kMain},
    {"plugin:window|unmaximize", kMain},
}};

// The comparison is exact and case-sensitive, so "main" does not admit "main2" or "Main". A
// pattern with a "*" in it would be compared as plain text.
bool matches(std::string_view pattern, std::string_view label) {
  // Label patterns of this table carry no wildcard: a pattern matches its own label only.
  return pattern == label;
}
}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and keeps the
// ascending key order.
std::span<const AllowedCommand> allowed_commands() { return kAllowed; }

// Only the prefix is tested: "plugin:" followed by an unknown name still counts as a plugin
// request and is then refused by the lookup.
bool is_plugin_request(std::string_view cmd) { return cmd.starts_with("plugin:"); }

// The key is the full request name, prefix included, as it stands in the table.
std::optional<std::string> plugin_refusal(std::string_view window, std::string_view key, PageOrigin origin) {
  // Finds the first row whose key is not less than the wanted one, in about seven comparisons for
  // 101 rows. This holds only while the rows ascend by byte, where "_" sorts before the small
  // letters; a row out of place could be missed and its command refused.
  auto it = std::lower_bound(kAllowed.begin(), kAllowed.end(), key,
                             [](const AllowedCommand& a, std::string_view k) { return a.key < k; });
  // The search gives a position, not a match, so the key is compared again.
  // "plugin:window|maximize" lands on "plugin:window|monitor_from_point" and is refused; a key
  // after the last row gives end(), which must be tested before it is read.
  if (it != kAllowed.end() && it->key == key && matches(it->grant.window_pattern, window) &&
      it->grant.origin == origin)
    return std::nullopt;
  // An unlisted command, another window and another origin get the same text, so the answer does
  // not tell which of the three failed.
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace shell
