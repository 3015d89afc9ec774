/*
 * Finds a process's visible windows on an X display and asks one to close, through a single Xlib
 * connection opened in the constructor and closed in the destructor. A search walks the root
 * window's direct children and reads each candidate's properties from the server; the ids it
 * returns can be passed to request_close. If the display could not be opened, searches return an
 * empty list and close requests return false.
 */
#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x_windows {
namespace {

bool pid_of(Display* d, Window w, pid_t* pid) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom prop = XInternAtom(d, "_NET_WM_PID", False);
  bool ok = XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            type == XA_CARDINAL && format == 32 && count == 1;
  // Xlib returns format 32 items as C longs, eight bytes each on 64-bit Linux, hence the read as
  // unsigned long before narrowing.
  if (ok) *pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return ok;
}

std::string title_of(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so at most 4096 bytes of title are read.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return title;
}

}  // namespace

// The handler is process-wide and replaces Xlib's default, which would exit the program on a
// BadWindow error.
Screen::Screen() : display_(XOpenDisplay(nullptr)) {
  // A window may go between listing and looking at it; the look then simply fails.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
}
Screen::~Screen() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<unsigned long> Screen::shown_windows_of(pid_t pid, const std::string& title) {
  std::vector<unsigned long> out;
  auto* d = static_cast<Display*>(display_);
  if (!d) return out;
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    pid_t owner = 0;
    if (XGetWindowAttributes(d, kids[i], &attrs) && attrs.map_state == IsViewable && pid_of(d, kids[i], &owner) &&
        owner == pid && title_of(d, kids[i]) == title)
      out.push_back(kids[i]);
  }
  if (kids) XFree(kids);
  return out;
}

bool Screen::request_close(unsigned long window) {
  auto* d = static_cast<Display*>(display_);
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // A true result means the event was encoded for sending, not that the window closed.
  bool sent = XSendEvent(d, window, False, NoEventMask, &ev) != 0;
  XSync(d, False);
  return sent;
}

}  // namespace x_windows
