#pragma once
// The user's settings: the record, its file `settings.json`, the live state and its one way of
// change (`patch_settings`); the UI language fixed at start-up; the window theme.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

struct SourceMemory {
  std::optional<std::string> last_good;  // "mirror", "github" or absent
  bool last_good_failed = false;
  bool operator==(const SourceMemory&) const = default;
};

struct FailNoticeRecord {
  std::string version;
  double shown_at = 0;  // milliseconds since the Unix epoch
  bool operator==(const FailNoticeRecord&) const = default;
};

// Members in file order: every rendering of the record keeps it.
struct Settings {
  bool resident = true;
  std::optional<std::string> language;
  std::optional<std::string> theme;
  std::optional<std::string> scratch_dir;
  std::uint32_t welcome_seed_rev = 0;
  std::optional<std::string> preferred_agent;
  bool check_spelling = false;
  std::optional<std::string> last_seen_version;
  std::uint32_t setup_card_rev = 0;
  SourceMemory update_source_memory;
  std::optional<FailNoticeRecord> update_fail_notice;
  bool operator==(const Settings&) const = default;
};

// The record as a JSON object, all eleven keys in file order.
shell::Json settings_json(const Settings& s);
void to_json(shell::Json& j, const Settings& s);
// The file's text: two-space indentation, no line break after the last brace.
std::string settings_file_text(const Settings& s);
// The same text without line breaks or spaces (replies and events).
std::string settings_compact_text(const Settings& s);

// Reads a JSON value into the record; a failure carries the reader's text.
Result<Settings> read_settings(const shell::Json& value);
// Parses the text of a settings file strictly (one value, JSON whitespace around it, no
// byte-order mark, no key twice in one object) and reads it.
Result<Settings> parse_settings_text(std::string_view text);

// A settings file's text as start-up reads it: whatever of it can be read.
struct SettingsText {
  Settings record;
  // What could not be read, one reader's text each: a key that does not fit (it takes its
  // default alone), a key twice, a byte-order mark read past, or the text not being JSON or not
  // an object (then the whole record is the default).
  std::vector<std::string> dropped;
  // Nothing was dropped: writing the record over the file loses nothing of it.
  bool readable = false;
};
SettingsText read_settings_text(std::string_view text);

// $XDG_CONFIG_HOME/com.vantor.quillory/settings.json; nothing when no folder can be named.
std::optional<std::filesystem::path> settings_file_path();
// What start-up found in the settings file.
struct LoadedSettings {
  Settings record;
  // The file's bytes, when it could be read: a patch that finds other bytes there knows that
  // another program wrote the file since.
  std::optional<std::string> text;
};
// The start-up read: the file's record, each key that does not fit at its default alone, the
// whole default record when the file is missing or not readable as settings. A missing file
// logs nothing; anything dropped is logged. Never writes.
LoadedSettings load_settings_file();
Settings load_settings(shell::App& app);

// The live record behind its lock. Readers copy out under the lock; only `patch_settings`
// changes it.
class SettingsState {
 public:
  explicit SettingsState(Settings loaded, std::optional<std::string> file_text = std::nullopt)
      : live_(std::move(loaded)), file_text_(std::move(file_text)) {}
  Settings snapshot() const;
  bool resident() const;
  std::optional<std::string> theme() const;

 private:
  friend Result<Settings> patch_settings(shell::App&, SettingsState&, const shell::Json&);
  mutable std::mutex mu_;
  // Held from the commit of a patch until its theme and event are sent, so announcements go
  // out in the order of the patches whichever thread made them.
  std::mutex announce_mu_;
  Settings live_;
  // The file's bytes as this process last read or wrote them.
  std::optional<std::string> file_text_;
};

// get_settings: a copy of the live record.
Settings get_settings(SettingsState& state);
// Merges `patch` into the live record, writes the file whole, replaces the record, re-applies
// the window theme when the patch names `theme`, and emits ql:settings-changed. A file another
// program wrote since is the record the patch applies to when it reads whole; a file that does
// not read whole is first kept beside it (settings.json.broken-<time>, logged). A file the user
// may not write is not replaced.
// Errors: INVALID_SETTINGS {detail}, UNKNOWN_SETTING {key}, CONFIG_DIR_FAILED, save_atomic's.
Result<Settings> patch_settings(shell::App& app, SettingsState& state, const shell::Json& patch);

// The UI language resolved at start-up: "zh", "ja", "ko" or "en". Never changes.
struct LangState {
  std::string code;
};

// "zh", "ja", "ko" or "en" for a tag that is one of them or begins with one and "-"
// (ASCII case ignored, "_" read as "-"); nothing otherwise.
std::optional<std::string> match_supported_language(std::optional<std::string_view> tag);
// The first entry of the user's preferred UI languages: LANGUAGE, LC_ALL, LC_MESSAGES, LANG
// (the first set one; C and POSIX count as none).
std::optional<std::string> system_ui_language();
// The preference if it names a supported language, else the system's, else "en".
std::string resolve_ui_language(std::optional<std::string_view> pref);
// get_language: the code of LangState.
std::string get_language(const LangState& lang);
// resolve_language: what a preference would resolve to (the stored setting is not read).
std::string resolve_language(std::optional<std::string_view> pref);

// "dark" and "light" select a theme; anything else follows the system.
std::optional<shell::WindowTheme> window_theme_for(const std::optional<std::string>& pref);
// Sets window `main`'s theme; does nothing without the window; a refusal is logged. Main thread.
void apply_window_theme(shell::App& app, const std::optional<std::string>& pref);
