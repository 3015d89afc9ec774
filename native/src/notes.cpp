/*
 * Opens a note in the default home, first putting on disk whatever is missing. Both open functions
 * work out the home from the stored setting, write through write_file with the caller's
 * WatchState, and end in answer_note, which reads the file back, so the caller gets what is on
 * disk. The first failure ends the call and becomes its result. Startup goes through
 * welcome_startup, which leaves the revision alone; the welcome note keeps coming back until
 * mark_welcome_seeded has stored 2.
 */
#include "notes.hpp"

#include <sys/stat.h>

#include <array>

#include "fs_commands.hpp"
#include "paths.hpp"

namespace fs = std::filesystem;

std::string scratch_note_name(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf) + ".md";
}

namespace {
// SHA-256 digests of welcome texts that earlier versions wrote; none has shipped yet.
constexpr std::array<std::string_view, 0> kEarlierWelcomeDigests{};

// Uses lstat, so a symbolic link counts as present even when its target is gone, and no write goes
// through it. A failed lstat, whatever the reason, reads as absent.
bool exists_entry(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

Result<FileContent> answer_note(shell::App& app, const fs::path& note) {
  // Access is granted before the read, so it stays granted even when the read fails.
  allow_folder_access(app, note);
  std::string text;
  if (auto failure = read_text(note, text)) {
    return CmdError("READ_FAILED").with_param("path", note).with_param("detail", *failure);
  }
  return FileContent{ui_path(normalize_path(note)), std::move(text)};
}
}  // namespace

bool is_earlier_welcome_text(std::string_view bytes) {
  if (kEarlierWelcomeDigests.empty()) return false;
  ContentHash h = content_hash(bytes);
  std::string hex;
  // High half first, in lowercase: byte 0x3A adds "3a". Digests in the list must be spelled the
  // same way to match.
  for (unsigned char c : h) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  for (auto d : kEarlierWelcomeDigests) {
    if (d == hex) return true;
  }
  return false;
}

Result<FileContent> open_scratch_note(shell::App& app, const std::string& scratch_dir, WatchState& watch) {
  auto home = default_home(app, scratch_dir);
  if (!home.ok()) return std::move(home.error());
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(*home, ec);
  if (ec) return CmdError("CREATE_DIR_FAILED").with_param("path", *home).with_param("detail", ec);
  fs::path note = *home / scratch_note_name(std::time(nullptr));
  if (!exists_entry(note)) {
    // An existing note, even an empty one, is never rewritten.
    Status made = write_file(note.string(), "", watch);
    if (!made.ok()) return std::move(made.error());
  }
  return answer_note(app, note);
}

Result<FileContent> open_welcome_note(shell::App& app, const std::string& scratch_dir, WatchState& watch) {
  auto home = default_home(app, scratch_dir);
  if (!home.ok()) return std::move(home.error());
  fs::path note = *home / "Welcome.md";
  bool write = !exists_entry(note);
  if (!write) {
    std::string bytes;
    // read_bytes gives a true value on failure, so a note that cannot be read is kept, as is one
    // whose text is already current.
    write = !read_bytes(note, bytes) && bytes != welcome_assets::text() && is_earlier_welcome_text(bytes);
  }
  if (write) {
    Status written = write_file(note.string(), welcome_assets::text(), watch);
    if (!written.ok()) return std::move(written.error());
  }
  // The images are the user's once written: never rewritten, whatever their content.
  const std::pair<const char*, std::string_view> images[] = {
      {"command-palette.png", welcome_assets::command_palette_png()},
      {"window.png", welcome_assets::window_png()},
  };
  for (const auto& [name, bytes] : images) {
    fs::path image = *home / "attachments" / name;
    // Checked per image, so a call after a partial failure writes just those still absent.
    if (exists_entry(image)) continue;
    Status written = write_file(image.string(), bytes, watch);
    if (!written.ok()) return std::move(written.error());
  }
  return answer_note(app, note);
}

Result<std::optional<FileContent>> welcome_startup(shell::App& app, std::int64_t welcome_seed_rev,
                                                   const std::string& scratch_dir, WatchState& watch) {
  // Revision 1 still opens the note; 2 gives an empty optional, which is a success and not an
  // error.
  if (welcome_seed_rev > 1) return std::optional<FileContent>();
  auto note = open_welcome_note(app, scratch_dir, watch);
  if (!note.ok()) return std::move(note.error());
  return std::optional<FileContent>(std::move(note.value()));
}

Status mark_welcome_seeded(shell::App& app, SettingsState& settings) {
  auto patched = patch_settings(app, settings, shell::Json{{"welcome_seed_rev", 2}});
  if (!patched.ok()) return std::move(patched.error());
  return ok_status();
}
