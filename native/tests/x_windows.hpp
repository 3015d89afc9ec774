#pragma once
// The test display's top-level windows as a window manager sees them, kept apart from the
// tests so that Xlib's macros reach no other header.
#include <sys/types.h>

#include <string>
#include <vector>

namespace x_windows {

// One connection to the test display, kept for the test: many tests share the display, and
// a connection opened per look would crowd its listening socket.
class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool open() const { return display_ != nullptr; }

  // The mapped top-level windows whose _NET_WM_PID is `pid` and whose title is `title`.
  std::vector<unsigned long> shown_windows_of(pid_t pid, const std::string& title);
  // Asks the window to close as a title bar's close button does (WM_DELETE_WINDOW).
  bool request_close(unsigned long window);

 private:
  void* display_ = nullptr;
};

}  // namespace x_windows
