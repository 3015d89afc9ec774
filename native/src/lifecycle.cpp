#include "lifecycle.hpp"

#include "settings.hpp"
#include "shell/logger.hpp"

std::atomic<bool> READY{false};
std::atomic<bool> QUITTING{false};

std::chrono::steady_clock::time_point process_start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

std::string_view then_text(Then t) {
  switch (t) {
    case Then::Exit:
      return "exit";
    case Then::Restart:
      return "restart";
    case Then::UpdateRelaunch:
      return "updateRelaunch";
  }
  return "exit";
}

namespace {
constexpr const char* kTarget = "quillory_lib";

// Lets every disk-lane command queued before this moment finish.
void drain_lane(shell::App& app) {
  if (auto barrier = app.states().get<LaneBarrier>(); barrier && barrier->wait) barrier->wait();
}

// After the page's before-quit handlers (bounded) and the lane: `then`, on the event loop. When
// the page stays (text it cannot save, the user asked), `held` instead.
void flush_then(shell::App& app, std::function<void()> then, std::function<void()> held = {}, bool closing = false) {
  app.run_before_leaving(
      [&app, then = std::move(then)] {
        drain_lane(app);
        then();
      },
      std::move(held), closing);
}

void restart_now(shell::App& app, Then then, const QuitFailure& on_failure) {
  if (then == Then::UpdateRelaunch) QUITTING.exchange(true);
  if (auto err = app.restart()) {
    // The new process did not start: this one goes on rather than vanish.
    shell::log::error(kTarget, "relaunch failed, the program keeps running: {}", *err);
    QUITTING.store(false);
    if (on_failure) on_failure(*err);
  }
}
}  // namespace

void quit_app(shell::App& app, Then then, QuitFailure on_failure) { exit_or_restart(app, then, std::move(on_failure)); }

void exit_or_restart(shell::App& app, Then then, QuitFailure on_failure) {
  if (QUITTING.exchange(true)) return;  // a quit is already on its way
  flush_then(
      app,
      [&app, then, on_failure = std::move(on_failure)] {
        if (then == Then::Exit) app.exit(0);
        restart_now(app, then, on_failure);
      },
      [] {
        // The page holds text it cannot save and asks the user first; a later quit starts anew.
        shell::log::info(kTarget, "quit held: the page holds text it could not save");
        QUITTING.store(false);
      });
}

void relaunch_after_update(shell::App& app, QuitFailure on_failure) {
  exit_or_restart(app, Then::UpdateRelaunch, std::move(on_failure));
}

RunAction decide_run_event(const shell::RunEvent& ev, bool quitting, const std::function<bool()>& resident) {
  using K = shell::RunEventKind;
  switch (ev.kind) {
    case K::ExitRequested:
      if (ev.exit_code || quitting) return RunAction::None;
      return resident() ? RunAction::Hold : RunAction::HoldAndQuit;
    case K::CloseRequested:
      if (ev.window != "main" || quitting) return RunAction::None;
      return resident() ? RunAction::FlushThenClose : RunAction::HoldAndQuit;
    case K::Ready:
      return RunAction::SetReady;
    case K::QuitSignal:
      return quitting ? RunAction::None : RunAction::Quit;
    case K::Other:
      return RunAction::None;
  }
  return RunAction::None;
}

bool is_resident(shell::App& app) {
  // Staying in a tray that nothing shows would leave the program running unseen.
  if (!app.desktop_features().tray_host) return false;
  auto settings = app.states().get<SettingsState>();
  return settings ? settings->resident() : true;
}

void handle_run_event(shell::App& app, shell::RunEvent& ev) {
  switch (decide_run_event(ev, QUITTING.load(), [&] { return is_resident(app); })) {
    case RunAction::None:
      break;
    case RunAction::SetReady:
      READY.exchange(true);
      break;
    case RunAction::Hold:
      ev.prevented = true;
      break;
    case RunAction::HoldAndQuit:
      ev.prevented = true;
      quit_app(app, Then::Exit);
      break;
    case RunAction::FlushThenClose:
      // The window closes once its page has saved what it holds.
      ev.prevented = true;
      flush_then(
          app, [&app] { app.close_window("main"); },
          [] { shell::log::info(kTarget, "close held: the page holds text it could not save"); }, true);
      break;
    case RunAction::Quit:
      quit_app(app, Then::Exit);
      break;
  }
}
