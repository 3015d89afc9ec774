// The desktop portal's colour scheme, the first source of the system theme.
#include <gio/gio.h>

#include "shell/gtk/gtk_app.hpp"

namespace shell::gtk {

std::optional<WindowTheme> portal_color_scheme() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return std::nullopt;
  }
  std::optional<WindowTheme> theme;
  // ReadOne answers (v); older portals only have Read, whose v holds another v.
  for (const char* method : {"ReadOne", "Read"}) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 300, nullptr, &err);
    if (!reply) {
      g_clear_error(&err);
      continue;
    }
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(v);
      g_variant_unref(v);
      v = inner;
    }
    // 1 prefers dark, 2 prefers light, 0 states no preference.
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
      guint32 scheme = g_variant_get_uint32(v);
      if (scheme == 1) theme = WindowTheme::Dark;
      if (scheme == 2) theme = WindowTheme::Light;
    }
    if (v) g_variant_unref(v);
    g_variant_unref(reply);
    break;
  }
  g_object_unref(bus);
  return theme;
}

}  // namespace shell::gtk
