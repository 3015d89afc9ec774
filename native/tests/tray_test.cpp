/*
 * Checks the tray from menu model to window calls. Plain state goes through build_tray_menu_model
 * and is compared as rendered text, so order, nesting, ids and disabled items are all pinned at
 * once. The ids found there are then followed onward: tray_click_for turns an id into an action,
 * and tray_action_event turns an action into an event name with a JSON payload. The last tests run
 * the same path against a FakeApp, which records calls in order; the shared state a handler uses
 * has to be registered through states().manage before the handler runs.
 */
#include <gtest/gtest.h>

#include "lifecycle_support.hpp"
#include "settings.hpp"
#include "tray.hpp"

namespace {
using shell::Json;
using Kind = TrayMenuItem::Kind;

// The menu as one text per line: "label [id]" with "-" for disabled items, "--" for a separator,
// children indented.
void render(const std::vector<TrayMenuItem>& items, int depth, std::string& out) {
  // Appends to out without clearing it, so a caller may pass a submenu's children at depth 0 and
  // get unindented lines. Each level adds two spaces: a file inside a home inside Homes is at
  // depth 2 and starts with four.
  for (const auto& i : items) {
    out += std::string(depth * 2, ' ');
    // A separator ends here, so its label, id and children never show in the text and a wrong
    // value in them would not fail a comparison.
    if (i.kind == Kind::Separator) {
      out += "--\n";
      continue;
    }
    out += (i.enabled ? "" : "-") + i.label + " [" + i.id + "]" + (i.kind == Kind::Submenu ? " >" : "") + "\n";
    render(i.children, depth + 1, out);
  }
}
std::string render(const std::vector<TrayMenuItem>& items) {
  std::string out;
  render(items, 0, out);
  return out;
}

// With nothing to list, Terminals and Homes still appear, each holding one disabled placeholder,
// while the needs section and the clipboard item are left out entirely. The top-level positions
// fixed here, Terminals at 4 and Homes at 5, are the ones later tests index by.
TEST(TrayMenuModel, TheEmptyStateOfStartUp) {
  EXPECT_EQ(render(build_tray_menu_model(tray_menu_labels("en"), TrayMenuState{})),
            "Open Quillory [open]\n"
            "--\n"
            "New Note [tray-new]\n"
            "--\n"
            "Terminals [tray-terminals] >\n"
            "  -No Terminals [tray-terminals-empty]\n"
            "Homes [tray-homes] >\n"
            "  -No Homes Yet [tray-homes-empty]\n"
            "--\n"
            "Settings\u2026 [tray-settings]\n"
            "Quit Quillory [quit]\n");
}

TEST(TrayMenuModel, NeedsHomesAndRecentFiles) {
  TrayMenuState s;
  // The last number picks the text after the dash: 0 gives "Waiting for you", 1 gives "Done" and 7
  // gives "Exited". The middle number is the session and ends up in the id, as in tray-need:9.
  s.needs = {{"claude · notes", 9, 0}, {"codex · site", 5, 1}, {"gemini", 4, 7}};
  // The second file sits in a subfolder, which shows that the label is the bare name while the id
  // carries the full path. The home without files gets a placeholder whose id includes the home
  // path, so several empty homes would still have distinct ids.
  s.homes = {{"/h/notes", "notes", {{"a.md", "/h/notes/a.md"}, {"b.md", "/h/notes/sub/b.md"}}},
             {"/h/empty", "empty", {}}};
  s.clipboard_item = true;
  EXPECT_EQ(render(build_tray_menu_model(tray_menu_labels("en"), s)),
            "-Needs You [tray-needs]\n"
            "\u25CF claude · notes \u2014 Waiting for you [tray-need:9]\n"
            "\u25CF codex · site \u2014 Done [tray-need:5]\n"
            "\u25CF gemini \u2014 Exited [tray-need:4]\n"
            "--\n"
            "Open Quillory [open]\n"
            "--\n"
            "New Note [tray-new]\n"
            "New Note from Clipboard [tray-new-clipboard]\n"
            "--\n"
            "Terminals [tray-terminals] >\n"
            "  -No Terminals [tray-terminals-empty]\n"
            "Homes [tray-homes] >\n"
            "  notes [tray-home:/h/notes] >\n"
            "    Open This Home [tray-home-open:/h/notes]\n"
            "    --\n"
            "    a.md [tray-file:/h/notes/a.md]\n"
            "    b.md [tray-file:/h/notes/sub/b.md]\n"
            "  empty [tray-home:/h/empty] >\n"
            "    Open This Home [tray-home-open:/h/empty]\n"
            "    --\n"
            "    -No Recent Files [tray-home-empty:/h/empty]\n"
            "--\n"
            "Settings\u2026 [tray-settings]\n"
            "Quit Quillory [quit]\n");
}

TEST(TrayMenuModel, TerminalsGroupByHomeWithHeadersOnlyForSeveralGroups) {
  TrayMenuState s;
  s.homes = {{"/h/a", "Alpha", {}}};
  // The input order is deliberately mixed. Alpha, a listed home, comes out first although t1
  // precedes its terminals; inside a group the input order stays. The other path is not a listed
  // home, so its header is the last path segment, "notes", despite the trailing slash, which the
  // id keeps.
  s.terminals = {{"/x/projects/notes/", "t1", 1, "busy", false},
                 {"/h/a", "t2", 2, "Busy", false},
                 {"/h/a", "t3", 3, std::nullopt, true},
                 {"/x/projects/notes/", "t4", 4, std::nullopt, false}};
  // The need is tied to its terminal by session number 4, not by text: the Terminals entry keeps
  // its own title "t4" and takes the dot and "Done" from the need.
  s.needs = {{"t4 full", 4, 1}};
  auto model = build_tray_menu_model(tray_menu_labels("en"), s);
  std::string terms;
  render(model[7].children, 0, terms);  // after the needs header, the need and a separator
  EXPECT_EQ(terms,
            "-Alpha [tray-terminal-home:/h/a]\n"
            "t2 [tray-terminal:2]\n"
            "t3 \u2014 Exited [tray-terminal:3]\n"
            "--\n"
            "-notes [tray-terminal-home:/x/projects/notes/]\n"
            "t1 \u2014 Running [tray-terminal:1]\n"
            "\u25CF t4 \u2014 Done [tray-terminal:4]\n");

  TrayMenuState one;
  one.terminals = {{"/x/y", "solo", 8, std::nullopt, false}};
  std::string single;
  // Without needs the three leading items are absent, so Terminals is at 4 instead of 7. One group
  // alone gets neither a header nor a separator.
  render(build_tray_menu_model(tray_menu_labels("en"), one)[4].children, 0, single);
  EXPECT_EQ(single, "solo [tray-terminal:8]\n");
}

struct LangCase {
  const char* lang;
  const char* open;
  const char* quit;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be shown as raw bytes instead of its language.
void PrintTo(const LangCase& c, std::ostream* os) { *os << c.lang; }
class TrayLabels : public testing::TestWithParam<LangCase> {};
TEST_P(TrayLabels, WholeSetsByLanguage) {
  const auto& l = tray_menu_labels(GetParam().lang);
  EXPECT_EQ(l.open, GetParam().open);
  EXPECT_EQ(l.quit, GetParam().quit);
}
// The "fr" row expects the English texts: a language without its own set falls back to English.
INSTANTIATE_TEST_SUITE_P(Languages, TrayLabels,
                         testing::Values(LangCase{"en", "Open Quillory", "Quit Quillory"},
                                         LangCase{"zh", "打开 Quillory", "退出 Quillory"},
                                         LangCase{"ja", "Quillory を開く", "Quillory を終了"},
                                         LangCase{"ko", "Quillory 열기", "Quillory 종료"},
                                         LangCase{"fr", "Open Quillory", "Quit Quillory"}));

// A plain TEST, so it does not use the fixture class of the same name. The parameterized cases run
// under the suite name Languages/TrayLabels, and a filter of TrayLabels.* selects just this one.
TEST(TrayLabels, JapaneseHomesSet) {
  const auto& l = tray_menu_labels("ja");
  EXPECT_EQ(l.no_homes_yet, "ホームはまだありません");
  EXPECT_EQ(l.no_recent_files, "最近使ったファイルなし");
}

// arg separates no argument (nullopt) from an empty one. "tray-new" expects the former,
// "tray-new-clipboard" the latter, and an EXPECT_EQ on the optional tells them apart.
struct ClickCase {
  const char* id;
  TrayClick::Kind kind;
  const char* action;  // kind of the action, or ""
  std::optional<std::string> arg;
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.id; }
class TrayClicks : public testing::TestWithParam<ClickCase> {};
TEST_P(TrayClicks, MapIdsToWhatHappens) {
  const auto& c = GetParam();
  auto got = tray_click_for(c.id);
  EXPECT_EQ(got.kind, c.kind) << c.id;
  EXPECT_EQ(got.action.kind, c.action) << c.id;
  EXPECT_EQ(got.action.arg, c.arg) << c.id;
}
// Prefixed ids are split after the colon and the rest is passed on untouched: "+42" stays text
// here and is parsed later by tray_action_event. Headers, submenus and placeholders map to Ignore,
// as does "Quit", because ids are matched with exact case.
INSTANTIATE_TEST_SUITE_P(
    Ids, TrayClicks,
    testing::Values(ClickCase{"tray-file:/h/a.md", TrayClick::Kind::Action, "open-recent", "/h/a.md"},
                    ClickCase{"tray-home-open:/h", TrayClick::Kind::Action, "enter-home", "/h"},
                    ClickCase{"tray-need:+42", TrayClick::Kind::Action, "reveal-session", "+42"},
                    ClickCase{"tray-terminal:7", TrayClick::Kind::Action, "reveal-session", "7"},
                    ClickCase{"open", TrayClick::Kind::Open, "", std::nullopt},
                    ClickCase{"quit", TrayClick::Kind::Quit, "", std::nullopt},
                    ClickCase{"tray-new", TrayClick::Kind::Action, "new-note", std::nullopt},
                    ClickCase{"tray-settings", TrayClick::Kind::Action, "open-settings", std::nullopt},
                    ClickCase{"tray-new-clipboard", TrayClick::Kind::Action, "new-note-from-text", ""},
                    ClickCase{"tray-needs", TrayClick::Kind::Ignore, "", std::nullopt},
                    ClickCase{"tray-home:/h", TrayClick::Kind::Ignore, "", std::nullopt},
                    ClickCase{"tray-homes-empty", TrayClick::Kind::Ignore, "", std::nullopt},
                    ClickCase{"Quit", TrayClick::Kind::Ignore, "", std::nullopt}));

struct EventCase {
  TrayAction action;
  const char* event;
  const char* payload;
};
// Several rows share a kind, so the argument is printed too; a missing one is worded differently
// from an empty one, which prints as "".
void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.action.kind << (c.action.arg ? " \"" + *c.action.arg + "\"" : std::string(" without an argument"));
}
class TrayEvents : public testing::TestWithParam<EventCase> {};
TEST_P(TrayEvents, ActionsReachThePageAsEvents) {
  auto [event, payload] = tray_action_event(GetParam().action);
  EXPECT_EQ(event, GetParam().event);
  EXPECT_EQ(payload.dump(), GetParam().payload);
}
// A session must be a whole unsigned 64-bit decimal, with a leading plus allowed.
// 18446744073709551615 is the largest that fits; one more, a minus sign, a lone plus, trailing
// letters or empty text all give {"session":null}. That differs from a missing argument on
// enter-home, where the whole payload is null. An unknown kind becomes ql:tray-noop and its
// argument is dropped.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TrayEvents,
    testing::Values(EventCase{{"new-note", std::nullopt}, "ql:new-note", "null"},
                    EventCase{{"open-settings", std::nullopt}, "ql:open-settings", "null"},
                    EventCase{{"enter-home", "/h"}, "ql:enter-home", R"({"path":"/h"})"},
                    EventCase{{"open-recent", "/h/a.md"}, "ql:open-recent", R"({"path":"/h/a.md"})"},
                    EventCase{{"new-note-from-text", ""}, "ql:new-note-from-text", R"({"text":""})"},
                    EventCase{{"enter-home", std::nullopt}, "ql:enter-home", "null"},
                    EventCase{{"reveal-session", "+42"}, "ql:reveal-session", R"({"session":42})"},
                    EventCase{{"reveal-session", "18446744073709551615"}, "ql:reveal-session",
                              R"({"session":18446744073709551615})"},
                    EventCase{{"reveal-session", "18446744073709551616"}, "ql:reveal-session", R"({"session":null})"},
                    EventCase{{"reveal-session", "-1"}, "ql:reveal-session", R"({"session":null})"},
                    EventCase{{"reveal-session", "+"}, "ql:reveal-session", R"({"session":null})"},
                    EventCase{{"reveal-session", "4a"}, "ql:reveal-session", R"({"session":null})"},
                    EventCase{{"reveal-session", ""}, "ql:reveal-session", R"({"session":null})"},
                    EventCase{{"launch-rocket", "x"}, "ql:tray-noop", "null"}));

