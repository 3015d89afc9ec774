#pragma once
// The application handle: what the program's modules may ask of the platform.
// One GTK implementation (shell/gtk) and one headless implementation (shell/headless).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/states.hpp"
#include "shell/tray_icon.hpp"

namespace shell {

class AssetScope;

// An error of the platform, as its display text; empty optional means success.
using Failure = std::optional<std::string>;

enum class WindowTheme { Light, Dark };

// A question with two answers, as a native message dialog asks it. Every text is plain text.
struct MessageDialog {
  std::string title;    // the window's title, also the dialog's primary text
  std::string message;  // the secondary text
  std::string first;    // the first button, the default one
  std::string second;   // the second button
};
using DialogAnswer = std::function<void(std::optional<std::string> pressed)>;

// What this desktop lets the program do, which the page shows its settings by.
struct DesktopFeatures {
  // A status-notifier host shows the tray icon: without one, staying in the tray would leave
  // the program running where nothing shows it.
  bool tray_host = false;
  // The display lets the program keep its window above others and place it (X11; Wayland lets
  // no client do either).
  bool window_placement = false;

  bool operator==(const DesktopFeatures&) const = default;
};
// {"trayHost": …, "windowPlacement": …}, as the page reads it.
Json desktop_features_json(const DesktopFeatures& f);
// The event that carries a change of them to the page.
inline constexpr std::string_view kDesktopFeaturesEvent = "ql:desktop-features";

// True when an event name holds only letters, digits and - / : _
bool valid_event_name(std::string_view name);

class App {
 public:
  virtual ~App() = default;

  virtual States& states() = 0;

  // Sends an event to every listener of the page(s). Fails on an invalid name or a failed send.
  virtual Failure emit(std::string_view event, const Json& payload) = 0;

  // Queues a task on the event-loop thread.
  virtual Failure run_on_main(std::function<void()> task) = 0;

  // The local-file protocol's scope (starts empty, only grows).
  virtual AssetScope& asset_scope() = 0;

  // Windows, by label ("main").
  virtual bool window_exists(std::string_view label) = 0;
  virtual Failure show_window(std::string_view label) = 0;
  virtual Failure focus_window(std::string_view label) = 0;
  // Builds window `main` from the configuration, with the given theme (nullopt: follow the system).
  virtual Failure create_main_window(std::optional<WindowTheme> theme) = 0;
  virtual Failure set_window_theme(std::string_view label, std::optional<WindowTheme> theme) = 0;

  // Ends the process with the code. Never returns.
  [[noreturn]] virtual void exit(int code) = 0;
  // Starts the program anew with the same arguments, then ends this process.
  // Answers the failure (and keeps running) when the new process cannot be started.
  virtual Failure restart() = 0;

  // The user's home folder.
  virtual std::optional<std::filesystem::path> home_dir(std::string* error) = 0;

  // Opens a URL or file with the system's handler; reveals a file in the file manager (shows it
  // selected, else opens its folder). Both may wait: call them off the event loop.
  virtual Failure open_with_system(const std::string& target) = 0;
  virtual Failure reveal_in_file_manager(const std::filesystem::path& path) = 0;
  // Shows the dialog over window `main` without waiting for it; `answer` runs once, on any
  // thread, with the pressed button's label, or none when the dialog was closed or went away
  // with its window. A shell without dialogs answers none at once.
  virtual void ask(MessageDialog dialog, DialogAnswer answer) { answer(std::nullopt); }
  // Moves a file or folder to the freedesktop trash; never deletes outright.
  virtual Failure move_to_trash(const std::filesystem::path& path) = 0;
  // Records a document the window opened in the desktop's list of recently used files. Callable
  // from any thread; a shell without such a list records nothing.
  virtual void add_recent_file(const std::filesystem::path& path) { (void)path; }

  // The command-line arguments the process was started with (argv[0] first).
  virtual const std::vector<std::string>& args() const = 0;

  // Single instance: a later launch hands its arguments (program path first) and working
  // directory to the running process, where `on_second` receives them on the event-loop thread,
  // and ends with status 0. The headless shell is never single-instance.
  using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
  virtual void start_single_instance(SecondInstanceHandler on_second) = 0;

  // The notification-area icon. A desktop without a tray host is not a failure.
  virtual Failure create_tray(TrayIconSetup tray_setup) = 0;
  virtual TrayIcon* tray_by_id(std::string_view id) = 0;

  // Runs the page's before-quit handlers of window `main` (bounded, about 3 s), then `then` on the
  // event-loop thread; at once when there is no page. Callable from any thread.
  virtual void run_before_quit(std::function<void()> then) = 0;
  // As run_before_quit, but the page may ask to stay (it holds text it cannot save): then `held`
  // runs instead of `then`. `closing` tells the page a close of the window from a quit.
  virtual void run_before_leaving(std::function<void()> then, std::function<void()> held, bool closing) {
    (void)held;
    (void)closing;
    run_before_quit(std::move(then));
  }
  // Destroys the window without a close request.
  virtual void close_window(std::string_view label) = 0;

  // As the desktop stands now (they may change while the program runs).
  virtual DesktopFeatures desktop_features() { return {}; }
};

}  // namespace shell
