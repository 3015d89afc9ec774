// Patching the live settings: applied whole or not at all, the file rewritten, the window theme
// and the event, in the order of the patches.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "invoke_process.hpp"
#include "settings.hpp"
#include "recording_app.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using shell::Json;
using shell::WindowTheme;

TEST(SettingsPatch, RefusedPatchesChangeNothing) {
  struct Case {
    Json patch;
    std::string code, param, text;
  };
  // The third object holds a good key and two unknown ones; the error names `zoom`, the first of
  // the two in the text. Key names are compared with their case, so `Resident` is unknown. In the
  // last two rows the key is known and the value has the wrong type, which gives INVALID_SETTINGS
  // with the key in the detail.
  const std::vector<Case> cases = {
      {Json::array(), "INVALID_SETTINGS", "detail", "patch must be an object"},
      {Json("dark"), "INVALID_SETTINGS", "detail", "patch must be an object"},
      {Json(nullptr), "INVALID_SETTINGS", "detail", "patch must be an object"},
      {Json::parse(R"({"theme":"dark","zoom":2,"other":1})"), "UNKNOWN_SETTING", "key", "zoom"},
      {Json::parse(R"({"Resident":false})"), "UNKNOWN_SETTING", "key", "Resident"},
      {Json::parse(R"({"theme":"dark","resident":null})"), "INVALID_SETTINGS", "detail",
       "invalid type: null, expected a boolean at key `resident`"},
      {Json::parse(R"({"setup_card_rev":1.5})"), "INVALID_SETTINGS", "detail",
       "invalid type: floating point `1.5`, expected u32 at key `setup_card_rev`"},
  };
  ScopedConfigHome home;
  RecordingApp app;
  Settings start;
  // A theme other than the default and other than the `dark` in the patches, so that a
  // half-applied patch or a reset record would both show in the comparison after the loop.
  start.theme = "light";
  SettingsState state(start);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    auto r = patch_settings(app, state, c.patch);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().params.size(), 1u);
    EXPECT_EQ(r.error().params.at(c.param), c.text);
  }
  EXPECT_EQ(get_settings(state), start);
  // No row may leave a file behind: the refusal has to come before anything is written.
  EXPECT_FALSE(fs::exists(home.file()));
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.themes().empty());
}

