#pragma once
// What a path opens as: one table (opens_as.json) for the native side and the frontend.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct OpensAsTable {
  std::vector<std::string> document;  // ASCII-lower-cased, in table order
  std::vector<std::string> image;
};

// The table compiled in from opens_as.json, parsed on first use (safe from any thread).
const OpensAsTable& opens_as_table();

// The last extension of the path's file name, ASCII-lower-cased. None for a name without a dot,
// with only a leading dot (".md", ".gitignore"), "..", a root, or an extension that is not UTF-8.
// "notes." has the empty extension.
std::optional<std::string> path_extension_lower(const std::filesystem::path& path);

// The home model lists the file: its extension is a document or an image extension.
bool is_listed(const std::filesystem::path& path);
// The path opens in the image viewer; every other path opens as a document.
bool opens_as_image(const std::filesystem::path& path);
