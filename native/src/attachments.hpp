#pragma once
// Images pasted or dropped into a document, stored beside it under a name made from their bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "shell/app.hpp"
#include "watch.hpp"

// FNV-1a, 64 bits.
std::uint64_t fnv1a64(std::string_view bytes);
// The file extension for a file name or MIME type hint: a short [a-z0-9] text, else "png".
std::string attachment_extension(const std::optional<std::string>& hint);
// "img-" + 16 lower-case hex digits of the hash + "." + extension.
std::string attachment_name(std::string_view bytes, const std::optional<std::string>& hint);

// Writes the bytes into attachments/ beside the document unless a file of that name holds them
// already (one that holds anything else keeps it, and the bytes go to "img-<hash>-2.<ext>", -3 …);
// answers the link "attachments/<name>".
Result<std::string> write_attachment(shell::App& app, WatchState& watch, const std::string& doc_path,
                                     const std::vector<std::uint8_t>& bytes, const std::optional<std::string>& hint);
