/*
 * Reads, writes and patches the settings, and derives the UI language and the window theme. One
 * table of key steps serves two readers: a strict one that fails on the first fault, for patches
 * and parse_settings_text, and a lenient one for the file on disk, which gives a faulty key its
 * default and notes why. A patch runs under the state's mutex: it reads the disk, picks the record
 * to change, validates the result and writes it. Only after a successful write does the live copy
 * change, and the theme and the change event follow.
 */
#include "settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "atomic_file.hpp"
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
  // With the replace handler, text that is not UTF-8 can still be quoted in a message; the default
  // handler would throw.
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

// Thrown by the key steps and caught by the two readers that run them. It does not derive from
// std::exception, so a handler for that type would miss it.
struct ReadFailure {
  std::string text;
};

// A "resident" of "yes" gives: invalid type: string "yes", expected a boolean at key `resident`.
[[noreturn]] void mismatch(std::string_view key, const Json& v, std::string_view expected) {
  throw ReadFailure{fmt::format("invalid type: {}, expected {} at key `{}`", describe(v), expected, key)};
}

bool read_flag(const Json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  // An absent key takes the fallback, so a file written before the key existed still reads; a null
  // is a mismatch.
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
    // Each storage is compared in its own type, so no value wraps before the test: 4294967296 and
    // -1 are both refused as invalid values, while 1.0 is no integer and falls to the type
    // mismatch.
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
    // A malformed memory throws nothing, so it neither fails the strict reader nor leaves a note
    // with the lenient one.
    if (!good->is_string()) return {};
    m.last_good = good->get<std::string>();
  }
  auto failed = it->find("last_good_failed");
  if (failed != it->end()) {
    // A bad flag gives up the last_good already read too: the answer is a fresh default, not the
    // half-filled `m`.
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
  // A null shown_at is no number, so the null that settings_json writes for a non-finite time
  // reads back as no notice.
  if (version == it->end() || !version->is_string() || shown == it->end() || !shown->is_number()) return std::nullopt;
  return FailNoticeRecord{version->get<std::string>(), shown->get<double>()};
}

// The text has to go under "detail": read_settings_keeping_the_rest takes it out again with at(),
// which throws when the key is missing.
CmdError reader_error(std::string text) { return CmdError("INVALID_SETTINGS").with_param("detail", std::move(text)); }

}  // namespace

// Writes every key, unset ones as null. patch_settings relies on that to tell known keys from
// unknown ones, and read_settings_text to find a key's default, so a new setting belongs both here
// and in KEY_STEPS.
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
    // JSON has no infinity or NaN, so such a time is written as null.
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

