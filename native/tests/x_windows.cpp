#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace x_windows {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr)); }

bool pid_of(Display* d, Window w, pid_t* pid) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom prop = XInternAtom(d, "_NET_WM_PID", False);
  bool ok = XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            type == XA_CARDINAL && format == 32 && count == 1;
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
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return title;
}

}  // namespace

std::vector<unsigned long> shown_windows_of(pid_t pid, const std::string& title) {
  std::vector<unsigned long> out;
  auto d = open_display();
  if (!d) return out;
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d.get(), DefaultRootWindow(d.get()), &root, &parent, &kids, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    pid_t owner = 0;
    if (XGetWindowAttributes(d.get(), kids[i], &attrs) && attrs.map_state == IsViewable && pid_of(d.get(), kids[i], &owner) &&
        owner == pid && title_of(d.get(), kids[i]) == title)
      out.push_back(kids[i]);
  }
  if (kids) XFree(kids);
  return out;
}

bool request_close(unsigned long window) {
  auto d = open_display();
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d.get(), window, False, NoEventMask, &ev) != 0;
  XSync(d.get(), False);
  return sent;
}

}  // namespace x_windows
