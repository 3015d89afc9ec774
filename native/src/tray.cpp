/*
 * Turns attention rows and stored homes into the tray's menu, and a clicked item's id back into an
 * event for the page. The ids tie the two halves together: the model builders write a prefix and a
 * payload, and tray_click_for splits them again, so a prefix has to change in both places. A
 * refresh goes from refresh_tray_menu through TrayState::model_for to the icon, and does nothing
 * until build_tray has created it. An action clicked while window `main` does not exist waits in
 * PendingActions until take_pending_actions collects it.
 */
#include "tray.hpp"

#include <algorithm>

#include "attention.hpp"
#include "launch.hpp"
#include "lifecycle.hpp"
#include "shell/logger.hpp"
#include "settings.hpp"

using shell::Json;

namespace {
constexpr const char* kTarget = "quillory_lib::tray";
constexpr const char* kBullet = "\u25CF ";
constexpr const char* kDash = " \u2014 ";

// The texts are matched to the fields of TrayMenuLabels by position. Two swapped entries still
// compile and put the wrong words on an item, so a new label goes into the same place in all four
// sets.
const TrayMenuLabels kEn{"Needs You",    "Waiting for you", "Done",      "Exited",
                         "Open Quillory", "New Note",       "New Note from Clipboard",
                         "No Recent Files", "Terminals",    "No Terminals", "Running",
                         "Homes",        "No Homes Yet",    "Open This Home", "Settings\u2026",
                         "Quit Quillory"};
const TrayMenuLabels kZh{"需要你", "等你回话", "干完了", "已退出", "打开 Quillory", "新建笔记",
                         "从剪贴板新建笔记", "暂无最近文件", "终端", "没有终端", "运行中", "家",
                         "还没有家", "打开这个家", "设置…", "退出 Quillory"};
const TrayMenuLabels kJa{"対応待ち", "返信待ち", "完了", "終了", "Quillory を開く", "新規ノート",
                         "クリップボードから新規ノート", "最近使ったファイルなし", "ターミナル",
                         "ターミナルなし", "実行中", "ホーム", "ホームはまだありません",
                         "このホームを開く", "設定…", "Quillory を終了"};
const TrayMenuLabels kKo{"확인 필요", "답장 대기", "완료", "종료됨", "Quillory 열기", "새 노트",
                         "클립보드에서 새 노트", "최근 파일 없음", "터미널", "터미널 없음", "실행 중", "홈",
                         "아직 홈 없음", "이 홈 열기", "설정…", "Quillory 종료"};

TrayMenuItem item(std::string id, std::string_view label, bool enabled) {
  TrayMenuItem i;
  i.kind = TrayMenuItem::Kind::Item;
  i.id = std::move(id);
  i.label = std::string(label);
  i.enabled = enabled;
  return i;
}

TrayMenuItem separator() {
  TrayMenuItem i;
  i.kind = TrayMenuItem::Kind::Separator;
  return i;
}

TrayMenuItem submenu(std::string id, std::string_view label, std::vector<TrayMenuItem> children) {
  TrayMenuItem i;
  i.kind = TrayMenuItem::Kind::Submenu;
  i.id = std::move(id);
  i.label = std::string(label);
  i.children = std::move(children);
  return i;
}

// Any number other than 0 and 1 reads as exited, not just 2.
std::string_view need_text(const TrayMenuLabels& l, std::uint8_t need) {
  if (need == 0) return l.waiting_for_you;
  if (need == 1) return l.done;
  return l.exited;
}

// Names a home by its folder. For "/data/notes//" the trailing slashes are cut first, then the
// text after the last remaining slash gives "notes". A key that is empty or made of slashes alone
// comes back unchanged, so a header is blank only for an empty key.
std::string last_segment(const std::string& key) {
  std::size_t end = key.size();
  while (end > 0) {
    while (end > 0 && key[end - 1] == '/') --end;
    if (end == 0) break;
    std::size_t start = key.find_last_of('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    if (end > start) return key.substr(start, end - start);
  }
  return key;
}

// Groups the terminals by home: first the listed homes in their own order, then homes that are not
// in the list, in the order their first terminal appears. A home without terminals gets no group.
std::vector<TrayMenuItem> terminal_children(const TrayMenuLabels& l, const TrayMenuState& s) {
  struct Group {
    std::string key;
    std::vector<const TrayTerminal*> terms;
  };
  std::vector<Group> groups;
  // Marks terminals that already have a group, so two homes with the same root do not list one
  // twice, and the second pass sees just the leftovers.
  std::vector<bool> taken(s.terminals.size(), false);
  for (const auto& h : s.homes) {
    Group g{h.root, {}};
    for (std::size_t i = 0; i < s.terminals.size(); ++i)
      if (!taken[i] && s.terminals[i].home == h.root) {
        g.terms.push_back(&s.terminals[i]);
        taken[i] = true;
      }
    if (!g.terms.empty()) groups.push_back(std::move(g));
  }
  // Groups before this index belong to listed homes, and no leftover terminal can match them, so
  // the search below starts behind them. It works out its start again on each round because
  // push_back may move the groups.
  const std::size_t known = groups.size();
  for (std::size_t i = 0; i < s.terminals.size(); ++i) {
    if (taken[i]) continue;
    auto it = std::find_if(groups.begin() + static_cast<std::ptrdiff_t>(known), groups.end(),
                           [&](const Group& g) { return g.key == s.terminals[i].home; });
    if (it == groups.end()) groups.push_back(Group{s.terminals[i].home, {&s.terminals[i]}});
    else it->terms.push_back(&s.terminals[i]);
  }
  std::vector<TrayMenuItem> out;
  if (groups.empty()) {
    out.push_back(item("tray-terminals-empty", l.no_terminals, false));
    return out;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // A single group is shown bare; headers and separators appear from two groups on.
    if (groups.size() >= 2) {
      if (g > 0) out.push_back(separator());
      // The folder name stands in when no listed home has this root; otherwise the home's own name
      // replaces it.
      std::string header = last_segment(groups[g].key);
      for (const auto& h : s.homes)
        if (h.root == groups[g].key) {
          header = h.name;
          break;
        }
      out.push_back(item("tray-terminal-home:" + groups[g].key, header, false));
    }
    for (const TrayTerminal* t : groups[g].terms) {
      std::string label;
      // The order of the tests is the priority: an open need wins over exited, and exited over
      // busy. An exited terminal with need 1 therefore shows the bullet and the "done" text, not
      // "exited".
      auto need = std::find_if(s.needs.begin(), s.needs.end(), [&](const TrayNeed& n) { return n.terminal == t->id; });
      if (need != s.needs.end()) label = kBullet + t->name + kDash + std::string(need_text(l, need->need));
      else if (t->exited) label = t->name + kDash + std::string(l.exited);
      else if (t->state && *t->state == "busy") label = t->name + kDash + std::string(l.running);
      else label = t->name;
      out.push_back(item("tray-terminal:" + std::to_string(t->id), label, true));
    }
  }
  return out;
}

// Each home becomes a submenu whose ids carry the root or the file's path, since that is all a
// click hands back.
std::vector<TrayMenuItem> home_children(const TrayMenuLabels& l, const TrayMenuState& s) {
  std::vector<TrayMenuItem> out;
  if (s.homes.empty()) {
    out.push_back(item("tray-homes-empty", l.no_homes_yet, false));
    return out;
  }
  for (const auto& h : s.homes) {
    std::vector<TrayMenuItem> kids;
    kids.push_back(item("tray-home-open:" + h.root, l.open_this_home, true));
    kids.push_back(separator());
    // This line is disabled, and its prefix is not among those tray_click_for knows, so even a
    // click on it would be ignored.
    if (h.files.empty()) kids.push_back(item("tray-home-empty:" + h.root, l.no_recent_files, false));
    for (const auto& f : h.files) kids.push_back(item("tray-file:" + f.path, f.name, true));
    out.push_back(submenu("tray-home:" + h.root, h.name, std::move(kids)));
  }
  return out;
}

// substr stops at the end of `s`, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

const TrayMenuLabels& tray_menu_labels(std::string_view lang) {
  if (lang == "zh") return kZh;
  if (lang == "ja") return kJa;
  if (lang == "ko") return kKo;
  return kEn;
}

// Works from its arguments alone and takes no lock, so model_for can call it while holding its
// own.
std::vector<TrayMenuItem> build_tray_menu_model(const TrayMenuLabels& l, const TrayMenuState& s) {
  std::vector<TrayMenuItem> out;
  // The heading, the rows and the separator come or go together; without needs the menu starts at
  // "open" and not with a separator.
  if (!s.needs.empty()) {
    out.push_back(item("tray-needs", l.needs_you, false));
    for (const auto& n : s.needs)
      out.push_back(item("tray-need:" + std::to_string(n.terminal),
                         kBullet + n.label + kDash + std::string(need_text(l, n.need)), true));
    out.push_back(separator());
  }
  out.push_back(item("open", l.open, true));
  out.push_back(separator());
  out.push_back(item("tray-new", l.new_note, true));
  if (s.clipboard_item) out.push_back(item("tray-new-clipboard", l.new_note_from_clipboard, true));
  out.push_back(separator());
  out.push_back(submenu("tray-terminals", l.terminals, terminal_children(l, s)));
  out.push_back(submenu("tray-homes", l.homes, home_children(l, s)));
  out.push_back(separator());
  out.push_back(item("tray-settings", l.settings, true));
  out.push_back(item("quit", l.quit, true));
  return out;
}

void to_json(Json& j, const TrayAction& a) {
  j = Json::object();
  j["kind"] = a.kind;
  // Without an argument the key is left out rather than written as null.
  if (a.arg) j["arg"] = *a.arg;
}

// Ids that match nothing, such as headings and empty-list lines, end as Ignore, the default of
// TrayClick.
TrayClick tray_click_for(std::string_view id) {
  auto action = [](std::string kind, std::optional<std::string> arg) {
    return TrayClick{TrayClick::Kind::Action, TrayAction{std::move(kind), std::move(arg)}};
  };
  struct Prefix {
    std::string_view prefix;
    const char* kind;
  };
  // The colon is part of each prefix and keeps similar ids apart: "tray-terminal:7" reveals
  // session 7, while "tray-terminal-home:/x" matches none of them. Everything after the prefix is
  // the argument, so a path with further colons stays whole: "tray-file:/a/b:c.md" gives
  // "/a/b:c.md".
  for (const Prefix& p : {Prefix{"tray-file:", "open-recent"}, Prefix{"tray-home-open:", "enter-home"},
                          Prefix{"tray-need:", "reveal-session"}, Prefix{"tray-terminal:", "reveal-session"}})
    if (starts_with(id, p.prefix)) return action(p.kind, std::string(id.substr(p.prefix.size())));
  if (id == "open") return TrayClick{TrayClick::Kind::Open, {}};
  if (id == "quit") return TrayClick{TrayClick::Kind::Quit, {}};
  if (id == "tray-new") return action("new-note", std::nullopt);
  if (id == "tray-settings") return action("open-settings", std::nullopt);
  if (id == "tray-new-clipboard") return action("new-note-from-text", std::string());
  return TrayClick{};
}

std::optional<std::uint64_t> parse_session_number(std::string_view arg) {
  // One plus is dropped, so "+7" gives 7, while "+", "++7" and "-1" give nothing.
  if (!arg.empty() && arg.front() == '+') arg.remove_prefix(1);
  if (arg.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : arg) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, because unsigned arithmetic would wrap silently. With
    // v at 1844674407370955161 a last digit 5 still fits and gives the largest 64-bit value; a 6
    // lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::pair<std::string, Json> tray_action_event(const TrayAction& a) {
  // The payload is an object with one key when the action has an argument, and a default Json
  // without one.
  auto with = [&](const char* key, Json value) { return a.arg ? Json{{key, std::move(value)}} : Json(); };
  if (a.kind == "new-note") return {"ql:new-note", Json()};
  if (a.kind == "open-settings") return {"ql:open-settings", Json()};
  if (a.kind == "enter-home") return {"ql:enter-home", with("path", a.arg.value_or(""))};
  if (a.kind == "open-recent") return {"ql:open-recent", with("path", a.arg.value_or(""))};
  if (a.kind == "new-note-from-text") return {"ql:new-note-from-text", with("text", a.arg.value_or(""))};
  if (a.kind == "reveal-session") {
    // An argument that is not a session number leaves this value at its default; the event is
    // still sent, with the key "session" present.
    Json n;
    if (a.arg)
      if (auto v = parse_session_number(*a.arg)) n = *v;
    return {"ql:reveal-session", with("session", n)};
  }
  return {"ql:tray-noop", Json()};
}

void PendingActions::append(TrayAction a) {
  std::lock_guard lock(mu_);
  list_.push_back(std::move(a));
}

std::vector<TrayAction> PendingActions::take() {
  std::lock_guard lock(mu_);
  std::vector<TrayAction> out;
  // Handing over and emptying happen in one step under the lock, so each action is given out once
  // and one appended meanwhile waits for the next call.
  out.swap(list_);
  return out;
}

void TrayState::set_homes(std::vector<TrayHome> homes) {
  std::lock_guard lock(mu_);
  homes_ = std::move(homes);
}

std::vector<TrayHome> TrayState::homes() {
  std::lock_guard lock(mu_);
  return homes_;
}

void TrayState::set_icon_state(IconState s) {
  std::lock_guard lock(mu_);
  icon_ = s;
}

TrayState::IconState TrayState::icon_state() {
  std::lock_guard lock(mu_);
  return icon_;
}

// Writes through `icon_changes` without a test, so the caller must pass a valid pointer.
std::vector<TrayMenuItem> TrayState::model_for(const TrayMenuLabels& labels, std::vector<TrayNeed> needs,
                                               bool* icon_changes) {
  std::lock_guard lock(mu_);
  TrayMenuState s;
  s.needs = std::move(needs);
  s.homes = homes_;
  auto model = build_tray_menu_model(labels, s);
  // Reads s.needs, since the parameter was moved from above. The image changes when none was
  // recorded yet or when needs appear or vanish: from Normal, two needs report a change, and a
  // later call with one need reports none.
  const bool has_needs = !s.needs.empty();
  *icon_changes = icon_ == NotSet || has_needs != (icon_ == Attention);
  icon_ = has_needs ? Attention : Normal;
  return model;
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
  TrayClick click = tray_click_for(id);
  switch (click.kind) {
    case TrayClick::Kind::Open:
      ensure_main_window(app);
      break;
    case TrayClick::Kind::Quit:
      quit_app(app, Then::Exit);
      break;
    case TrayClick::Kind::Action:
      perform_tray_action(app, click.action);
      break;
    case TrayClick::Kind::Ignore:
      break;
  }
}

// Acts on the release of the left button; the press belonging to the same click is passed over, so
// one click asks for the window once.
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& ev) {
  if (ev.kind == shell::TrayIconEventKind::Click && ev.button == shell::TrayMouseButton::Left &&
      ev.state == shell::TrayButtonState::Up)
    ensure_main_window(app);
}

void perform_tray_action(shell::App& app, const TrayAction& action) {
  // This has to be asked before ensure_main_window, which may change the answer. The action is
  // queued before the window is requested, so a new page can find it there, and the return keeps
  // it from being emitted as well.
  if (!app.window_exists("main")) {
    if (auto pending = app.states().get<PendingActions>()) pending->append(action);
    ensure_main_window(app);
    return;
  }
  ensure_main_window(app);
  auto [event, payload] = tray_action_event(action);
  (void)app.emit(event, payload);
}

void sync_tray_state(shell::App& app, TrayState& tray, std::vector<TrayHome> homes) {
  // The homes are stored first because the refresh reads them from the TrayState registered with
  // the app; `tray` should be that same object.
  tray.set_homes(std::move(homes));
  refresh_tray_menu(app);
}

std::vector<TrayAction> take_pending_actions(PendingActions& pending) { return pending.take(); }

namespace {
std::string ui_language(shell::App& app) {
  auto lang = app.states().get<LangState>();
  return lang ? lang->code : "en";
}
}  // namespace

shell::Failure build_tray(shell::App& app, std::string_view lang) {
  // A change reported before the tray exists does no harm, because refresh_tray_menu returns when
  // it finds no icon.
  if (auto attention = app.states().get<Attention>()) attention->on_change(rebuild_tray_on_main_thread);
  shell::TrayIconSetup tray_setup;
  tray_setup.id = kTrayId;
  // The first menu is built from an empty state in the language passed in; later refreshes take
  // theirs from LangState, so the two should agree.
  tray_setup.menu = build_tray_menu_model(tray_menu_labels(lang), TrayMenuState{});
  tray_setup.icon_png = tray_icon_png(false);
  tray_setup.menu_on_left_click = false;
  // The model holds an item with this id whatever the state.
  tray_setup.secondary_activate_id = "open";
  tray_setup.on_menu = [](shell::App& a, const std::string& id) { on_tray_menu_event(a, id); };
  tray_setup.on_icon = [](shell::App& a, const shell::TrayIconEvent& ev) { on_tray_icon_event(a, ev); };
  if (auto err = app.create_tray(std::move(tray_setup))) return err;
  // Records the image just handed over, so a first refresh without needs does not set it again.
  if (auto tray = app.states().get<TrayState>()) tray->set_icon_state(TrayState::Normal);
  return std::nullopt;
}

// The queued lambda keeps a reference to `app`, which must therefore outlive it.
void rebuild_tray_on_main_thread(shell::App& app) {
  (void)app.run_on_main([&app] { refresh_tray_menu(app); });
}

void refresh_tray_menu(shell::App& app) {
  shell::TrayIcon* icon = app.tray_by_id(kTrayId);
  if (!icon) return;
  const TrayMenuLabels& labels = tray_menu_labels(ui_language(app));
  std::vector<TrayNeed> needs;
  if (auto attention = app.states().get<Attention>()) {
    auto rows = attention->snapshot().rows;
    // Rows with a higher seq come first, and the stable sort leaves rows of equal seq in the order
    // of the snapshot.
    std::stable_sort(rows.begin(), rows.end(), [](const AttentionRow& a, const AttentionRow& b) { return a.seq > b.seq; });
    for (const auto& r : rows) needs.push_back(TrayNeed{r.fullName, r.terminal, r.need});
  }
  auto tray = app.states().get<TrayState>();
  if (!tray) return;
  // Has to be read before `needs` is moved into model_for; the icon choice below still depends on
  // it.
  const bool has_needs = !needs.empty();
  bool icon_changes = false;
  auto model = tray->model_for(labels, std::move(needs), &icon_changes);
  // A failed menu is logged and does not stop the icon update that follows.
  if (auto err = icon->set_menu(model)) shell::log::error(kTarget, "tray menu rebuild failed: {}", *err);
  if (icon_changes)
    if (auto err = icon->set_icon(tray_icon_png(has_needs))) shell::log::error(kTarget, "tray icon update failed: {}", *err);
}
