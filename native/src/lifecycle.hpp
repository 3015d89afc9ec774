#pragma once
// The program's life after its start: the instant it began, the ready and quitting flags, every
// quit and restart it asks for, and what each run event of the shell calls for.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/builder.hpp"

// The instant `run` began (monotonic), initialised at first use.
std::chrono::steady_clock::time_point process_start();

// Process-wide flags: false at start, set once, never cleared (but see exit_or_restart).
extern std::atomic<bool> READY;     // the set-up step has run and the ready event arrived
extern std::atomic<bool> QUITTING;  // the program ends on its own request: let exits and closes pass

// The quit modes.
enum class Then { Exit = 0, Restart = 1, UpdateRelaunch = 2 };
std::string_view then_text(Then t);

// Told, on the event-loop thread, when a restart could not start the new process; the program
// then keeps running.
using QuitFailure = std::function<void(const std::string& error)>;

// Every quit and relaunch the program asks for. Sets QUITTING, lets the page flush its edits and
// the disk lane drain (bounded), then exits with status 0 or restarts with the same arguments.
// Returns at once; the rest happens on the event-loop thread.
void quit_app(shell::App& app, Then then, QuitFailure on_failure = {});
void exit_or_restart(shell::App& app, Then then, QuitFailure on_failure = {});
void relaunch_after_update(shell::App& app, QuitFailure on_failure = {});

// Lets every disk-lane command queued so far finish (registered by `run` with the lane).
struct LaneBarrier {
  std::function<void()> wait;
};

// What a run event calls for.
enum class RunAction {
  None,             // let it through / ignore
  SetReady,         // the ready event
  Hold,             // hold the request back, nothing else (resident)
  HoldAndQuit,      // hold it back and quit through quit_app with exit
  FlushThenClose,   // window `main` closes (resident): after the page flushed and the lane drained
  Quit,             // SIGTERM or SIGINT: quit through quit_app with exit
};
// The decision, from the event, QUITTING and the setting `resident` (asked only when it matters).
RunAction decide_run_event(const shell::RunEvent& ev, bool quitting, const std::function<bool()>& resident);

// The run-event callback.
void handle_run_event(shell::App& app, shell::RunEvent& ev);
// The setting `resident`, read under the settings lock (true when the settings are not there).
bool is_resident(shell::App& app);
