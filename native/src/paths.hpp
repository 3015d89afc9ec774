#pragma once
// The two path forms of the documents subsystem: the normalized path (the key of watching)
// and the UI form (how every path crosses to the page).
#include <filesystem>
#include <optional>
#include <string>

// The last component when it names an entry: none for an empty name, "." or "..".
std::optional<std::filesystem::path> entry_name(const std::filesystem::path& p);
// The parent folder when there is one that is not the empty path.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& p);

// Parent folder made canonical, file name re-appended unchanged (a link keeps its own name,
// a file that does not exist yet can be normalized). Unchanged when the parent cannot be
// canonicalized or the path has no parent or no file name.
std::filesystem::path normalize_path(const std::filesystem::path& p);

// The path as UTF-8 text, bytes that are not UTF-8 replaced by U+FFFD. On Linux the backslash
// is an ordinary file-name character, so it is kept.
std::string ui_path(const std::filesystem::path& p);

// Reads the whole file (links followed) into `out`; answers the error, empty on success.
std::error_code read_bytes(const std::filesystem::path& p, std::string& out);
