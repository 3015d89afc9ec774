#pragma once
// Whole-file writes of the native side: links followed to the real file, then written beside it
// and renamed over it, so a reader sees the old content or the new one and never a mix.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "error.hpp"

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

// The file a save of `path` replaces: links followed, trailing separators dropped.
std::filesystem::path save_target(const std::filesystem::path& path);

// Gives the file open as `to` the extended attributes and ACL of the file at `from`, and no ACL
// when `from` has none (a folder's default ACL would otherwise give the new file one). False
// when one could not be kept.
bool carry_attributes(const std::filesystem::path& from, int to);
// Takes the access ACL off the file open as `fd`.
void drop_acl(int fd);

// Owns a descriptor; closes it once.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int release();
};
