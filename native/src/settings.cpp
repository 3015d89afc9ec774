#include "settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "fs_commands.hpp"
#include "paths.hpp"
#include "shell/folders.hpp"
#include "shell/logger.hpp"
#include "shell/regular_file.hpp"

namespace fs = std::filesystem;
using shell::Json;

namespace {

constexpr const char* LOG = "quillory_lib::settings";
constexpr const char* SETTINGS_CHANGED = "ql:settings-changed";

// ---- reading ----

std::string json_string(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// How the reader names a value it did not expect.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string {}", json_string(v.get<std::string>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

struct ReadFailure {
  std::string text;
};

[[noreturn]] void mismatch(std::string_view key, const Json& v, std::string_view expected) {
  throw ReadFailure{fmt::format("invalid type: {}, expected {} at key `{}`", describe(v), expected, key)};
}

bool read_flag(const Json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) mismatch(key, *it, "a boolean");
  return it->get<bool>();
}

std::optional<std::string> read_optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) mismatch(key, *it, "a string or null");
  return it->get<std::string>();
}

std::uint32_t read_revision(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) {  // signed or unsigned storage alike
    bool fits = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                         : it->get<std::int64_t>() >= 0 &&
                                               it->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (fits) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    throw ReadFailure{fmt::format("invalid value: {}, expected u32 at key `{}`", describe(*it), key)};
  }
  mismatch(key, *it, "u32");
}

// Anything that is not a well-formed memory is the default memory.
SourceMemory read_source_memory(const Json& obj) {
  auto it = obj.find("update_source_memory");
  if (it == obj.end() || !it->is_object()) return {};
  SourceMemory m;
  auto good = it->find("last_good");
  if (good != it->end() && !good->is_null()) {
    if (!good->is_string()) return {};
    m.last_good = good->get<std::string>();
  }
  auto failed = it->find("last_good_failed");
  if (failed != it->end()) {
    if (!failed->is_boolean()) return {};
    m.last_good_failed = failed->get<bool>();
  }
  return m;
}

// Anything that is not a well-formed notice is no notice.
std::optional<FailNoticeRecord> read_fail_notice(const Json& obj) {
  auto it = obj.find("update_fail_notice");
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  auto version = it->find("version");
  auto shown = it->find("shown_at");
  if (version == it->end() || !version->is_string() || shown == it->end() || !shown->is_number()) return std::nullopt;
  return FailNoticeRecord{version->get<std::string>(), shown->get<double>()};
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  return shell::read_consulted_file(path, LOG, kMaxDocumentBytes);
}

CmdError reader_error(std::string text) { return CmdError("INVALID_SETTINGS").with_param("detail", std::move(text)); }

}  // namespace

Json settings_json(const Settings& s) {
  Json j = Json::object();
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  j["resident"] = s.resident;
  j["language"] = opt(s.language);
  j["theme"] = opt(s.theme);
  j["scratch_dir"] = opt(s.scratch_dir);
  j["welcome_seed_rev"] = s.welcome_seed_rev;
  j["preferred_agent"] = opt(s.preferred_agent);
  j["check_spelling"] = s.check_spelling;
  j["last_seen_version"] = opt(s.last_seen_version);
  j["setup_card_rev"] = s.setup_card_rev;
  Json memory = Json::object();
  memory["last_good"] = opt(s.update_source_memory.last_good);
  memory["last_good_failed"] = s.update_source_memory.last_good_failed;
  j["update_source_memory"] = std::move(memory);
  if (s.update_fail_notice) {
    Json notice = Json::object();
    notice["version"] = s.update_fail_notice->version;
    double at = s.update_fail_notice->shown_at;
    notice["shown_at"] = std::isfinite(at) ? Json(at) : Json(nullptr);
    j["update_fail_notice"] = std::move(notice);
  } else {
    j["update_fail_notice"] = nullptr;
  }
  return j;
}

void to_json(Json& j, const Settings& s) { j = settings_json(s); }

// One renderer for the file and the replies: the two cannot differ in a number.
std::string settings_file_text(const Settings& s) { return shell::json_text(settings_json(s), 2); }
std::string settings_compact_text(const Settings& s) { return shell::json_text(settings_json(s)); }

Result<Settings> read_settings(const Json& value) {
  if (!value.is_object()) return reader_error(fmt::format("invalid type: {}, expected struct Settings", describe(value)));
  try {
    Settings s;
    s.resident = read_flag(value, "resident", true);
    s.language = read_optional_text(value, "language");
    s.theme = read_optional_text(value, "theme");
    s.scratch_dir = read_optional_text(value, "scratch_dir");
    s.welcome_seed_rev = read_revision(value, "welcome_seed_rev");
    s.preferred_agent = read_optional_text(value, "preferred_agent");
    s.check_spelling = read_flag(value, "check_spelling", false);
    s.last_seen_version = read_optional_text(value, "last_seen_version");
    s.setup_card_rev = read_revision(value, "setup_card_rev");
    s.update_source_memory = read_source_memory(value);
    s.update_fail_notice = read_fail_notice(value);
    return s;
  } catch (const ReadFailure& f) {
    return reader_error(f.text);
  }
}