TEST(SettingsPatch, EachPatchRewritesTheFileAnnouncesTheRecordAndThemesOnlyWhenNamed) {
  struct Step {
    const char* patch;
    std::function<void(Settings&)> change;
    // Two levels, because "no theme call" and "a call that sets no particular theme" are different
    // outcomes. The inner optional is what the window is given; when it is empty the window is
    // told to drop its forced theme.
    std::optional<std::optional<WindowTheme>> theme;  // outer empty: not applied
  };
  // The steps build on one another, so each record contains the changes before it. `Dark` is
  // stored as written but maps to no window theme. A malformed `update_source_memory` or
  // `update_fail_notice` is not refused: it resets that key to its default, as the second `5` does
  // to a memory that held `github`.
  const std::vector<Step> steps = {
      {"{}", [](Settings&) {}, std::nullopt},
      {R"({"theme":"dark","language":"ko"})", [](Settings& s) { s.theme = "dark", s.language = "ko"; },
       std::optional<WindowTheme>(WindowTheme::Dark)},
      {R"({"theme":"Dark"})", [](Settings& s) { s.theme = "Dark"; }, std::optional<WindowTheme>()},
      {R"({"theme":null})", [](Settings& s) { s.theme.reset(); }, std::optional<WindowTheme>()},
      {R"({"theme":"light"})", [](Settings& s) { s.theme = "light"; }, std::optional<WindowTheme>(WindowTheme::Light)},
      {R"({"update_source_memory":5})", [](Settings&) {}, std::nullopt},
      {R"({"update_source_memory":{"last_good":"github"},"resident":false})",
       [](Settings& s) { s.update_source_memory.last_good = "github", s.resident = false; }, std::nullopt},
      {R"({"update_source_memory":5})", [](Settings& s) { s.update_source_memory = {}; }, std::nullopt},
      {R"({"welcome_seed_rev":2})", [](Settings& s) { s.welcome_seed_rev = 2; }, std::nullopt},
      {R"({"welcome_seed_rev":2})", [](Settings&) {}, std::nullopt},
      {R"({"update_fail_notice":{"version":"0.16.0","shown_at":1734000000000}})",
       [](Settings& s) { s.update_fail_notice = FailNoticeRecord{"0.16.0", 1734000000000}; }, std::nullopt},
      {R"({"update_fail_notice":{"version":"0.16.0"}})", [](Settings& s) { s.update_fail_notice.reset(); }, std::nullopt},
  };
  ScopedConfigHome home;
  RecordingApp app;
  SettingsState state(Settings{});
  Settings expected;
  std::size_t themes = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    SCOPED_TRACE(step.patch);
    // `expected` lives across the loop and is changed before the patch, so the reply, the live
    // record, the file and the event below are all held against the same accumulated record.
    step.change(expected);
    auto r = patch_settings(app, state, Json::parse(step.patch));
    ASSERT_TRUE(r.ok()) << r.error().debug();
    EXPECT_EQ(r.value(), expected);
    EXPECT_EQ(get_settings(state), expected);
    EXPECT_EQ(read_text(home.file()), settings_file_text(expected));
    auto events = app.events();
    // One event per patch, even for `{}` and for the repeated `welcome_seed_rev` of 2, which
    // change nothing: after step i there are i + 1.
    ASSERT_EQ(events.size(), i + 1);
    EXPECT_EQ(events.back().name, "ql:settings-changed");
    EXPECT_EQ(events.back().payload.dump(), settings_json(expected).dump());
    if (step.theme) {
      // The running count goes up with the steps that name a theme. In the other branch it must
      // stand still, which catches a theme call made for a patch about other keys.
      ASSERT_EQ(app.themes().size(), ++themes);
      EXPECT_EQ(app.themes().back(), *step.theme);
    } else {
      EXPECT_EQ(app.themes().size(), themes);
    }
  }
  // The configuration folder was made private on first use.
  struct stat st {};
  ASSERT_EQ(::stat(home.file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SettingsPatch, AFailedWriteAnswersTheSaveErrorAndKeepsTheOldRecord) {
  ScopedConfigHome home;
  // A regular file at the folder's path makes creating the folder fail, so the save stops before
  // settings.json can be opened.
  write_text(home.file().parent_path(), "a file where the folder should be");
  RecordingApp app;
  SettingsState state(Settings{});
  auto r = patch_settings(app, state, Json::parse(R"({"theme":"dark"})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "CREATE_DIR_FAILED");
  EXPECT_EQ(r.error().params.at("path"), home.file().parent_path().string());
  // The live record must still be the old one: had it been changed before the write succeeded,
  // memory would say `dark` with nothing on disk to match.
  EXPECT_EQ(get_settings(state), Settings{});
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.themes().empty());
}

namespace {
// Finds the copies by the prefix of their names, since the rest of the name is not fixed. The
// folder must exist, because directory_iterator throws when it cannot open it.
std::vector<fs::path> kept_copies(const ScopedConfigHome& home) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(home.file().parent_path())) {
    if (e.path().filename().string().starts_with("settings.json.broken-")) out.push_back(e.path());
  }
  return out;
}
}  // namespace

