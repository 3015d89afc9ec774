// The shell's plugin operations that the page calls as "plugin:<plugin>|<command>".
#include "shell/gtk/gtk_app.hpp"
#include "shell/permissions.hpp"

namespace shell::gtk {

void GtkApp::handle_plugin(Request req) {
  const char* uri = nullptr;
  if (auto* v = web_view(req.window)) uri = webkit_web_view_get_uri(v);
  bool local = uri && std::string_view(uri).rfind("quillory://localhost/", 0) == 0;
  if (auto refusal = plugin_refusal(req.window, req.cmd, local)) {
    req.reply->reject(Json(*refusal));
    return;
  }
  if (req.cmd == "plugin:app|version") {
    req.reply->resolve(Json(ctx_->version));
    return;
  }
  if (req.cmd == "plugin:window|set_title") {
    if (auto* w = gtk_window(req.window)) {
      std::string title = req.args.value("value", std::string());
      gtk_window_set_title(w, title.c_str());
    }
    req.reply->resolve(Json());
    return;
  }
  req.reply->reject(Json("this operation is not available on this platform"));
}

GtkWindow* GtkApp::gtk_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : GTK_WINDOW(it->second.window);
}

WebKitWebView* GtkApp::web_view(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.view;
}

}  // namespace shell::gtk
