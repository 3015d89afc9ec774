#pragma once
// Desktop services through GIO, shared by the GTK and the headless shell.
#include <filesystem>
#include <optional>
#include <string>

namespace shell::desktop {

// Opens a URL (or a local path) with the default handler, no shell in between.
std::optional<std::string> open_with_default(const std::string& target);
// Shows the file in the file manager (FileManager1.ShowItems), else opens its folder.
std::optional<std::string> reveal(const std::filesystem::path& path);
// Moves to the freedesktop trash; a mount without a trash is an error, never a deletion.
std::optional<std::string> trash(const std::filesystem::path& path);

}  // namespace shell::desktop
