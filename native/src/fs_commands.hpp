#pragma once
// Whole-file writes of the native side: links followed to the real file, then written beside it
// and renamed over it, so a reader sees the old content or the new one and never a mix.
// And the document and file commands of the page: read, write, create, rename, trash.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "records.hpp"
#include "shell/app.hpp"
#include "watch.hpp"

// The path reached by following at most 40 symbolic links; never fails.
std::filesystem::path resolve_symlinks(const std::filesystem::path& path);

// What a save asks of the file it is about to replace, given the resolved target, just before
// it replaces it: nothing when it may go on, else the error the save answers instead.
using BeforeReplace = std::function<std::optional<CmdError>(const std::filesystem::path& target)>;

// Replaces the file at `path` (links followed) with `content` in one step, the new file keeping
// the old one's owner, group, mode, user extended attributes, ACL and the file flags a user
// sets (chattr). Blocking. Writes the file
// in place instead (its room taken first) where it is writable and a replacement would lose
// something: no temporary file can be made beside it, it has other names (hard links), another
// program holds it open for writing, a new file could not keep its owner or attributes, or it
// cannot be replaced (a mount point of its own).
// Errors: INVALID_PATH, CREATE_DIR_FAILED, WRITE_FAILED, SAVE_FAILED, and `check`'s own.
// The file keeps only the bits of `mode_mask` of its mode, or of the usual mode of a new file
// when it does not exist yet.
Status save_atomic(const std::filesystem::path& path, std::string_view content, const BeforeReplace& check = {},
                   mode_t mode_mask = 07777);

// ---- Document and file commands ----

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
