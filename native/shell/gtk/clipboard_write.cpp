// The page's way round a clipboard write that WebKit refuses: the shell takes the CLIPBOARD
// selection itself. Request "clipboard_write" {text, html?} -> null; the text goes out under every
// text target, the HTML (when given) as text/html beside it.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/request.hpp"

namespace shell::gtk {
namespace {

enum Target : guint { kText = 1, kHtml = 2 };

struct Offer {
  std::string text;
  std::string html;
};

void give_offer(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  if (info == kHtml) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(offer->html.data()), static_cast<gint>(offer->html.size()));
  } else {
    gtk_selection_data_set_text(selection, offer->text.data(), static_cast<gint>(offer->text.size()));
  }
}

void drop_offer(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// A string argument, or nothing when it is missing; `bad` is set when it is there but no string.
// Bytes that are no UTF-8 become U+FFFD and a NUL is dropped, so the rest of the text is kept.
std::optional<std::string> text_arg(const Json& args, const char* name, bool& bad) {
  if (!args.contains(name) || args[name].is_null()) return std::nullopt;
  if (!args[name].is_string()) {
    bad = true;
    return std::nullopt;
  }
  const std::string s = args[name].get<std::string>();
  std::string out;
  out.reserve(s.size());
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const gchar* stop = end;
    g_utf8_validate(p, end - p, &stop);
    out.append(p, stop);
    if (stop >= end) break;
    // GLib counts a NUL as invalid too; GTK would end the text there, so it is left out.
    if (*stop != '\0') out += "\xEF\xBF\xBD";
    p = stop + 1;
  }
  return out;
}

}  // namespace

bool is_clipboard_write(std::string_view cmd) { return cmd == "clipboard_write"; }

void write_clipboard(Request req) {
  bool bad_text = false, bad_html = false;
  auto text = text_arg(req.args, "text", bad_text);
  auto html = text_arg(req.args, "html", bad_html);
  if (!text || bad_text) return req.reply->reject(Json("invalid args `text`: expected a string"));
  if (bad_html) return req.reply->reject(Json("invalid args `html`: expected a string"));
  GdkDisplay* display = gdk_display_get_default();
  GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!clipboard) return req.reply->reject(Json("clipboard unavailable"));

  if (!html) {
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
  } else {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtml);
    gtk_target_list_add_text_targets(list, kText);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* offer = new Offer{std::move(*text), std::move(*html)};
    gboolean owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give_offer, drop_offer, offer);
    gtk_target_table_free(targets, count);
    if (!owned) {
      delete offer;
      return req.reply->reject(Json("the clipboard refused the write"));
    }
  }
  // A clipboard manager may keep the text once the program has quit.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  req.reply->resolve(Json());
}

}  // namespace shell::gtk
