// Opening, revealing and asking on the desktop: launches carry the display's launch context and
// happen on the event loop, dialogs are built there and answer from their "response".
#include <chrono>
#include <future>
#include <memory>

#include "shell/desktop.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace shell::gtk {
namespace {

Failure launch_on_this_thread(const std::string& target) {
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* launch = display ? gdk_display_get_app_launch_context(display) : nullptr;
  Failure f = desktop::open_with_default(target, launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr);
  if (launch) g_object_unref(launch);
  return f;
}

// One dialog on screen: its texts and the answer not yet given.
struct Asking {
  MessageDialog texts;
  DialogAnswer answer;
  bool answered = false;

  void give(std::optional<std::string> pressed) {
    if (answered) return;
    answered = true;
    answer(std::move(pressed));
  }
};

constexpr int kFirst = 0;
constexpr int kSecond = 1;

}  // namespace

Failure GtkApp::open_with_system(const std::string& target) {
  if (g_main_context_is_owner(g_main_context_default())) return launch_on_this_thread(target);
  auto done = std::make_shared<std::promise<Failure>>();
  auto launched = done->get_future();
  if (auto f = run_on_main([target, done] { done->set_value(launch_on_this_thread(target)); })) return f;
  if (launched.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "the event loop did not launch it";
  return launched.get();
}

Failure GtkApp::reveal_in_file_manager(const std::filesystem::path& path) {
  return desktop::reveal(path, [this](const std::string& folder) { return open_with_system(folder); });
}

// GTK's recent manager, which the desktop's Recent reads ($XDG_DATA_HOME/recently-used.xbel),
// lives on the event loop.
void GtkApp::add_recent_file(const std::filesystem::path& path) {
  (void)run_on_main([path] {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return;
    gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
    g_free(uri);
  });
}

void GtkApp::ask(MessageDialog dialog, DialogAnswer answer) {
  auto asking = std::make_shared<Asking>(Asking{std::move(dialog), answer});
  auto shown = run_on_main([this, asking] {
    GtkWindow* parent = gtk_window("main");
    // The texts go in as "%s" arguments: a link is never read as a format or as markup.
    GtkWidget* dlg = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", asking->texts.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", asking->texts.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), asking->texts.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dlg), asking->texts.first.c_str(), kFirst);
    gtk_dialog_add_button(GTK_DIALOG(dlg), asking->texts.second.c_str(), kSecond);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), kFirst);
    auto* held = new std::shared_ptr<Asking>(asking);
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       auto& a = *static_cast<std::shared_ptr<Asking>*>(p);
                       if (response == kFirst) a->give(a->texts.first);
                       else if (response == kSecond) a->give(a->texts.second);
                       else a->give(std::nullopt);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     held);
    // Gone without an answer (its window destroyed it): none.
    g_signal_connect_data(
        dlg, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) { (*static_cast<std::shared_ptr<Asking>*>(p))->give(std::nullopt); }),
        held, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Asking>*>(p); }, GConnectFlags(0));
    gtk_widget_show_all(dlg);
  });
  if (shown) asking->give(std::nullopt);
}

}  // namespace shell::gtk
