#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/builder.hpp"

namespace shell {

Json desktop_features_json(const DesktopFeatures& f) { 
  return Json{{"trayHost", f.tray_host}, {"windowPlacement", f.window_placement}};
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void setup_then_ready(const SetupHook& setup, App& app, const RunEventHandler& on_event) {
  if (setup) {
    if (auto err = setup(app)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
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
