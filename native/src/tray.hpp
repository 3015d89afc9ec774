#pragma once
// The tray: its menu model (pure), the actions of its items, the pending-action queue for a
// page that is not there yet, and the icon with its two images.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/tray_icon.hpp"

// The sixteen tray texts of one UI language, in model order.
struct TrayMenuLabels {
  std::string_view needs_you, waiting_for_you, done, exited, open, new_note, new_note_from_clipboard,
      no_recent_files, terminals, no_terminals, running, homes, no_homes_yet, open_this_home, settings, quit;
};
// "zh", "ja" and "ko" choose their sets; any other code English.
const TrayMenuLabels& tray_menu_labels(std::string_view lang);

struct TrayNeed {
  std::string label;  // the row's full name
  std::uint64_t terminal = 0;
  std::uint8_t need = 0;  // 0 replied, 1 done, 2 exited
};

struct TrayTerminal {
  std::string home;
  std::string name;
  std::uint64_t id = 0;
  std::optional<std::string> state;
  bool exited = false;
};

struct TrayMenuState {
  std::vector<TrayNeed> needs;
  std::vector<TrayHome> homes;
  std::vector<TrayTerminal> terminals;
  bool clipboard_item = false;
};

using TrayMenuItem = shell::TrayMenuNode;

std::vector<TrayMenuItem> build_tray_menu_model(const TrayMenuLabels& labels, const TrayMenuState& state);

struct TrayAction {
  std::string kind;
  std::optional<std::string> arg;
  bool operator==(const TrayAction&) const = default;
};
void to_json(shell::Json& j, const TrayAction& a);

// What a clicked item id does.
struct TrayClick {
  enum class Kind { Action, Open, Quit, Ignore };
  Kind kind = Kind::Ignore;
  TrayAction action;
};
TrayClick tray_click_for(std::string_view id);

// The event and payload that carry an action to the page.
std::pair<std::string, shell::Json> tray_action_event(const TrayAction& action);
// "+"? then digits, no overflow; anything else gives nothing.
std::optional<std::uint64_t> parse_session_number(std::string_view arg);

class PendingActions {
 public:
  void append(TrayAction a);
  std::vector<TrayAction> take();

 private:
  std::mutex mu_;
  std::vector<TrayAction> list_;
};

class TrayState {
 public:
  enum IconState : int { Normal = 0, Attention = 1, NotSet = 2 };
  void set_homes(std::vector<TrayHome> homes);
  std::vector<TrayHome> homes();
  void set_icon_state(IconState s);
  IconState icon_state();
  // Builds the model from the needs and the stored homes; decides whether the image must change
  // and records the new icon state, all under one lock.
  std::vector<TrayMenuItem> model_for(const TrayMenuLabels& labels, std::vector<TrayNeed> needs, bool* icon_changes);

 private:
  std::mutex mu_;
  std::vector<TrayHome> homes_;
  IconState icon_ = NotSet;
};

inline constexpr const char* kTrayId = "ql-tray";

// The two images, 36 by 36 RGBA PNG.
const std::vector<std::uint8_t>& tray_icon_png(bool attention);

void on_tray_menu_event(shell::App& app, const std::string& id);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& ev);
void perform_tray_action(shell::App& app, const TrayAction& action);
// The bodies of the commands sync_tray_state and take_pending_actions.
void sync_tray_state(shell::App& app, TrayState& tray, std::vector<TrayHome> homes);
std::vector<TrayAction> take_pending_actions(PendingActions& pending);

// Builds the tray, which from then on is rebuilt whenever the attention rows change.
shell::Failure build_tray(shell::App& app, std::string_view lang);
void refresh_tray_menu(shell::App& app);
// Queues a tray rebuild on the event-loop thread; a failure to queue is dropped.
void rebuild_tray_on_main_thread(shell::App& app);
