#pragma once
// Desktop services through GIO, shared by the GTK and the headless shell.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace shell::desktop {

// Opens a URL (or a local path) with the default handler, no shell in between. `launch` is the
// display's launch context where there is one (used on the event loop only).
std::optional<std::string> open_with_default(const std::string& target, GAppLaunchContext* launch = nullptr);
// Asks the session's file manager to show the item selected (FileManager1.ShowItems with the
// file's URI). Waits for the bus: never on the event loop.
std::optional<std::string> show_items(const std::filesystem::path& path);
// Shows the item in the file manager, else hands its folder to `open_folder`.
std::optional<std::string> reveal(const std::filesystem::path& path,
                                  const std::function<std::optional<std::string>(const std::string&)>& open_folder);
// Moves to the freedesktop trash; a mount without a trash is an error, never a deletion.
std::optional<std::string> trash(const std::filesystem::path& path);

}  // namespace shell::desktop
