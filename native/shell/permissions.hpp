#pragma once
// The permission table of window `main` for the shell's plugin operations.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Null when the plugin request "plugin:<plugin>|<command>" is admitted for the window;
// else the refusal text "Command <key> not allowed by ACL".
std::optional<std::string> plugin_refusal(std::string_view window, std::string_view key, bool local_page);

}  // namespace shell
