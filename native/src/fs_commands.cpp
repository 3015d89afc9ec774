#include "fs_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "own_writes.hpp"
#include "paths.hpp"
#include "qlr-proto/opens_as.hpp"
#include "shell/asset_scope.hpp"
#include "shell/logger.hpp"

namespace fs = std::filesystem;

namespace {
constexpr const char* LOG = "quillory_lib::fs_commands";
}  // namespace

namespace {
// What the system call would have said of a path that holds a NUL: it never sees one.
constexpr const char* NUL_DETAIL = "file name contained an unexpected NUL byte";

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}
}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  unsigned char c = s[i];
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  if (i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

void to_json(shell::Json& j, const GitRootResult& v) {
  j = shell::Json::object();
  j["path"] = v.path;
  j["root"] = v.root ? shell::Json(*v.root) : shell::Json();
}

void to_json(shell::Json& j, const OpenedImage& v) {
  j = shell::Json::object();
  j["path"] = v.path;
}

std::string trim_unicode_space(std::string_view text) {
  std::string valid = lossy_utf8(text);
  std::string_view s = valid;
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = decode_at(s, i);
    if (!is_unicode_space(cp)) {
      if (!seen) begin = i, seen = true;
      end = i + len;
    }
    i += len;
  }
  return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

namespace {
// read_text's failure with the error that caused it, so read_file can tell a file too large.
std::optional<std::string> read_text_checked(const fs::path& path, std::string& out, std::error_code& ec) {
  ec.clear();
  if (has_nul(path.native())) return std::string(NUL_DETAIL);
  if ((ec = read_bytes(path, out))) {
    return ec.category() == std::system_category() ? os_error_text(ec.value()) : ec.message();
  }
  if (!valid_utf8(out)) {
    out.clear();
    return std::string("stream did not contain valid UTF-8");
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> read_text(const fs::path& path, std::string& out) {
  std::error_code ec;
  return read_text_checked(path, out, ec);
}

void allow_folder_access(shell::App& app, const fs::path& file) {
  if (auto folder = parent_folder(file)) (void)app.asset_scope().grant_dir(*folder, true);
}

Result<fs::path> default_home(shell::App& app, const std::string& scratch_dir) {
  std::string chosen = trim_unicode_space(scratch_dir);
  if (!chosen.empty()) {
    if (has_nul(chosen)) return CmdError("HOME_DIR_FAILED").with_param("detail", NUL_DETAIL);
    return fs::path(chosen);
  }
  std::string error;
  auto home = app.home_dir(&error);
  if (!home) return CmdError("HOME_DIR_FAILED").with_param("detail", error);
  return *home / "Quillory";
}

Result<std::string> default_home_dir(shell::App& app, const std::string& scratch_dir) {
  auto home = default_home(app, scratch_dir);
  if (!home.ok()) return std::move(home.error());
  return ui_path(normalize_path(*home));
}

namespace {

// A save checks, just before it replaces the file, that the file still holds what the program
// last read from or wrote to it, so that another program's write since then is merged first,
// not written over. The bytes decide, not the file's identity: another editor's save of the
// same bytes through a new file is no change.
std::string record_key(const fs::path& resolved) { return normalize_path(resolved).native(); }

void note_read(const fs::path& resolved, std::string_view bytes) {
  own_writes::note_read(record_key(resolved), content_hash(bytes));
}

// Nothing when the file is the one last read or written (or holds the same bytes), or is gone.
std::optional<CmdError> changed_since_known(const fs::path& target) {
  std::optional<ContentHash> known = own_writes::known(record_key(target));
  if (!known) return std::nullopt;
  std::string now;
  if (std::error_code ec = read_bytes(target, now)) return std::nullopt;  // gone: the save makes it anew
  if (content_hash(now) == *known) return std::nullopt;
  shell::log::info(LOG, "not saving {}: another program changed it", lossy_utf8(target.native()));
  return CmdError("FILE_CHANGED").with_param("path", target);
}

}  // namespace

Result<FileContent> read_file(shell::App& app, const std::string& path) {
  std::string text;
  std::error_code ec;
  if (auto failure = read_text_checked(path, text, ec)) {
    if (ec == ReadRefusal::too_large) {
      return CmdError("FILE_TOO_LARGE").with_param("path", lossy_utf8(path)).with_param("limit", kMaxDocumentLimitText);
    }
    return CmdError("READ_FAILED").with_param("path", lossy_utf8(path)).with_param("detail", *failure);
  }
  note_read(resolve_symlinks(path), text);
  fs::path normalized = normalize_path(path);
  // Reached through a link whose target's name is not UTF-8: the page would save to the name it
  // can carry, which may be another file's.
  if (!valid_utf8(normalized.native())) return CmdError("NAME_NOT_UTF8").with_param("path", lossy_utf8(normalized.native()));
  allow_folder_access(app, normalized);
  return FileContent{ui_path(normalized), std::move(text)};
}

mode_t no_wider_than(const fs::path& file, mode_t otherwise) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return otherwise;
  return (st.st_mode & 0666) | 0600;
}

Status write_file(const std::string& path, std::string_view content, WatchState& watch, mode_t mode_mask) {
  if (has_nul(path)) return CmdError("INVALID_PATH").with_param("path", lossy_utf8(path));
  // Recorded before the write, so the watcher's echo finds it however fast it comes; under the
  // name the page watches and under the file a link leads to.
  const fs::path saved_as = save_target(path);
  const bool link = record_key(saved_as) != record_key(path);
  note_own_write(watch, path, content);
  if (link) note_own_write(watch, saved_as, content);
  Status saved = save_atomic(path, content, changed_since_known, mode_mask);
  own_write_done(watch, path, saved.ok());
  if (link) own_write_done(watch, saved_as, saved.ok());
  return saved;
}

namespace {
// The new note takes the other file's owner, group, permission bits (never its set-id bits),
// extended attributes and ACL; where one of them cannot be given it stays private to this
// process's user, never wider than the file it copies.
void take_access_of(int fd, const fs::path& like) {
  struct stat st {};
  bool kept = ::stat(like.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchown(fd, st.st_uid, st.st_gid) == 0 &&
              ::fchmod(fd, st.st_mode & 0777) == 0 && carry_attributes(like, fd);
  if (kept) return;
  drop_acl(fd);
  (void)::fchmod(fd, 0600);
  shell::log::warn(LOG, "the copy of {} is private: its owner, group or attributes could not be given", lossy_utf8(like.native()));
}
}  // namespace

Status create_note(const std::string& path, const std::optional<std::string>& like) {
  auto failed = [&](const char* code, std::string detail) {
    return CmdError(code).with_param("path", lossy_utf8(path)).with_param("detail", std::move(detail));
  };
  if (has_nul(path)) return failed("CREATE_FAILED", NUL_DETAIL);
  fs::path note(path);
  if (note.has_relative_path() && !note.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(note.parent_path(), ec);
    if (ec) return failed("CREATE_DIR_FAILED", os_error_text(ec.value()));
  }
  if (like && has_nul(*like)) return failed("CREATE_FAILED", NUL_DETAIL);
  int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, like ? 0600 : 0666);
  if (fd < 0) return failed("CREATE_FAILED", os_error_text(errno));
  if (like) take_access_of(fd, resolve_symlinks(*like));
  ::close(fd);
  // Made empty here: a record of an earlier file of the name (a copy deleted since) must not
  // take it for another program's change and refuse the first write.
  note_read(resolve_symlinks(path), "");
  return ok_status();
}

Status create_folder(const std::string& path) {
  auto failed = [&](std::string detail) {
    return CmdError("CREATE_FOLDER_FAILED").with_param("path", lossy_utf8(path)).with_param("detail", std::move(detail));
  };
  if (has_nul(path)) return failed(NUL_DETAIL);
  if (::mkdir(path.c_str(), 0777) != 0) return failed(os_error_text(errno));
  return ok_status();
}

Status trash_path(shell::App& app, const std::string& path) {
  auto failed = [&](std::string detail) {
    return CmdError("TRASH_FAILED").with_param("path", lossy_utf8(path)).with_param("detail", std::move(detail));
  };
  if (has_nul(path)) return failed(NUL_DETAIL);
  // The trash only: a mount without one answers its error and nothing is deleted.
  if (auto failure = app.move_to_trash(path)) return failed(*failure);
  return ok_status();
}

Result<std::string> rename_path(const std::string& path, const std::string& new_name) {
  if (new_name.empty() || new_name.find_first_of(std::string_view("/:\0", 3)) != std::string::npos) {
    return CmdError("INVALID_NAME").with_param("name", lossy_utf8(new_name));
  }
  auto folder = has_nul(path) ? std::nullopt : parent_folder(path);
  if (!folder) return CmdError("INVALID_PATH").with_param("path", lossy_utf8(path));
  fs::path target = *folder / new_name;
  if (entry_exists(target)) return CmdError("NAME_EXISTS").with_param("name", new_name);
  // Never replaces what appeared there since the check.
  int rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) rc = ::rename(path.c_str(), target.c_str());  // no such flag here
  if (rc != 0) {
    if (errno == EEXIST) return CmdError("NAME_EXISTS").with_param("name", new_name);
    return CmdError("RENAME_FAILED").with_param("path", lossy_utf8(path)).with_param("detail", os_error_text(errno));
  }
  return ui_path(normalize_path(target));
}

GitRootResult git_root_of(const std::string& path) {
  if (has_nul(path)) return {lossy_utf8(path), std::nullopt};
  fs::path normalized = normalize_path(path);
  GitRootResult out{ui_path(normalized), std::nullopt};
  std::error_code ec;
  std::optional<fs::path> dir = fs::is_directory(normalized, ec) ? std::optional(normalized) : parent_folder(normalized);
  while (dir) {
    if (entry_exists(*dir / ".git")) {
      out.root = ui_path(*dir);
      break;
    }
    dir = parent_folder(*dir);
  }
  return out;
}

Result<OpenedImage> open_image(shell::App& app, const std::string& path) {
  if (!opens_as_image(path)) return CmdError("NOT_AN_IMAGE").with_param("path", lossy_utf8(path));
  struct stat st {};
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return CmdError("READ_FAILED").with_param("path", lossy_utf8(path)).with_param("detail", "not found");
  }
  fs::path normalized = normalize_path(path);
  (void)app.asset_scope().grant_file(normalized);
  return OpenedImage{ui_path(normalized)};
}
