// Reads what input methods the session offers before GTK starts, and names GTK's module.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdlib>

#include "shell/gtk/gtk_app.hpp"
#include "shell/input_method.hpp"

namespace shell::gtk {
namespace {

// Collects the input servers announced on the X root window. Each announces itself as an atom
// named "@server=" plus its name. With no DISPLAY, no connection or no such property, the list is
// empty.
std::vector<std::string> xim_servers() {
  std::vector<std::string> names;
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) return names;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return names;
  // True asks only for an atom that already exists, so None means nobody on this display has used
  // the property.
  Atom property = XInternAtom(display, "XIM_SERVERS", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (property != None &&
      XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      type == XA_ATOM && format == 32 && count > 0) {
    // Xlib returns format-32 data as an array of C longs, also where a long has 64 bits, so it can
    // be read as Atom values directly.
    auto* atoms = reinterpret_cast<Atom*>(data);
    std::vector<char*> texts(count);
    if (XGetAtomNames(display, atoms, static_cast<int>(count), texts.data())) {
      for (char* t : texts) {
        std::string_view name(t ? t : "");
        // 8 is the length of "@server=", so "@server=fcitx" gives "fcitx".
        if (name.rfind("@server=", 0) == 0) names.emplace_back(name.substr(8));
        if (t) XFree(t);
      }
    }
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return names;
}

std::vector<std::string> bus_names() {
  std::vector<std::string> names;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return names;
  }
  // Waits at most 300 ms, as this call blocks startup. On failure the list stays empty.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 300, nullptr, &err);
  if (reply) {
    GVariantIter* it = nullptr;
    const char* name = nullptr;
    g_variant_get(reply, "(as)", &it);
    while (g_variant_iter_loop(it, "&s", &name)) names.emplace_back(name);
    g_variant_iter_free(it);
    g_variant_unref(reply);
  }
  g_clear_error(&err);
  g_object_unref(bus);
  return names;
}

}  // namespace

void choose_input_method() {
  input_method::Session session;
  // A non-empty value set by the user skips both probes.
  if (const char* set = std::getenv("GTK_IM_MODULE"); set && *set) {
    session.gtk_im_module = set;
  } else {
    if (const char* m = std::getenv("XMODIFIERS")) session.xmodifiers = m;
    session.bus_names = bus_names();
    // The X connection is opened only when XMODIFIERS yields a name to look for.
    if (!input_method::xim_name(session.xmodifiers).empty()) session.xim_servers = xim_servers();
  }
  if (auto module = input_method::module_for(session)) ::setenv("GTK_IM_MODULE", module->c_str(), 1);
}

}  // namespace shell::gtk
