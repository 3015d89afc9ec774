#pragma once
// The composition root: the program's entry routine and its set-up step, which build the shared
// states, the disk lane and the tray and hand them to the shell. Included by the entry points
// alone.
#include <chrono>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/builder.hpp"

// The program's entry routine; never returns.
[[noreturn]] void run(std::unique_ptr<shell::Builder> builder);

// The set-up hook.
shell::Failure setup_app(shell::App& app, std::chrono::steady_clock::time_point start);

// The application-menu handler (no application menu is built on this platform).
void forward_menu_command(shell::App& app, const std::string& id);
