#pragma once
// The permission table of window `main` for the shell's plugin operations
// ("plugin:<plugin>|<command>"). The program's own commands are not held against it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// Where the calling page comes from: the program's own pages, or anything else.
enum class PageOrigin { Local, Remote };

struct CommandGrant {
  std::string_view window_pattern;  // a label pattern; "main" holds no wildcard
  PageOrigin origin;
};

// The admitted command keys, in ascending byte order, each with its one grant.
struct AllowedCommand {
  std::string_view key;
  CommandGrant grant;
};
std::span<const AllowedCommand> allowed_commands();

// True when the request name is a plugin request and so is checked against the table.
bool is_plugin_request(std::string_view cmd);

// Null when the plugin request is admitted for the window and origin; otherwise the
// refusal text "Command <key> not allowed by ACL".
std::optional<std::string> plugin_refusal(std::string_view window, std::string_view key, PageOrigin origin);

}  // namespace shell
