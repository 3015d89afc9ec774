/*
 * Stands in for the application so that code under test can run without windows or a main loop. A
 * test sets the public fields that decide the answers, runs the code, and then reads what was
 * recorded through the methods that return copies. One mutex guards the recorded lists, so calls
 * may come from several threads; the answer fields should be set before those threads start.
 */
#pragma once
// An application handle for in-process tests: records events and window themes, runs tasks
// for the main thread at once on the calling thread.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/asset_scope.hpp"

class RecordingApp final : public shell::App {
 public:
  struct Event {
    std::string name;
    shell::Json payload;
  };

  bool has_main = true;
  // As for each Failure here, empty means success and a text means that the call failed.
  shell::Failure theme_refusal;  // answered by set_window_theme when set
  std::optional<std::filesystem::path> home;  // answered by home_dir; none fails with home_failure
  std::string home_failure = "no home folder";
  std::function<void()> on_emit;  // runs inside emit, before recording
  std::optional<std::string> dialog_answer;  // answered by ask (none: the dialog was closed)
  shell::Failure open_failure;               // answered by open_with_system

  // Returns a copy made under the lock, so the test can walk through it while other threads go on
  // recording.
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::optional<shell::WindowTheme>> themes() {
    std::lock_guard lock(mu_);
    return themes_;
  }

  shell::States& states() override { return states_; }
  shell::Failure emit(std::string_view event, const shell::Json& payload) override {
    // Called before the lock is taken, because the mutex is not recursive: the hook may itself
    // call events(), and will not find the current event there yet.
    if (on_emit) on_emit();
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
    return std::nullopt;
  }
  shell::Failure run_on_main(std::function<void()> task) override {
    // The task has finished by the time this returns. A caller that holds a lock the task also
    // needs would therefore block itself.
    task();
    return std::nullopt;
  }
  shell::AssetScope& asset_scope() override { return scope_; }
  bool window_exists(std::string_view label) override { return has_main && label == "main"; }
  shell::Failure show_window(std::string_view) override { return std::nullopt; }
  shell::Failure focus_window(std::string_view) override { return std::nullopt; }
  shell::Failure create_main_window(std::optional<shell::WindowTheme>) override { return std::nullopt; }
  shell::Failure set_window_theme(std::string_view, std::optional<shell::WindowTheme> theme) override {
    std::lock_guard lock(mu_);
    // Recorded even when theme_refusal makes the call fail, so a test can see what was tried.
    themes_.push_back(theme);
    return theme_refusal;
  }
  // Ends the whole test process at once, without destructors or exit handlers.
  [[noreturn]] void exit(int code) override { std::_Exit(code); }
  shell::Failure restart() override { return "not here"; }
  std::optional<std::filesystem::path> home_dir(std::string* error) override {
    // The error text is written only when there is no home and the caller passed somewhere to put
    // it.
    if (!home && error) *error = home_failure;
    return home;
  }
  shell::Failure open_with_system(const std::string& target) override {
    std::lock_guard lock(mu_);
    opened_.push_back(target);
    return open_failure;
  }
  // The inner block releases the lock before the answer runs, so the callback may call back into
  // this object, for example to open another dialog. The answer comes before ask returns.
  void ask(shell::MessageDialog dialog, shell::DialogAnswer answer) override {
    {
      std::lock_guard lock(mu_);
      dialogs_.push_back(dialog);
    }
    answer(dialog_answer);
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<shell::MessageDialog> dialogs() {
    std::lock_guard lock(mu_);
    return dialogs_;
  }
  shell::Failure reveal_in_file_manager(const std::filesystem::path&) override { return "not here"; }
  shell::Failure move_to_trash(const std::filesystem::path&) override { return "not here"; }
  const std::vector<std::string>& args() const override { return args_; }
  void start_single_instance(SecondInstanceHandler) override {}
  shell::Failure create_tray(shell::TrayIconSetup) override { return "not here"; }
  shell::TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
  // There is nothing to wait for here, so the continuation runs at once on the calling thread.
  void run_before_quit(std::function<void()> then) override { then(); }
  void close_window(std::string_view) override {}

 private:
  std::mutex mu_;
  shell::States states_;
  std::vector<std::string> opened_;
  std::vector<shell::MessageDialog> dialogs_;
  shell::AssetScope scope_;
  std::vector<Event> events_;
  std::vector<std::optional<shell::WindowTheme>> themes_;
  std::vector<std::string> args_;
};
