// Whether a status-notifier host shows the tray icon, followed for as long as the program runs:
// the watcher's name coming and going, and hosts registering with it and leaving.
#include <gio/gio.h>

#include "shell/gtk/gtk_app.hpp"
#include "shell/logger.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kTarget = "quillory_lib::tray";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Handed as user data to the subscriptions and the name watch, whose callbacks can fire at any
// later time, so it must not be freed while they exist.
struct HostWatch {
  GtkApp* app;
  GDBusConnection* bus;
  // Stays set after its read has finished; cancelling it then changes nothing, and the next
  // read_host drops the reference.
  GCancellable* pending = nullptr;  // the property read in flight, replaced by a later one
};

void read_host(HostWatch* w, const std::function<void(bool)>& done);

// Changes only tray_host in a copy of the current features. set_features ignores an equal value,
// so repeated signals with the same answer emit nothing.
void host_seen(HostWatch* w, bool present) {
  DesktopFeatures f = w->app->desktop_features();
  f.tray_host = present;
  w->app->set_features(f);
}

void refresh(HostWatch* w) {
  read_host(w, [w](bool present) { host_seen(w, present); });
}

}  // namespace

void GtkApp::watch_tray_host() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  auto* w = new HostWatch{this, bus};  // lives as long as the program
  // Hosts registering or leaving, and the watcher's properties changing.
  g_dbus_connection_signal_subscribe(
      bus, nullptr, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*, gpointer p) {
        // Lets StatusNotifierHostRegistered through and skips StatusNotifierItemRegistered, so
        // icons coming and going cause no read. The signal only triggers a fresh read of the
        // property.
        if (std::string_view(member).find("Host") != std::string_view::npos) refresh(static_cast<HostWatch*>(p));
      },
      w, nullptr);
  g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, kWatcher,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer p) {
        refresh(static_cast<HostWatch*>(p));
      },
      w, nullptr);
  // GIO calls one of these two handlers soon after the watch begins, so this also gives the first
  // answer, not just later changes.
  g_bus_watch_name_on_connection(
      bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer p) { refresh(static_cast<HostWatch*>(p)); },
      +[](GDBusConnection*, const gchar*, gpointer p) {
        auto* w = static_cast<HostWatch*>(p);
        // A read still in flight could report a host after the watcher has gone; once cancelled,
        // its callback no longer calls done.
        if (w->pending) g_cancellable_cancel(w->pending);
        host_seen(w, false);
      },
      w, nullptr);
}

void GtkApp::set_features(DesktopFeatures f) {
  if (f == features_) return;
  // Must be worked out before features_ is overwritten. Only true to false counts, so a program
  // that never had a host is not ended here.
  bool host_left = features_.tray_host && !f.tray_host;
  features_ = f;
  if (f.tray_host)
    log::info(kTarget, "a tray host shows the tray icon: closing the window keeps the program in the tray");
  else
    log::info(kTarget, "no tray host shows the tray icon: closing the window quits");
  (void)emit(kDesktopFeaturesEvent, desktop_features_json(f));
  // The window already closed into a tray that is now gone: nothing would show the program.
  if (host_left && started_ && windows_.empty()) {
    RunEvent ev;
    ev.kind = RunEventKind::ExitRequested;
    // The handler may set prevented to keep the program running without a window; with no handler
    // it exits.
    if (on_event_) on_event_(*this, ev);
    if (!ev.prevented) exit(0);
  }
}

namespace {

// Holds its own reference to the cancellable, because w->pending may be replaced before the
// callback runs.
struct Read {
  HostWatch* w;
  GCancellable* cancel;
  std::function<void(bool)> done;
};

// The newest read wins: an earlier one is cancelled first, so answers arriving out of order cannot
// leave an old state. An error, a timeout after 2000 ms or a value that is not boolean counts as
// no host.
void read_host(HostWatch* w, const std::function<void(bool)>& done) {
  if (w->pending) {
    g_cancellable_cancel(w->pending);
    g_object_unref(w->pending);
  }
  w->pending = g_cancellable_new();
  auto* r = new Read{w, G_CANCELLABLE(g_object_ref(w->pending)), done};
  g_dbus_connection_call(
      w->bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, r->cancel,
      +[](GObject* source, GAsyncResult* res, gpointer p) {
        auto* r = static_cast<Read*>(p);
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        // Asks the cancellable, not the error: a reply may have arrived in full before the cancel,
        // and it is just as outdated.
        bool cancelled = g_cancellable_is_cancelled(r->cancel);
        bool present = false;
        if (reply) {
          GVariant* v = nullptr;
          g_variant_get(reply, "(v)", &v);
          present = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
          g_variant_unref(v);
          g_variant_unref(reply);
        }
        g_clear_error(&err);
        if (!cancelled) r->done(present);
        g_object_unref(r->cancel);
        delete r;
      },
      r);
}

}  // namespace
}  // namespace shell::gtk