TEST(SettingsPatch, AFileThatDoesNotReadWholeIsKeptBesideItBeforeThePatchWritesItsKeys) {
  struct Case {
    const char* name;
    std::string text;
    bool kept;
    Settings written;  // the record the patch {"check_spelling": true} writes
  };
  // Builds the record a case should end with: the defaults, the key the patch sets, then whatever
  // could still be read from the damaged text.
  auto spelling = [](auto change) {
    Settings s;
    s.check_spelling = true;
    change(s);
    return s;
  };
  // Being kept and being partly readable are separate matters. With a wrong-typed `resident`, the
  // theme and the revision survive into the written record and the file is still copied. A
  // byte-order mark loses no setting but also counts as not whole. For a key given twice neither
  // value is taken, so `theme` falls back to null. An empty file has nothing to keep.
  const std::vector<Case> cases = {
      {"truncated", "{\"resident\": false, \"theme\": \"da", true, spelling([](Settings&) {})},
      {"garbage", "\x7f" "ELF\x02\x01", true, spelling([](Settings&) {})},
      {"one key of the wrong type", R"({"resident": "no", "theme": "dark", "welcome_seed_rev": 2})", true,
       spelling([](Settings& s) { s.theme = "dark", s.welcome_seed_rev = 2; })},
      {"wrong type at the top", R"(["dark"])", true, spelling([](Settings&) {})},
      {"byte-order mark", "\xEF\xBB\xBF{\"language\": \"ja\"}", true, spelling([](Settings& s) { s.language = "ja"; })},
      {"key twice", R"({"theme": "dark", "theme": "light", "resident": false})", true,
       spelling([](Settings& s) { s.resident = false; })},
      {"empty file", "", false, spelling([](Settings&) {})},
      {"a whole record", R"({"theme": "light"})", false, spelling([](Settings& s) { s.theme = "light"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedConfigHome home;
    home.put(c.text);
    RecordingApp app;
    auto loaded = load_settings_file();
    // The state gets the text as well as the record read from it, as at start-up; the patch then
    // works on a state that matches the file on disk.
    SettingsState state(loaded.record, loaded.text);
    auto r = patch_settings(app, state, Json::parse(R"({"check_spelling":true})"));
    ASSERT_TRUE(r.ok()) << r.error().debug();
    EXPECT_EQ(r.value(), c.written);
    EXPECT_EQ(read_text(home.file()), settings_file_text(c.written));
    auto kept = kept_copies(home);
    // ASSERT rather than EXPECT, because the next line indexes the first copy.
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    // The copy must hold the original bytes, including those the reader could not use, since the
    // settings file itself has just been overwritten.
    if (c.kept) EXPECT_EQ(read_text(kept[0]), c.text);
    // Once the file reads whole, later patches keep nothing more.
    ASSERT_TRUE(patch_settings(app, state, Json::parse(R"({"resident":true})")).ok());
    EXPECT_EQ(kept_copies(home).size(), kept.size());
  }
}

TEST(SettingsPatch, WhatCannotBeKeptOrMayNotBeWrittenIsNotReplaced) {
  struct Case {
    const char* name;
    std::function<void(const ScopedConfigHome&)> make;
    std::string detail;
  };
  // Three things that stand at the file's path and must survive a patch. A folder and a FIFO are
  // not files to replace, and a FIFO opened for reading could also wait without end. The read-only
  // file is ordinary and readable, but its permissions say it may not be written.
  const std::vector<Case> cases = {
      {"a folder", [](const ScopedConfigHome& h) { fs::create_directories(h.file()); }, "Is a directory (os error 21)"},
      {"a FIFO", [](const ScopedConfigHome& h) { ASSERT_EQ(::mkfifo(h.file().c_str(), 0600), 0); }, "not a regular file"},
      {"a read-only file",
       [](const ScopedConfigHome& h) {
         write_text(h.file(), R"({"theme": "light"})");
         // Just the file loses its write permission; its folder stays writable. Putting a new file
         // in its place by renaming would therefore succeed, so the refusal has to come from the
         // file's own mode.
         fs::permissions(h.file(), fs::perms::owner_read | fs::perms::group_read);
       },
       "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedConfigHome home;
    fs::create_directories(home.file().parent_path());
    c.make(home);
    RecordingApp app;
    SettingsState state(Settings{});
    auto r = patch_settings(app, state, Json::parse(R"({"theme":"dark"})"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "SAVE_FAILED");
    EXPECT_EQ(r.error().params.at("detail"), c.detail);
    // The live record stays at its defaults. For the read-only file this also means that the
    // `light` on disk is not taken over by a patch that failed.
    EXPECT_EQ(get_settings(state), Settings{});
    EXPECT_TRUE(kept_copies(home).empty());
    EXPECT_TRUE(app.events().empty());
  }
}

TEST(SettingsPatch, ALinkedFileIsWrittenThroughTheLink) {
  ScopedConfigHome home;
  fs::create_directories(home.file().parent_path());
  // The real file sits in another folder, so the test can tell a write through the link from one
  // that lands beside it.
  fs::path real = home.root() / "dotfiles" / "settings.json";
  fs::create_directories(real.parent_path());
  write_text(real, R"({"theme": "dark"})");
  fs::create_symlink(real, home.file());
  RecordingApp app;
  auto loaded = load_settings_file();
  SettingsState state(loaded.record, loaded.text);
  ASSERT_TRUE(patch_settings(app, state, Json::parse(R"({"language":"ko"})")).ok());
  // Renaming a new file onto the link's path would leave a regular file here and the target
  // unchanged, so both the link and the target's text are checked.
  EXPECT_TRUE(fs::is_symlink(home.file()));
  Settings expected;
  expected.theme = "dark";
  expected.language = "ko";
  EXPECT_EQ(read_text(real), settings_file_text(expected));
}

TEST(SettingsPatch, SettingsAnotherProgramWroteSinceAreThoseThePatchChanges) {
  ScopedConfigHome home;
  RecordingApp app;
  SettingsState state(Settings{});
  ASSERT_TRUE(patch_settings(app, state, Json::parse(R"({"theme":"dark"})")).ok());
  // Another instance, with its own live record, writes its patch.
  Settings other;
  other.language = "ja";
  // This replaces the `dark` just written with a record whose language is `ja` and whose theme is
  // null. The state in memory still holds `dark`.
  write_text(home.file(), settings_file_text(other));
  auto r = patch_settings(app, state, Json::parse(R"({"check_spelling":true})"));
  ASSERT_TRUE(r.ok()) << r.error().debug();
  // The patch starts from the file, not from the stale record in memory: `ja` is kept,
  // check_spelling is added, and the old `dark` does not come back.
  Settings expected = other;
  expected.check_spelling = true;
  EXPECT_EQ(r.value(), expected);
  EXPECT_EQ(get_settings(state), expected);
  EXPECT_EQ(read_text(home.file()), settings_file_text(expected));
  // Its theme differs from the one this window showed: the window follows it.
  ASSERT_FALSE(app.themes().empty());
  EXPECT_EQ(app.themes().back(), std::optional<WindowTheme>());
}

// Two threads patch different keys at once; whatever the interleaving, the events must arrive
// in the order the records were committed, so each key only ever grows along the events and
// the last event is the live record.
TEST(SettingsPatch, EventsOfConcurrentPatchesArriveInTheOrderOfThePatches) {
  ScopedConfigHome home;
  RecordingApp app;
  std::atomic<unsigned> n{0};
  app.on_emit = [&] {
    // Every second emission is held up, which gives the other thread time to commit and announce a
    // later record first if commit and event were not kept in one order.
    if (n++ % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));  // a slow page
  };
  SettingsState state(Settings{});
  constexpr int kEach = 60;
  auto patcher = [&](const char* key) {
    for (int i = 1; i <= kEach; ++i) {
      auto r = patch_settings(app, state, Json::object({{key, i}}));
      // In a thread a failed ASSERT leaves just this lambda and ends that thread's patches; the
      // count of events below would then fall short.
      ASSERT_TRUE(r.ok()) << r.error().debug();
    }
  };
  std::thread a(patcher, "welcome_seed_rev");
  std::thread b(patcher, "setup_card_rev");
  a.join();
  b.join();
  auto events = app.events();
  // 60 patches from each of two threads make 120 events, so none is merged or lost.
  ASSERT_EQ(events.size(), 2u * kEach);
  unsigned last_a = 0, last_b = 0;
  for (const auto& e : events) {
    // Each payload is a whole record with both revisions. If (3, 5) were followed by (3, 4), the
    // second event would carry an older record and the comparison with `last_b` would fail.
    unsigned ea = e.payload["welcome_seed_rev"], eb = e.payload["setup_card_rev"];
    ASSERT_GE(ea, last_a);
    ASSERT_GE(eb, last_b);
    last_a = ea, last_b = eb;
  }
  EXPECT_EQ(events.back().payload.dump(), settings_json(get_settings(state)).dump());
  // The file must agree as well: the last write on disk belongs to the same record as the last
  // event.
  EXPECT_EQ(read_text(home.file()), settings_file_text(get_settings(state)));
}

TEST(WindowTheme, MapsOnlyTheExactWordsAndNeedsTheWindow) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<WindowTheme>>> cases = {
      {"dark", WindowTheme::Dark}, {"light", WindowTheme::Light}, {"Dark", std::nullopt},
      {"system", std::nullopt},    {"", std::nullopt},            {std::nullopt, std::nullopt},
  };
  // The match is exact and respects case. `system`, an unknown word and no preference all give no
  // theme, which leaves the choice to the system.
  for (const auto& [pref, theme] : cases) EXPECT_EQ(window_theme_for(pref), theme) << pref.value_or("(none)");

  RecordingApp app;
  // Without a main window the theme is not applied and nothing is recorded.
  app.has_main = false;
  apply_window_theme(app, "dark");
  EXPECT_TRUE(app.themes().empty());
  app.has_main = true;
  app.theme_refusal = "the window is gone";
  apply_window_theme(app, "dark");  // refused: logged, nothing else
  // The recording app notes the attempt even when it refuses it, so one entry means the call was
  // made once and not repeated.
  EXPECT_EQ(app.themes().size(), 1u);
}

// Replies and events carry the record in the file's own rendering, numbers included: a large
// whole number of milliseconds keeps its ".0" and never turns into an exponent.
TEST(SettingsPatch, RepliesAndTheEventRenderTheRecordAsTheFileDoes) {
  TempFolder root;
  invoke_test::InvokeProcess p(root.path());
  const fs::path file = root.path() / "config" / "com.vantor.quillory" / "settings.json";
  // The values lie around 1e16, where the form changes: 1e15 is written out with `.0`,
  // 12345678901234568 has its digits without `.0`, and 1e16 becomes `1e+16`.
  for (const auto& [shown_at, text] : std::vector<std::pair<double, std::string>>{
           {4000000000000000, "4000000000000000.0"}, {1e15, "1000000000000000.0"},
           {12345678901234568, "12345678901234568"}, {1e16, "1e+16"}}) {
    SCOPED_TRACE(text);
    Settings expected;
    expected.update_fail_notice = FailNoticeRecord{"0.16.0", shown_at};
    const std::string compact = settings_compact_text(expected);
    // Checks the local rendering first, since the raw lines from the process are compared with
    // this text below.
    ASSERT_NE(compact.find("\"shown_at\":" + text + "}"), std::string::npos) << compact;

    int patched = p.send("patch_settings", {{"patch", {{"update_fail_notice", {{"version", "0.16.0"}, {"shown_at", shown_at}}}}}});
    ASSERT_FALSE(p.answer(patched).is_null());
    int got = p.send("get_settings");
    ASSERT_FALSE(p.answer(got).is_null());
    // The raw lines are compared, not parsed values: 1e15 and 1000000000000000.0 parse to the same
    // number, so parsing would hide a difference in rendering. The id from `send` picks out the
    // reply to each call.
    auto lines = p.texts();
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has(R"({"id":)" + std::to_string(patched) + R"(,"ok":)" + compact + "}"));
    EXPECT_TRUE(has(R"({"id":)" + std::to_string(got) + R"(,"ok":)" + compact + "}"));
    EXPECT_TRUE(has(R"({"event":"ql:settings-changed","payload":)" + compact + "}"));
    EXPECT_EQ(read_text(file), settings_file_text(expected));
    // `shown_at` is the last member of the notice, so a line break follows it directly; the match
    // would fail on extra digits or a comma.
    EXPECT_NE(read_text(file).find("\"shown_at\": " + text + "\n"), std::string::npos);
  }
}
