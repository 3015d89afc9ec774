// The tray icon on AppIndicator. It has no left click: a middle click (secondary activation)
// activates the item the program names, and the menu opens on the host's own click.
#include <libayatana-appindicator/app-indicator.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "shell/folders.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/logger.hpp"
#include "shell/tray_icon.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kTarget = "quillory_lib::tray";

// A status-notifier host is what shows the icon; without one the icon exists unseen. A watcher
// alone (its name owned, no host registered with it) shows nothing either.
bool tray_host_present() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                            "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &err);
  bool present = false;
  if (r) {
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    present = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    g_variant_unref(v);
    g_variant_unref(r);
  }
  if (err) g_error_free(err);
  g_object_unref(bus);
  return present;
}

class IndicatorTray final : public TrayIcon {
 public:
  IndicatorTray(GtkApp& app, TrayIconSetup tray_setup) : app_(app), tray_setup_(std::move(tray_setup)) {}
  ~IndicatorTray() override {
    if (menu_idle_) g_source_remove(menu_idle_);
    if (indicator_) g_object_unref(indicator_);
  }

  Failure start() {
    dir_ = folders::runtime_dir() / "tray";
    if (!folders::ensure_private_dir(folders::runtime_dir()) || !folders::ensure_private_dir(dir_))
      return "cannot create " + dir_.string();
    std::string name;
    if (auto err = store_icon(tray_setup_.icon_png, &name)) return err;
    // Without a tray host the indicator falls back to a status icon and looks for its folder in
    // the default icon theme's search path; that loop reads past the path's end unless it finds
    // the folder, so the folder is put there first.
    add_to_icon_theme_path(dir_);
    // The indicator asks for the session bus and watches for the tray's watcher at once; when
    // the watcher's name is seen before its bus arrives it never registers. With the bus
    // connected first, its request is answered at once.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    indicator_ = app_indicator_new_with_path(tray_setup_.id.c_str(), name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             dir_.c_str());
    if (bus) g_object_unref(bus);
    if (!indicator_) return "the tray icon could not be created";
    app_indicator_set_title(indicator_, "Quillory");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    apply_menu(tray_setup_.menu);
    if (!tray_host_present())
      log::warn(kTarget, "no tray host on this desktop: the tray icon is not shown, the program runs on");
    return std::nullopt;
  }

  // The menu is replaced once per main-loop turn, with the last one asked for: replacing it
  // again while the indicator still takes in the one before warns about the old menu's widgets.
  Failure set_menu(const std::vector<TrayMenuNode>& nodes) override {
    pending_menu_ = nodes;
    if (!menu_idle_)
      menu_idle_ = g_idle_add(+[](gpointer self) -> gboolean {
        auto* tray = static_cast<IndicatorTray*>(self);
        tray->menu_idle_ = 0;
        // The same menu again is not replaced: its rows keep their ids, so a click the host
        // sends for a row it has just read still finds it.
        if (tray->pending_menu_ && *tray->pending_menu_ != tray->shown_menu_)
          tray->apply_menu(*tray->pending_menu_);
        tray->pending_menu_.reset();
        return G_SOURCE_REMOVE;
      }, this);
    return std::nullopt;
  }

  Failure set_icon(const std::vector<std::uint8_t>& png) override {
    std::string name;
    if (auto err = store_icon(png, &name)) return err;
    app_indicator_set_icon_full(indicator_, name.c_str(), "Quillory");
    return std::nullopt;
  }

 private:
  void apply_menu(const std::vector<TrayMenuNode>& nodes) {
    shown_menu_ = nodes;
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* secondary = nullptr;
    build(GTK_MENU_SHELL(menu), nodes, &secondary);
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    if (secondary) app_indicator_set_secondary_activate_target(indicator_, secondary);
  }

  static void add_to_icon_theme_path(const std::filesystem::path& dir) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** path = nullptr;
    gint n = 0;
    gtk_icon_theme_get_search_path(theme, &path, &n);
    bool found = false;
    for (gint i = 0; i < n && !found; ++i) found = g_strcmp0(path[i], dir.c_str()) == 0;
    g_strfreev(path);
    if (!found) gtk_icon_theme_append_search_path(theme, dir.c_str());
  }

  // Decodes the image (refusing what is not a PNG) and keeps it as a file the host can read.
  Failure store_icon(const std::vector<std::uint8_t>& png, std::string* name) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
              gdk_pixbuf_loader_close(loader, &err) && gdk_pixbuf_loader_get_pixbuf(loader);
    std::string why = err ? err->message : "not a PNG image";
    if (err) g_error_free(err);
    if (loader) g_object_unref(loader);
    if (!ok) return why;
    char* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, png.data(), png.size());
    *name = std::string("ql-tray-") + std::string(sum).substr(0, 16);
    g_free(sum);
    auto file = dir_ / (*name + ".png");
    if (!std::filesystem::exists(file)) {
      auto tmp = file;
      tmp += ".tmp";
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return "cannot write " + tmp.string();
      bool written = ::write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
      ::close(fd);
      if (!written || std::rename(tmp.c_str(), file.c_str()) != 0) return "cannot write " + file.string();
    }
    return std::nullopt;
  }

  void build(GtkMenuShell* shell, const std::vector<TrayMenuNode>& nodes, GtkWidget** secondary) {
    for (const auto& n : nodes) {
      GtkWidget* w = nullptr;
      if (n.kind == TrayMenuNode::Kind::Separator) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(n.label.c_str());
        gtk_widget_set_sensitive(w, n.enabled);
        if (n.kind == TrayMenuNode::Kind::Submenu) {
          GtkWidget* sub = gtk_menu_new();
          build(GTK_MENU_SHELL(sub), n.children, secondary);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        } else {
          g_object_set_data_full(G_OBJECT(w), "ql-id", g_strdup(n.id.c_str()), g_free);
          g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                             auto* tray = static_cast<IndicatorTray*>(self);
                             std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "ql-id"));
                             if (tray->tray_setup_.on_menu) tray->tray_setup_.on_menu(tray->app_, id);
                           }),
                           this);
          if (!tray_setup_.secondary_activate_id.empty() && n.id == tray_setup_.secondary_activate_id) *secondary = w;
        }
      }
      gtk_menu_shell_append(shell, w);
    }
  }

  GtkApp& app_;
  TrayIconSetup tray_setup_;
  AppIndicator* indicator_ = nullptr;
  std::filesystem::path dir_;
  std::optional<std::vector<TrayMenuNode>> pending_menu_;
  std::vector<TrayMenuNode> shown_menu_;
  guint menu_idle_ = 0;
};

}  // namespace

Failure GtkApp::create_tray(TrayIconSetup tray_setup) {
  if (trays_.count(tray_setup.id)) return fmt::format("a tray icon with the id {} exists already", tray_setup.id);
  std::string id = tray_setup.id;
  auto tray = std::make_unique<IndicatorTray>(*this, std::move(tray_setup));
  if (auto err = tray->start()) return err;
  trays_[id] = std::move(tray);
  return std::nullopt;
}

TrayIcon* GtkApp::tray_by_id(std::string_view id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

}  // namespace shell::gtk
