// Pictures on the clipboard reach the page: WebKitGTK hands a page's paste event no file for a
// clipboard image, so Ctrl+V with an image on offer dispatches a paste event of our own to the
// focused element, its clipboardData holding the image as a File. When the page does not take
// it (the event is not cancelled) the ordinary paste runs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/logger.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kTarget = "quillory_lib";

// The image type the clipboard offers, kept current as its owner changes; empty when none.
std::string& offered_image() {
  static std::string type;
  return type;
}

void refresh_offer(GtkClipboard* clipboard) {
  gtk_clipboard_request_targets(
      clipboard,
      [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer) {
        std::string first, png;
        for (gint i = 0; i < count; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          if (name && g_str_has_prefix(name, "image/")) {
            if (first.empty()) first = name;
            if (g_strcmp0(name, "image/png") == 0) png = name;
          }
          g_free(name);
        }
        offered_image() = png.empty() ? first : png;
      },
      nullptr);
}

GtkClipboard* watched_clipboard() {
  static GtkClipboard* clipboard = [] {
    GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    g_signal_connect(c, "owner-change", G_CALLBACK(+[](GtkClipboard* cb, GdkEvent*, gpointer) { refresh_offer(cb); }),
                     nullptr);
    refresh_offer(c);
    return c;
  }();
  return clipboard;
}

// A file name browsers give a pasted picture: "image." and the type's usual extension.
std::string file_name_for(const std::string& type) {
  std::string sub = type.substr(6);
  if (sub == "jpeg") sub = "jpg";
  if (sub == "svg+xml") sub = "svg";
  for (char c : sub)
    if (!g_ascii_isalnum(c)) return "image";
  return "image." + sub;
}

std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct PasteJob {
  WebKitWebView* view;
  std::string type;
};

void ordinary_paste(WebKitWebView* view) { webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); }

void on_dispatched(GObject* source, GAsyncResult* result, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (error) {
    log::warn(kTarget, "pasting a picture into the page failed: {}", error->message);
    g_error_free(error);
  }
  if (value) g_object_unref(value);
  if (!taken) ordinary_paste(view);
  g_object_unref(view);
  (void)data;
}

void on_contents(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  auto* job = static_cast<PasteJob*>(data);
  WebKitWebView* view = job->view;
  gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  if (length <= 0) {
    ordinary_paste(view);
    g_object_unref(view);
    delete job;
    return;
  }
  gchar* b64 = g_base64_encode(gtk_selection_data_get_data(selection), static_cast<gsize>(length));
  std::string script =
      "(() => {"
      "const s = atob(" + js_string(b64) + "); const b = new Uint8Array(s.length);"
      "for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i);"
      "const dt = new DataTransfer();"
      "dt.items.add(new File([b], " + js_string(file_name_for(job->type)) + ", { type: " + js_string(job->type) + " }));"
      "const target = document.activeElement || document.body;"
      "const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true, composed: true });"
      "return !target.dispatchEvent(ev);"
      "})()";
  g_free(b64);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_dispatched, nullptr);
  delete job;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_v) return FALSE;
  GtkClipboard* clipboard = watched_clipboard();
  const std::string type = offered_image();
  if (type.empty()) return FALSE;
  auto* job = new PasteJob{WEBKIT_WEB_VIEW(g_object_ref(widget)), type};
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern(type.c_str(), FALSE), on_contents, job);
  return TRUE;
}

}  // namespace

void install_paste_feed(WebKitWebView* view) {
  (void)watched_clipboard();
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace shell::gtk
