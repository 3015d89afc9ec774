#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "shell/app.hpp"
#include "shell/asset_scope.hpp"
#include "shell/builder.hpp"
#include "shell/permissions.hpp"
#include "shell/single_instance.hpp"

namespace shell::gtk {

// The desktop portal's color-scheme when it states a preference (shell/gtk/portal_theme.cpp).
std::optional<WindowTheme> portal_color_scheme();
// Names GTK's input method module where the session would leave GTK with one that never answers.
void choose_input_method();

class GtkApp final : public App, public Builder {
 public:
  GtkApp(int argc, char** argv);
  ~GtkApp() override;

  // Builder
  void add_plugin(Plugin plugin) override;
  States& states() override { return states_; }
  void on_menu_event(MenuHandler handler) override;
  void setup(SetupHook hook) override;
  void invoke_handler(CommandHandler handler) override;
  void page_data(PageDataProvider provider) override;
  [[noreturn]] void run(std::unique_ptr<Context> context, RunEventHandler on_event) override;

  // App
  Failure emit(std::string_view event, const Json& payload) override;
  Failure run_on_main(std::function<void()> task) override;
  AssetScope& asset_scope() override { return asset_scope_; }
  bool window_exists(std::string_view label) override;
  Failure show_window(std::string_view label) override;
  Failure focus_window(std::string_view label) override;
  Failure create_main_window(std::optional<WindowTheme> theme) override;
  Failure set_window_theme(std::string_view label, std::optional<WindowTheme> theme) override;
  [[noreturn]] void exit(int code) override;
  Failure restart() override;
  std::optional<std::filesystem::path> home_dir(std::string* error) override;
  Failure open_with_system(const std::string& target) override;
  Failure reveal_in_file_manager(const std::filesystem::path& path) override;
  void ask(MessageDialog dialog, DialogAnswer answer) override;
  Failure move_to_trash(const std::filesystem::path& path) override;
  void add_recent_file(const std::filesystem::path& path) override;
  const std::vector<std::string>& args() const override { return args_; }
  void start_single_instance(SecondInstanceHandler on_second) override;
  Failure create_tray(TrayIconSetup tray_setup) override;
  TrayIcon* tray_by_id(std::string_view id) override;
  void run_before_quit(std::function<void()> then) override;
  void run_before_leaving(std::function<void()> then, std::function<void()> held, bool closing) override;
  void close_window(std::string_view label) override;
  DesktopFeatures desktop_features() override { return features_; }
  // Records what the desktop now allows and tells the page when it changed.
  void set_features(DesktopFeatures f);

  const Context& context() const { return *ctx_; }
  // The GTK window of a label, or null.
  GtkWindow* gtk_window(std::string_view label);
  WebKitWebView* web_view(std::string_view label);

 private:
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool always_on_top = false;
    std::optional<WindowTheme> theme;  // set by the program; none: follow the system
  };

  void create_web_context();
  // Brings a window to the front, as the later launch being delivered asked when it handed over
  // its activation (used once).
  void present(GtkWindow* win, std::string_view label);
  // SIGTERM and SIGINT reach the run events as QuitSignal.
  void install_quit_signals();
  // The page's before-quit handlers, once the keys it was given are handled; then `then`.
  void start_before_quit(WebKitWebView* view, std::function<void()> then, std::function<void()> held, bool closing);
  // Hand-overs wait until the set-up step and the ready event are through.
  void deliver_handovers();
  void on_ready();
  const WindowConfig* window_config(std::string_view label) const;
  Failure build_window(const WindowConfig& wc, std::optional<WindowTheme> theme);
  void apply_theme(GtkWidget* win, std::optional<WindowTheme> theme);
  gboolean on_close_request(const std::string& label);
  void on_window_destroyed(const std::string& label);
  void on_page_message(WebKitWebView* view, JSCValue* msg, WebKitScriptMessageReply* reply);
  void handle_plugin(Request req, PageOrigin origin);
  void window_operation(Request req, const std::string& command);
  void resolve_directory(Request req);
  void open_dialog(Request req);
  WindowTheme effective_theme(std::string_view label);
  WindowTheme system_theme();
  void watch_system_theme();
  // Follows the status-notifier watcher and whether a host is registered with it.
  void watch_tray_host();
  void serve_app(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);

  std::vector<std::string> args_;
  int argc_ = 0;
  char** argv_ = nullptr;
  std::vector<Plugin> plugins_;
  States states_;
  MenuHandler menu_;
  SetupHook setup_;
  CommandHandler handler_;
  RunEventHandler on_event_;
  std::unique_ptr<Context> ctx_;
  AssetScope asset_scope_;
  // Missing assets already logged, so a missing image is logged once, not at each drawing.
  std::unordered_set<std::string> missing_assets_logged_;
  WebKitWebContext* web_context_ = nullptr;
  // The page's index with its font lists trimmed to this machine's fonts, made beside the start-up.
  std::shared_future<std::string> index_html_;
  PageDataProvider page_data_;
  std::map<std::string, Window, std::less<>> windows_;
  std::unique_ptr<InstanceGuard> guard_;
  SecondInstanceHandler on_second_;
  bool started_ = false;
  std::vector<HandOver> waiting_handovers_;
  // This launch's own activation, handed over when another instance runs.
  display::Activation activation_;
  // The activation of the later launch being delivered, for the window it raises.
  std::string pending_activation_;
  bool wayland_ = false;
  std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays_;
  bool system_dark_ = false;
  bool system_dark_known_ = false;
  long long listener_seq_ = 0;
  bool theme_watched_ = false;
  DesktopFeatures features_;
};

}  // namespace shell::gtk
