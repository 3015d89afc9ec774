/*
 * Wraps GIO calls for opening, revealing and trashing, and reports each outcome as an optional
 * string: empty means success, text is the failure. A GError ends in take_error, which copies the
 * message and frees the error. reveal tries show_items first and falls back on the caller's folder
 * opener.
 */
#include "shell/desktop.hpp"

#include <gio/gio.h>

namespace shell::desktop {
namespace {
std::optional<std::string> take_error(GError* err) {
  if (!err) return std::nullopt;
  std::string msg = err->message ? err->message : "unknown error";
  g_error_free(err);
  return msg;
}

bool has_scheme(const std::string& t) {
  char* scheme = g_uri_parse_scheme(t.c_str());
  bool yes = scheme != nullptr;
  g_free(scheme);
  return yes;
}
}  // namespace

std::optional<std::string> open_with_default(const std::string& target, GAppLaunchContext* launch) {
  std::string uri = target;
  if (!has_scheme(target)) {
    GFile* f = g_file_new_for_path(target.c_str());
    char* u = g_file_get_uri(f);
    uri = u;
    g_free(u);
    g_object_unref(f);
  }
  GError* err = nullptr;
  g_app_info_launch_default_for_uri(uri.c_str(), launch, &err);
  return take_error(err);
}

std::optional<std::string> show_items(const std::filesystem::path& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  g_object_unref(f);
  // One error slot serves both bus calls: the second runs only when the bus was reached, so err is
  // still null then, as GLib requires.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    const char* uris[] = {uri, nullptr};
    // A file manager started by the call itself may take a while to answer.
    GVariant* res = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    g_object_unref(bus);
    if (res) g_variant_unref(res);
  }
  g_free(uri);
  return take_error(err);
}

std::optional<std::string> reveal(const std::filesystem::path& path,
                                  const std::function<std::optional<std::string>(const std::string&)>& open_folder) {
  // An empty optional means success, so the negation is the good case.
  if (!show_items(path)) return std::nullopt;
  return open_folder(path.parent_path().string());
}

std::optional<std::string> trash(const std::filesystem::path& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  g_file_trash(f, nullptr, &err);
  g_object_unref(f);
  return take_error(err);
}

}  // namespace shell::desktop
