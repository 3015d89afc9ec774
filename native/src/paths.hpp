#pragma once
// The two path forms of the documents subsystem: the normalized path (the key of watching)
// and the UI form (how every path crosses to the page).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "shell/regular_file.hpp"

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

// The largest document the program opens, 25 MB: 20 MB documents open and edit, but the first
// edit's save already takes about 20 s at 20 MB and grows faster than the size (34 s at 25 MB,
// 48 s at 33.5 MB, no answer to keys at 50 MB), and the page's processes pass 1.3 GB in reading
// mode (bench/large-open).
inline constexpr std::size_t kMaxDocumentBytes = 25'000'000;
// The limit as the notice names it.
inline constexpr const char* kMaxDocumentLimitText = "25 MB";

using shell::ReadRefusal;

// Reads the whole file (links followed) into `out`; answers the error, empty on success. Only a
// regular file is read, opened without blocking (a FIFO or a device never holds the caller), and
// at most `limit` bytes of it: a longer file is ReadRefusal::too_large.
std::error_code read_bytes(const std::filesystem::path& p, std::string& out, std::size_t limit = kMaxDocumentBytes);