namespace {
// One step per key, in file order: the strict reader runs them all or fails, the start-up
// reader lets a key that does not fit take its default alone.
using KeyStep = void (*)(const Json&, Settings&);
// A key that settings_json writes but this table lacks would pass the unknown-key check of
// patch_settings and then be lost, since read_settings fills only what a step reads.
constexpr std::pair<const char*, KeyStep> KEY_STEPS[] = {
    {"resident", [](const Json& o, Settings& s) { s.resident = read_flag(o, "resident", true); }},
    {"language", [](const Json& o, Settings& s) { s.language = read_optional_text(o, "language"); }},
    {"theme", [](const Json& o, Settings& s) { s.theme = read_optional_text(o, "theme"); }},
    {"scratch_dir", [](const Json& o, Settings& s) { s.scratch_dir = read_optional_text(o, "scratch_dir"); }},
    {"welcome_seed_rev", [](const Json& o, Settings& s) { s.welcome_seed_rev = read_revision(o, "welcome_seed_rev"); }},
    {"preferred_agent", [](const Json& o, Settings& s) { s.preferred_agent = read_optional_text(o, "preferred_agent"); }},
    {"check_spelling", [](const Json& o, Settings& s) { s.check_spelling = read_flag(o, "check_spelling", false); }},
    {"last_seen_version",
     [](const Json& o, Settings& s) { s.last_seen_version = read_optional_text(o, "last_seen_version"); }},
    {"setup_card_rev", [](const Json& o, Settings& s) { s.setup_card_rev = read_revision(o, "setup_card_rev"); }},
    {"update_source_memory", [](const Json& o, Settings& s) { s.update_source_memory = read_source_memory(o); }},
    {"update_fail_notice", [](const Json& o, Settings& s) { s.update_fail_notice = read_fail_notice(o); }},
};

CmdError not_a_record(const Json& value) {
  return reader_error(fmt::format("invalid type: {}, expected struct Settings", describe(value)));
}

// The parse of a settings text: the value, the keys that stand twice (by the top-level key they
// are under) and the parser's failure.
struct ParsedText {
  // Stays null when the parse fails, so callers look at `failure` first.
  Json value;
  // Being a set, it names a key once however often it is repeated, and begin() is the first in
  // sort order, not in the text.
  std::set<std::string> twice;
  std::optional<std::string> failure;
};

ParsedText parse_text(std::string_view text) {
  ParsedText out;
  // The depth is judged on the raw text, before any value is built.
  if (shell::json_too_deep(text)) {
    out.failure = fmt::format("nested deeper than {} levels", shell::kMaxJsonDepth);
    return out;
  }
  // One set of seen keys for each object still open, the innermost last. In {"a": {"b": 1, "b":
  // 2}} the second "b" finds itself in the inner set, and since two objects are open, "a" is what
  // goes into `twice`.
  std::vector<std::set<std::string>> open_objects;
  std::string top_key;
  auto watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
      auto key = parsed.get<std::string>();
      if (open_objects.size() == 1) top_key = key;
      if (!open_objects.back().insert(key).second) out.twice.insert(open_objects.size() == 1 ? key : top_key);
    }
    // Answering false would make the parser discard the element; this callback only watches.
    return true;
  };
  try {
    // The last two arguments turn exceptions on and leave comments a syntax error.
    out.value = Json::parse(text.begin(), text.end(), watch_keys, true, false);
  } catch (const Json::exception& e) {
    out.failure = e.what();
  }
  return out;
}
}  // namespace

// Strict: the first step that throws abandons the half-filled record. Keys without a step are not
// noticed here; patch_settings refuses them beforehand.
Result<Settings> read_settings(const Json& value) {
  if (!value.is_object()) return not_a_record(value);
  try {
    Settings s;
    for (const auto& [key, step] : KEY_STEPS) step(value, s);
    return s;
  } catch (const ReadFailure& f) {
    return reader_error(f.text);
  }
}

static Settings read_settings_keeping_the_rest(const Json& value, std::vector<std::string>& dropped) {
  Settings s;
  if (!value.is_object()) {
    dropped.push_back(not_a_record(value).params.at("detail") + "; every setting takes its default");
    return s;
  }
  for (const auto& [key, step] : KEY_STEPS) {
    try {
      // A step assigns its field only after the reader has returned, so a throw leaves the default
      // in place and the following steps still run.
      step(value, s);
    } catch (const ReadFailure& f) {
      dropped.push_back(f.text + "; that setting takes its default");
    }
  }
  return s;
}

Result<Settings> parse_settings_text(std::string_view text) {
  // The parser would skip a byte-order mark; the file's format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return reader_error("expected value at line 1 column 1");
  auto parsed = parse_text(text);
  if (parsed.failure) return reader_error(*parsed.failure);
  // Repeated keys are refused before any value is judged, because the parsed object no longer
  // shows that there were two.
  if (!parsed.twice.empty()) return reader_error(fmt::format("duplicate field `{}`", *parsed.twice.begin()));
  return read_settings(parsed.value);
}

