/*
 * One object plays both sides of the shell here: the builder that takes in plugins, states, hooks
 * and handlers, and the app that answers window, tray and file calls. Setup has to be finished
 * before run, which takes over the context and does not return, so nothing placed after it
 * executes. The task queue, the count of outstanding requests and the end-of-input flag are shared
 * state declared beside one mutex and its condition variable; output has a mutex of its own.
 */
#pragma once
// The shell without a window: the same interfaces, requests read from standard input and
// answers and events written to standard output, one JSON object a line.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/asset_scope.hpp"
#include "shell/builder.hpp"

namespace shell::headless {

class HeadlessApp final : public App, public Builder {
 public:
  HeadlessApp(int argc, char** argv);

  // Builder
  void add_plugin(Plugin plugin) override;
  States& states() override { return states_; }
  void on_menu_event(MenuHandler handler) override;
  void setup(SetupHook hook) override;
  void invoke_handler(CommandHandler handler) override;
  // Runs until standard input ends and every request is answered, then exits 0.
  [[noreturn]] void run(std::unique_ptr<Context> context, RunEventHandler on_event) override;

  // App
  Failure emit(std::string_view event, const Json& payload) override;
  // The task is a std::function, so everything it captures must be copyable; a lambda that owns a
  // unique_ptr does not compile here.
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
  Failure move_to_trash(const std::filesystem::path& path) override;
  const std::vector<std::string>& args() const override { return args_; }
  void start_single_instance(SecondInstanceHandler on_second) override;
  Failure create_tray(TrayIconSetup tray_setup) override;
  TrayIcon* tray_by_id(std::string_view id) override;
  void run_before_quit(std::function<void()> then) override;
  void close_window(std::string_view label) override;

  // Writes one protocol line (thread-safe).
  void write_line(const Json& j);
  void answered();

 private:
  void read_input();

  std::vector<std::string> args_;
  std::vector<Plugin> plugins_;
  States states_;
  MenuHandler menu_;
  SetupHook setup_;
  CommandHandler handler_;
  RunEventHandler on_event_;
  std::unique_ptr<Context> ctx_;
  AssetScope asset_scope_;
  // The transparent comparator lets a string_view label be looked up without building a
  // std::string first.
  std::set<std::string, std::less<>> windows_;
  std::unique_ptr<TrayIcon> tray_;
  std::string tray_id_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  long outstanding_ = 0;
  bool input_done_ = false;
  // Apart from mu_, so that writing a line need not block access to the task queue.
  std::mutex out_mu_;
};

}  // namespace shell::headless
