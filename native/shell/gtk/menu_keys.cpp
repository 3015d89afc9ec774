// The application menu's four keys. This build has no menu bar, so the window carries them as its
// own accelerators and sends them to the menu-event handler, as a menu's item would be clicked.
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
}  // namespace

// The page sees each key first: WebKit hands a key back to GTK only when the page left it alone,
// and only then does a handler connected after the view's own run. A focused terminal or an input
// method keeps its Ctrl+W, as the page's own keys do.
void install_menu_keys(WebKitWebView* view, RunMenuItem run) {
  auto* owned = new RunMenuItem(std::move(run));
  g_signal_connect_data(
      view, "key-press-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
        const char* id = menu_item_of(e);
        if (!id) return FALSE;
        (*static_cast<RunMenuItem*>(data))(id);
        return TRUE;
      }),
      owned, +[](gpointer data, GClosure*) { delete static_cast<RunMenuItem*>(data); }, G_CONNECT_AFTER);
}

}  // namespace shell::gtk