// Lenient: it salvages what it can and says in `readable` whether the text was taken whole.
// {"resident": "no", "theme": "dark"} gives the dark theme, the default for resident, one note and
// an unreadable text, which patch_settings copies aside before writing.
SettingsText read_settings_text(std::string_view text) {
  SettingsText out;
  if (text.starts_with("\xEF\xBB\xBF")) {
    out.dropped.push_back("a byte-order mark before the value, read past");
    // The mark is three bytes in UTF-8. What follows is read normally, but the note already added
    // keeps `readable` from becoming true.
    text.remove_prefix(3);
  }
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    // Nothing but white space: no record, as when there is no file.
    out.readable = out.dropped.empty();
    return out;
  }
  auto parsed = parse_text(text);
  if (parsed.failure) {
    out.dropped.push_back(*parsed.failure + "; every setting takes its default");
    return out;
  }
  out.record = read_settings_keeping_the_rest(parsed.value, out.dropped);
  if (!parsed.value.is_object()) return out;
  // Set before the loop below adds its notes, hence the separate test of `twice`.
  out.readable = out.dropped.empty() && parsed.twice.empty();
  // A key that stands twice: which one was meant cannot be told, so neither is taken.
  const Settings defaults;
  Json fallback = settings_json(defaults);
  for (const auto& key : parsed.twice) {
    Json one = Json::object();
    // The step then reads an object holding just the default, which overwrites what the parse had
    // given. A repeat inside update_source_memory thus resets that whole setting. A repeated key
    // that is no setting matches no step, yet still gets its note.
    one[key] = fallback[key];
    for (const auto& [name, step] : KEY_STEPS) {
      if (key == name) step(one, out.record);
    }
    out.dropped.push_back(fmt::format("duplicate field `{}`; that setting takes its default", key));
  }
  return out;
}

std::optional<fs::path> settings_file_path() {
  fs::path dir = shell::folders::config_dir();
  // A relative folder would depend on the working directory, so it counts as no folder at all.
  if (dir.empty() || !dir.is_absolute()) return std::nullopt;
  return dir / "settings.json";
}

LoadedSettings load_settings_file() {
  auto path = settings_file_path();
  if (!path) return {};
  std::string text;
  if (std::error_code ec = read_bytes(*path, text)) {
    // No file is the normal state before the first save and is not logged; other errors are, and
    // both give the defaults.
    if (ec != std::errc::no_such_file_or_directory) {
      shell::log::warn(LOG, "cannot read the settings file {}: {}; using the default settings",
                       lossy_utf8(path->native()), ec.category() == std::system_category() ? os_error_text(ec.value())
                                                                                         : ec.message());
    }
    return {};
  }
  auto read = read_settings_text(text);
  for (const auto& why : read.dropped) {
    shell::log::warn(LOG, "settings file {}: {}", lossy_utf8(path->native()), why);
  }
  // The text is handed back as read, moved out only now that nothing views it any more.
  return {read.record, std::move(text)};
}

Settings load_settings(shell::App&) { return load_settings_file().record; }

