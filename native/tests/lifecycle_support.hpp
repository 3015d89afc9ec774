/*
 * Stands in for the desktop with plain lists and flags, so a test can run program code and then
 * read what it asked for. Window and event calls add a line to `calls`, and the flag has_main ties
 * window_exists, create_main_window and close_window together. Tray calls go to a RecordingTray
 * that exists only after create_tray. Tasks handed over run at once on the calling thread, so
 * their effects are visible as soon as the call returns. An empty Failure means success.
 */
#pragma once
// An application handle that records what the program asked of the platform, for in-process
// tests of launch, tray and run-event code.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/asset_scope.hpp"

namespace lifecycle_test {

class RecordingTray final : public shell::TrayIcon {
 public:
  shell::Failure set_menu(const std::vector<shell::TrayMenuNode>& menu) override {
    menus.push_back(menu);
    return std::nullopt;
  }
  shell::Failure set_icon(const std::vector<std::uint8_t>& png) override {
    icons.push_back(png);
    return std::nullopt;
  }
  // Every menu and icon is kept in order, so the last element is what the tray would show now.
  std::vector<std::vector<shell::TrayMenuNode>> menus;
  std::vector<std::vector<std::uint8_t>> icons;
};

class FakeApp final : public shell::App {
 public:
  // Everything asked, in order: "emit ql:x <payload>", "show main", "focus main", "create main dark".
  std::vector<std::string> calls;
  bool has_main = true;
  bool tray_host = true;  // a desktop whose tray shows the icon
  std::vector<std::string> argv = {"quillory"};
  std::unique_ptr<RecordingTray> tray;
  shell::TrayIconSetup tray_spec;

  shell::States& states() override { return states_; }
  shell::Failure emit(std::string_view event, const shell::Json& payload) override {
    calls.push_back("emit " + std::string(event) + " " + payload.dump());
    return std::nullopt;
  }
  shell::Failure run_on_main(std::function<void()> task) override {
    task();
    return std::nullopt;
  }
  shell::AssetScope& asset_scope() override { return scope_; }
  // Only the label "main" is known; any other window counts as missing.
  bool window_exists(std::string_view label) override { return label == "main" && has_main; }
  shell::Failure show_window(std::string_view label) override {
    calls.push_back("show " + std::string(label));
    return std::nullopt;
  }
  shell::Failure focus_window(std::string_view label) override {
    calls.push_back("focus " + std::string(label));
    return std::nullopt;
  }
  shell::Failure create_main_window(std::optional<shell::WindowTheme> theme) override {
    calls.push_back(std::string("create main ") +
                    (!theme ? "system" : *theme == shell::WindowTheme::Dark ? "dark" : "light"));
    // A later window_exists("main") now answers true, so code that builds the window only when it
    // is missing will not build it twice.
    has_main = true;
    return std::nullopt;
  }
  shell::Failure set_window_theme(std::string_view, std::optional<shell::WindowTheme>) override { return std::nullopt; }
  // Ends the whole test process at once without running destructors, since this call must not
  // return.
  [[noreturn]] void exit(int code) override { std::_Exit(code); }
  // Always fails, so callers take the path on which the program keeps running.
  shell::Failure restart() override { return "no restart in tests"; }
  std::optional<std::filesystem::path> home_dir(std::string*) override { return std::filesystem::temp_directory_path(); }
  shell::Failure open_with_system(const std::string&) override { return std::nullopt; }
  shell::Failure reveal_in_file_manager(const std::filesystem::path&) override { return std::nullopt; }
  shell::Failure move_to_trash(const std::filesystem::path&) override { return std::nullopt; }
  const std::vector<std::string>& args() const override { return argv; }
  void start_single_instance(SecondInstanceHandler) override {}
  shell::Failure create_tray(shell::TrayIconSetup tray_setup) override {
    // A second call destroys the earlier tray, and pointers from tray_by_id die with it.
    tray = std::make_unique<RecordingTray>();
    tray_spec = std::move(tray_setup);
    return std::nullopt;
  }
  shell::TrayIcon* tray_by_id(std::string_view id) override { return tray && id == tray_spec.id ? tray.get() : nullptr; }
  void run_before_quit(std::function<void()> then) override {
    // Recorded before `then` runs, so anything that step asks for comes later in `calls`.
    calls.push_back("before-quit");
    then();
  }
  void close_window(std::string_view label) override {
    calls.push_back("close " + std::string(label));
    if (label == "main") has_main = false;
  }
  shell::DesktopFeatures desktop_features() override { return {tray_host}; }

 private:
  shell::States states_;
  shell::AssetScope scope_;
};

}  // namespace lifecycle_test