TEST(TrayActions, WithoutTheWindowTheActionWaitsAndTheWindowIsBuilt) {
  lifecycle_test::FakeApp app;
  app.has_main = false;
  auto pending = std::make_shared<PendingActions>();
  app.states().manage(pending);
  app.states().manage(std::make_shared<SettingsState>(Settings{}));
  on_tray_menu_event(app, "tray-file:/h/a.md");
  // The sole recorded call is the window's creation: nothing is emitted, since the action is held
  // in PendingActions until it is taken.
  EXPECT_EQ(app.calls, std::vector<std::string>{"create main system"});
  EXPECT_EQ(Json(take_pending_actions(*pending)).dump(), R"([{"kind":"open-recent","arg":"/h/a.md"}])");
  // Taking the actions also empties the list, so a second take cannot deliver the same action
  // twice.
  EXPECT_EQ(Json(take_pending_actions(*pending)).dump(), "[]");
}

TEST(TrayActions, WithTheWindowTheActionIsSentAtOnce) {
  lifecycle_test::FakeApp app;
  auto pending = std::make_shared<PendingActions>();
  app.states().manage(pending);
  on_tray_menu_event(app, "tray-settings");
  on_tray_menu_event(app, "tray-needs");
  // The window is shown and focused before the event goes out, and the ignored "tray-needs" click
  // adds no call. The extra parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"show main", "focus main", "emit ql:open-settings null"}));
  EXPECT_TRUE(take_pending_actions(*pending).empty());
}