Settings SettingsState::snapshot() const {
  // patch_settings holds this mutex while it reads and writes the file, so a reader can wait for
  // the disk. It gets a copy and keeps no lock.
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

namespace {
// The unreadable file's bytes, kept beside it under a name no other file has; the name.
Result<fs::path> keep_unreadable(const fs::path& file, const std::string& bytes) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // Gives settings.json.broken- and the UTC time to the second; copies made within the same second
  // are told apart by -2, -3 and so on up to -99.
  std::string stem = fmt::format("{}.broken-{:04}{:02}{:02}T{:02}{:02}{:02}Z", file.filename().string(), tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  auto taken = [](const fs::path& p) -> std::optional<CmdError> {
    struct stat st {};
    // lstat does not follow links, so a link that leads nowhere also counts as a taken name.
    if (::lstat(p.c_str(), &st) == 0) return CmdError("NAME_EXISTS");
    return std::nullopt;
  };
  for (int n = 1; n < 100; ++n) {
    fs::path kept = file.parent_path() / (n == 1 ? stem : fmt::format("{}-{}", stem, n));
    if (taken(kept)) continue;
    // `taken` is passed on as the save's own check, so a name that is claimed after the test above
    // comes back as NAME_EXISTS and the loop tries the next number.
    Status saved = save_atomic(kept, bytes, taken);
    if (saved.ok()) return kept;
    // Any other failure ends the search, and patch_settings then leaves the file as it is.
    if (saved.error().code != "NAME_EXISTS") return saved.error();
  }
  return CmdError("SAVE_FAILED").with_param("path", file).with_param("detail", "no free name to keep the file under");
}
}  // namespace

// The mutex is held from the disk read to the update of live_, so two patches cannot both start
// from the same record. Each failure returns before live_ and file_text_ change.
Result<Settings> patch_settings(shell::App& app, SettingsState& state, const Json& patch) {
  std::unique_lock lock(state.mu_);
  if (!patch.is_object()) return reader_error("patch must be an object");
  auto path = settings_file_path();

  // What is on disk now decides what the patch applies to and whether the file may be replaced.
  Settings base = state.live_;
  std::optional<std::string> disk;
  fs::path target;
  if (path) {
    // The tests below and the copy of an unreadable file concern the file a link leads to, so the
    // copy lands beside the real one.
    target = resolve_symlinks(*path);
    std::string bytes;
    if (std::error_code ec = read_bytes(target, bytes)) {
      // When there is no file, `disk` stays empty; that is distinct from an empty file, whose text
      // is "".
      if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        // What cannot be read cannot be kept: it is not written over.
        std::string detail = ec.category() == std::system_category() ? os_error_text(ec.value()) : ec.message();
        if (ec == ReadRefusal::not_regular) detail = "not a regular file";
        return CmdError("SAVE_FAILED").with_param("path", target).with_param("detail", detail);
      }
    } else {
      disk = std::move(bytes);
    }
    // A file the user made read-only stays as it is, whoever the program runs as.
    struct stat st {};
    // For root, access() grants writing even on a file of mode 0444; the second test finds the
    // owner's write bit missing and refuses all the same.
    if (disk && (::access(target.c_str(), W_OK) != 0 || (::stat(target.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)))) {
      return CmdError("SAVE_FAILED").with_param("path", target).with_param("detail", os_error_text(EACCES));
    }
  }
  std::optional<SettingsText> on_disk;
  if (disk) on_disk = read_settings_text(*disk);
  // If the disk still holds file_text_, live_ is the base. If it differs and reads whole, the
  // disk's record is. If it differs but is unreadable, live_ stays the base and the file is copied
  // aside below.
  if (disk && disk != state.file_text_ && on_disk->readable) {
    // Another program (another instance, an editor) wrote whole settings since: the patch
    // changes those, so what it wrote is not lost.
    shell::log::info(LOG, "settings file {} was changed by another program; applying the change to it",
                     lossy_utf8(target.native()));
    base = on_disk->record;
  }

  Json merged = settings_json(base);
  for (const auto& [key, value] : patch.items()) {
    // `merged` holds every known key by now, so a key it lacks is no setting.
    if (!merged.contains(key)) return CmdError("UNKNOWN_SETTING").with_param("key", key);
    // The value is replaced whole: a patch of update_source_memory must bring both members, or the
    // one left out takes its default. A null clears an optional text.
    merged[key] = value;
  }
  // The strict reader judges the merged record before anything on disk is touched, so {"resident":
  // 1} fails here and leaves the file alone.
  auto next = read_settings(merged);
  if (!next.ok()) return next.error();
  // Tested only after validation, so a bad patch gets its own error even when there is no
  // configuration folder.
  if (!path) return CmdError("CONFIG_DIR_FAILED");
  // The configuration folder is private; a failure here shows as save_atomic's own.
  shell::folders::ensure_private_dir(path->parent_path());
  if (on_disk && !on_disk->readable) {
    // The copy must exist before the save replaces the only other one; if it cannot be made,
    // nothing is written.
    auto kept = keep_unreadable(target, *disk);
    if (!kept.ok()) {
      auto& e = kept.error();
      return CmdError("SAVE_FAILED")
          .with_param("path", target)
          .with_param("detail", fmt::format("could not keep the unreadable settings file: {}",
                                            e.params.count("detail") ? e.params.at("detail") : e.code));
    }
    shell::log::warn(LOG, "settings file {} could not be read as settings; kept it as {} before writing the settings",
                     lossy_utf8(target.native()), lossy_utf8(kept.value().native()));
  }
  std::string text = settings_file_text(next.value());
  // Another program's write that lands while this one is made is not replaced unseen.
  auto unchanged = [&disk](const fs::path& file) -> std::optional<CmdError> {
    std::string now;
    std::error_code ec = read_bytes(file, now);
    // Unchanged means either no file before and none now, or the very same bytes. A file that has
    // appeared since compares an empty `disk` with its text and counts as changed.
    bool same = ec ? !disk && (ec == std::errc::no_such_file_or_directory) : disk == now;
    if (same) return std::nullopt;
    return CmdError("SAVE_FAILED").with_param("path", file).with_param("detail", "another program changed the file meanwhile");
  };
  if (auto saved = save_atomic(*path, text, unchanged); !saved.ok()) return saved.error();
  // Compared before live_ is overwritten. When another program wrote a new theme and the patch
  // touches only the language, this still gets the theme applied.
  const bool theme_changed = next->theme != state.live_.theme;
  state.live_ = next.value();
  // The next patch compares the disk with this text to recognise the program's own last write.
  state.file_text_ = std::move(text);

  // Taken while mu_ is still held, so changes are announced in the order they were made. mu_ is
  // then released so that snapshot and the other readers need not wait for the announcing.
  std::lock_guard announcing(state.announce_mu_);
  lock.unlock();
  if (patch.contains("theme") || theme_changed) {
    auto theme = next->theme;
    // The theme is captured by copy, so the closure does not lean on this function's locals; `app`
    // is a reference and must outlive it.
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
    // Only ASCII letters are lowered, whatever the process locale: "zh_CN" becomes "zh-cn".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  for (std::string_view code : SUPPORTED) {
    // The code must be the whole tag or end at a hyphen: "zh-cn" matches zh, while "eng" does not
    // match en.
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
    // "C.UTF-8" has been cut to "C" by now and is skipped, so the next variable gets its turn.
    if (entry.empty() || entry == "C" || entry == "POSIX") continue;
    // The first usable entry wins whether or not it is supported: LANGUAGE=de answers "de", and
    // resolve_ui_language then settles on "en".
    return std::string(entry);
  }
  return std::nullopt;
}

std::string resolve_ui_language(std::optional<std::string_view> pref) {
  if (auto code = match_supported_language(pref)) return *code;
  auto system = system_ui_language();
  // The view points into `system`, which therefore has to stay a named local for the length of the
  // call.
  if (auto code = match_supported_language(system ? std::optional<std::string_view>(*system) : std::nullopt)) {
    return *code;
  }
  return "en";
}

std::string get_language(const LangState& lang) { return lang.code; }

std::string resolve_language(std::optional<std::string_view> pref) { return resolve_ui_language(pref); }

// ---- window theme ----

std::optional<shell::WindowTheme> window_theme_for(const std::optional<std::string>& pref) {
  // An empty optional equals no text, so an unset preference falls through to nullopt, as does any
  // name other than these two.
  if (pref == "dark") return shell::WindowTheme::Dark;
  if (pref == "light") return shell::WindowTheme::Light;
  return std::nullopt;
}

void apply_window_theme(shell::App& app, const std::optional<std::string>& pref) {
  // Without a main window there is nothing to set, and this is no failure.
  if (!app.window_exists("main")) return;
  if (auto f = app.set_window_theme("main", window_theme_for(pref))) {
    shell::log::warn(LOG, "failed to apply window theme: {}", *f);
  }
}
