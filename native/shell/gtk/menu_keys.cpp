// The application menu's four keys. This build has no menu bar, so the window carries them as its
// own accelerators and sends them to the menu-event handler, as a menu's item would be clicked.
// F11 toggles full screen, the desktop's usual key for it, which no window manager here provides.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell::gtk {

namespace {
struct MenuKey {
  const char* accelerator;
  const char* id;
};

constexpr MenuKey kMenuKeys[] = {
    {"<Control>q", "app.quit"},
    {"<Control>w", "window.closeTabOrWindow"},
    {"<Control><Shift>w", "window.close"},
    {"<Control><Shift>o", "workspace.openFolderPicker"},
};

using RunMenuItem = std::function<void(const std::string&)>;

// The letter a key makes on the first layout, so Ctrl+W stays Ctrl+W under a Cyrillic or Greek one.
guint base_keyval(const GdkEventKey* e) {
  guint keyval = gdk_keyval_to_lower(e->keyval);
  if (keyval < 0x80) return keyval;
  guint first = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  if (gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, static_cast<GdkModifierType>(0), 0, &first,
                                          nullptr, nullptr, nullptr))
    return gdk_keyval_to_lower(first);
  return keyval;
}

const char* menu_item_of(const GdkEventKey* e) {
  guint keyval = base_keyval(e);
  auto mods = static_cast<GdkModifierType>(e->state & gtk_accelerator_get_default_mod_mask());
  for (const auto& k : kMenuKeys) {
    guint key = 0;
    GdkModifierType want{};
    gtk_accelerator_parse(k.accelerator, &key, &want);
    if (key == keyval && want == mods) return k.id;
  }
  return nullptr;
}

bool toggle_fullscreen(GtkWidget* view, const GdkEventKey* e) {
  auto mods = static_cast<GdkModifierType>(e->state & gtk_accelerator_get_default_mod_mask());
  if (e->keyval != GDK_KEY_F11 || mods != 0) return false;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  GdkWindow* gdk = gtk_widget_get_window(top);
  if (!GTK_IS_WINDOW(top) || !gdk) return false;
  if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)
    gtk_window_unfullscreen(GTK_WINDOW(top));
  else
    gtk_window_fullscreen(GTK_WINDOW(top));
  return true;
}
}  // namespace

// The page sees each key first: WebKit hands a key back to GTK only when the page left it alone,
// and only then does a handler connected after the view's own run. A focused terminal or an input
// method keeps its Ctrl+W, as the page's own keys do.
void install_menu_keys(WebKitWebView* view, RunMenuItem run) {
  // X sends Shift+Tab as ISO_Left_Tab, which WebKit hands the page as the key "Unidentified":
  // the page's Shift+Tab and Ctrl+Shift+Tab would never match. Before the view sees it, it
  // becomes Tab with Shift held, the key it is.
  for (const char* signal : {"key-press-event", "key-release-event"})
    g_signal_connect(view, signal, G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                       if (e->keyval == GDK_KEY_ISO_Left_Tab) e->keyval = GDK_KEY_Tab;
                       return FALSE;
                     }),
                     nullptr);
  auto* owned = new RunMenuItem(std::move(run));
  g_signal_connect_data(
      view, "key-press-event",
      G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* e, gpointer data) -> gboolean {
        if (toggle_fullscreen(widget, e)) return TRUE;
        const char* id = menu_item_of(e);
        if (!id) return FALSE;
        (*static_cast<RunMenuItem*>(data))(id);
        return TRUE;
      }),
      owned, +[](gpointer data, GClosure*) { delete static_cast<RunMenuItem*>(data); }, G_CONNECT_AFTER);
}

}  // namespace shell::gtk