TEST(TrayIconEvents, OnlyALeftButtonReleaseBringsTheWindowBack) {
  using E = shell::TrayIconEventKind;
  using B = shell::TrayMouseButton;
  using S = shell::TrayButtonState;
  lifecycle_test::FakeApp app;
  // Each event differs from the accepted one, a left click on release, in exactly one field: the
  // button, the button state or the event kind. The calls accumulate over the loop, so a single
  // empty check covers all four.
  for (shell::TrayIconEvent ev : {shell::TrayIconEvent{E::Click, B::Right, S::Up}, shell::TrayIconEvent{E::Click, B::Left, S::Down},
                                  shell::TrayIconEvent{E::DoubleClick, B::Left, S::Up}, shell::TrayIconEvent{E::Enter, B::Left, S::Up}})
    on_tray_icon_event(app, ev);
  EXPECT_TRUE(app.calls.empty());
  on_tray_icon_event(app, shell::TrayIconEvent{E::Click, B::Left, S::Up});
  EXPECT_EQ(app.calls, (std::vector<std::string>{"show main", "focus main"}));
}

TEST(TrayIcon, BuiltWithTheStartMenuAndRefreshedWithHomesWithoutResettingTheImage) {
  lifecycle_test::FakeApp app;
  auto tray = std::make_shared<TrayState>();
  app.states().manage(tray);
  EXPECT_EQ(tray->icon_state(), TrayState::NotSet);
  // The return value is false in a boolean context on success. The test stops otherwise, because
  // the lines below index the menu and dereference app.tray, which rely on a built tray.
  ASSERT_FALSE(build_tray(app, "ko"));
  EXPECT_EQ(app.tray_spec.id, "ql-tray");
  EXPECT_EQ(app.tray_spec.menu[0].label, "Quillory 열기");
  EXPECT_EQ(app.tray_spec.icon_png, tray_icon_png(false));
  EXPECT_EQ(tray->icon_state(), TrayState::Normal);

  sync_tray_state(app, *tray, {{"/h/n", "n", {}}});
  // The start menu went in through tray_spec, so menus holds just the one update made by
  // sync_tray_state. The size is asserted before indexing; with no needs, Homes is at position 5.
  ASSERT_EQ(app.tray->menus.size(), 1u);
  EXPECT_EQ(app.tray->menus[0][5].children[0].id, "tray-home:/h/n");
  EXPECT_TRUE(app.tray->icons.empty());  // no needs, state normal: the image stays
}

TEST(TrayIcon, BothImagesArePngsOf36By36) {
  for (bool attention : {false, true}) {
    const auto& png = tray_icon_png(attention);
    // 33 bytes are the 8-byte PNG signature plus the complete IHDR chunk (4 length, 4 type, 13
    // data, 4 checksum). Asserting this first keeps the fixed offsets below in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // PNG stores integers with the high byte first, so the bytes 0, 0, 0, 36 read as 36. Width is
    // at offset 16 and height at 20, directly after the IHDR type.
    auto be32 = [&](std::size_t at) { return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]; };
    EXPECT_EQ(be32(16), 36);
    EXPECT_EQ(be32(20), 36);
    EXPECT_EQ(png[25], 6);  // RGBA
  }
  // The size checks would also pass if both flags returned the same picture, so the difference is
  // tested separately.
  EXPECT_NE(tray_icon_png(false), tray_icon_png(true));
}

}  // namespace
