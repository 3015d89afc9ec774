/*
 * Runs the first and last steps the shells share: set-up followed by the ready event, and the exit
 * event followed by the process end. Each event lives on the stack, so a handler may use it only
 * during the call.
 */
#include "shell/builder.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace shell {

void setup_then_ready(const SetupHook& setup, App& app, const RunEventHandler& on_event) {
  if (setup) {
    if (auto err = setup(app)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
      // _Exit flushes nothing, but stderr is unbuffered, so the message is already out.
      std::_Exit(101);
    }
  }
  RunEvent ready;
  ready.kind = RunEventKind::Ready;
  if (on_event) on_event(app, ready);
}

void announce_exit_and_end(App& app, const RunEventHandler& on_event, int code) {
  RunEvent ev;
  ev.kind = RunEventKind::ExitRequested;
  ev.exit_code = code;
  if (on_event) on_event(app, ev);
  end_process(code);
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

}  // namespace shell