Result<Settings> parse_settings_text(std::string_view text) {
  // The parser would skip a byte-order mark; the file's format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return reader_error("expected value at line 1 column 1");
  if (shell::json_too_deep(text))
    return reader_error(fmt::format("nested deeper than {} levels", shell::kMaxJsonDepth));
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> twice;
  auto watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second && !twice) twice = parsed.get<std::string>();
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch_keys, true, false);
  } catch (const Json::exception& e) {
    return reader_error(e.what());
  }
  if (twice) return reader_error(fmt::format("duplicate field `{}`", *twice));
  return read_settings(value);
}

std::optional<fs::path> settings_file_path() {
  fs::path dir = shell::folders::config_dir();
  if (dir.empty() || !dir.is_absolute()) return std::nullopt;
  return dir / "settings.json";
}

Settings load_settings(shell::App&) {
  auto path = settings_file_path();
  if (!path) return {};
  auto text = read_whole_file(*path);
  if (!text) return {};
  auto read = parse_settings_text(*text);
  return read.ok() ? read.value() : Settings{};
}

Settings SettingsState::snapshot() const {
  std::lock_guard lock(mu_);
  return live_;
}

bool SettingsState::resident() const {
  std::lock_guard lock(mu_);
  return live_.resident;
}

std::optional<std::string> SettingsState::theme() const {
  std::lock_guard lock(mu_);
  return live_.theme;
}

Settings get_settings(SettingsState& state) { return state.snapshot(); }

Result<Settings> patch_settings(shell::App& app, SettingsState& state, const Json& patch) {
  std::unique_lock lock(state.mu_);
  if (!patch.is_object()) return reader_error("patch must be an object");
  Json merged = settings_json(state.live_);
  for (const auto& [key, value] : patch.items()) {
    if (!merged.contains(key)) return CmdError("UNKNOWN_SETTING").with_param("key", key);
    merged[key] = value;
  }
  auto next = read_settings(merged);
  if (!next.ok()) return next.error();
  auto path = settings_file_path();
  if (!path) return CmdError("CONFIG_DIR_FAILED");
  // The configuration folder is private; a failure here shows as save_atomic's own.
  shell::folders::ensure_private_dir(path->parent_path());
  if (auto saved = save_atomic(*path, settings_file_text(next.value())); !saved.ok()) return saved.error();
  state.live_ = next.value();

  std::lock_guard announcing(state.announce_mu_);
  lock.unlock();
  if (patch.contains("theme")) {
    auto theme = next->theme;
    if (auto f = app.run_on_main([&app, theme] { apply_window_theme(app, theme); })) {
      shell::log::warn(LOG, "failed to apply window theme: {}", *f);
    }
  }
  (void)app.emit(SETTINGS_CHANGED, settings_json(next.value()));
  return next;
}

// ---- UI language ----

namespace {
constexpr std::string_view SUPPORTED[] = {"zh", "ja", "ko", "en"};
}

std::optional<std::string> match_supported_language(std::optional<std::string_view> tag) {
  if (!tag || tag->empty()) return std::nullopt;
  std::string t(*tag);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  for (std::string_view code : SUPPORTED) {
    if (t == code || (t.size() > code.size() && t.starts_with(code) && t[code.size()] == '-')) return std::string(code);
  }
  return std::nullopt;
}

std::optional<std::string> system_ui_language() {
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string_view entry(v);
    entry = entry.substr(0, entry.find(':'));  // LANGUAGE lists several, first preferred
    entry = entry.substr(0, entry.find_first_of(".@"));  // "ja_JP.UTF-8" names ja_JP
    if (entry.empty() || entry == "C" || entry == "POSIX") continue;
    return std::string(entry);
  }
  return std::nullopt;
}

std::string resolve_ui_language(std::optional<std::string_view> pref) {
  if (auto code = match_supported_language(pref)) return *code;
  auto system = system_ui_language();
  if (auto code = match_supported_language(system ? std::optional<std::string_view>(*system) : std::nullopt)) {
    return *code;
  }
  return "en";
}

std::string get_language(const LangState& lang) { return lang.code; }

std::string resolve_language(std::optional<std::string_view> pref) { return resolve_ui_language(pref); }

// ---- window theme ----

std::optional<shell::WindowTheme> window_theme_for(const std::optional<std::string>& pref) {
  if (pref == "dark") return shell::WindowTheme::Dark;
  if (pref == "light") return shell::WindowTheme::Light;
  return std::nullopt;
}

void apply_window_theme(shell::App& app, const std::optional<std::string>& pref) {
  if (!app.window_exists("main")) return;
  if (auto f = app.set_window_theme("main", window_theme_for(pref))) {
    shell::log::warn(LOG, "failed to apply window theme: {}", *f);
  }
}
