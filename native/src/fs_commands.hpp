#pragma once
// The document and file commands of the page: read, write, create, rename, trash.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "atomic_file.hpp"
#include "error.hpp"
#include "records.hpp"
#include "shell/app.hpp"
#include "watch.hpp"

// The answer of git_root_of.
struct GitRootResult {
  std::string path;                 // UI form of the normalized query path
  std::optional<std::string> root;  // UI form, or none outside any repository
};
void to_json(shell::Json& j, const GitRootResult& v);

// The answer of open_image.
struct OpenedImage {
  std::string path;
};
void to_json(shell::Json& j, const OpenedImage& v);

// Unicode White_Space.
bool is_unicode_space(char32_t c);
// The code point starting at byte `i` of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i);
// The text with Unicode white space removed at both ends.
std::string trim_unicode_space(std::string_view text);
// Reads a whole file as UTF-8 text; answers the failure's detail, nothing on success.
std::optional<std::string> read_text(const std::filesystem::path& path, std::string& out);

// Grants the file's folder, with everything below it, to the page's local-file scope.
void allow_folder_access(shell::App& app, const std::filesystem::path& file);

// The default home: the setting `scratch_dir` when not blank, else ~/Quillory. Not created.
Result<std::filesystem::path> default_home(shell::App& app, const std::string& scratch_dir);

Result<FileContent> read_file(shell::App& app, const std::string& path);
// Records the content as the program's own write, then saves atomically. Every whole-file
// write of the documents subsystem goes through here. A file that changed on disk since the
// program last read or wrote it is not replaced: FILE_CHANGED {path}.
Status write_file(const std::string& path, std::string_view content, WatchState& watch, mode_t mode_mask = 07777);
// The mode bits a file written for `file` (its conflict copy, its picture) may keep: the read
// and write bits `file` has now, and the owner's; `otherwise` when `file` cannot be looked at.
mode_t no_wider_than(const std::filesystem::path& file, mode_t otherwise);
// Creates an empty file, never replacing one. With `like`, a copy's file: it takes that file's
// owner, group, permission bits, extended attributes and ACL, or stays private (0600).
Status create_note(const std::string& path, const std::optional<std::string>& like = std::nullopt);
Status create_folder(const std::string& path);
Status trash_path(shell::App& app, const std::string& path);
Result<std::string> rename_path(const std::string& path, const std::string& new_name);
GitRootResult git_root_of(const std::string& path);
// Grants exactly this image file to the page's local-file scope.
Result<OpenedImage> open_image(shell::App& app, const std::string& path);
Result<std::string> default_home_dir(shell::App& app, const std::string& scratch_dir);
