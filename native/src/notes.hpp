#pragma once
// The notes of the default home: one scratch note per local day, and the welcome guide with
// its two images, seeded once.
#include <ctime>
#include <string>
#include <string_view>

#include "error.hpp"
#include "records.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "watch.hpp"

// "YYYY-MM-DD.md" of the local date at `when`.
std::string scratch_note_name(std::time_t when);

// The welcome guide and its images, compiled in from native/assets/welcome.
namespace welcome_assets {
std::string_view text();
std::string_view command_palette_png();
std::string_view window_png();
}  // namespace welcome_assets
// True when the bytes are a welcome text that an earlier version wrote and nobody changed since.
bool is_earlier_welcome_text(std::string_view bytes);

// `scratch_dir` is the setting as stored; the default home is derived from it.
Result<FileContent> open_scratch_note(shell::App& app, const std::string& scratch_dir, WatchState& watch);
Result<FileContent> open_welcome_note(shell::App& app, const std::string& scratch_dir, WatchState& watch);
// Marks the welcome note seeded: the setting welcome_seed_rev becomes 2.
Status mark_welcome_seeded(shell::App& app, SettingsState& settings);
// Null once the welcome note was seeded (revision above 1), else the welcome note.
Result<std::optional<FileContent>> welcome_startup(shell::App& app, std::int64_t welcome_seed_rev,
                                                   const std::string& scratch_dir, WatchState& watch);
