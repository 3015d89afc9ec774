#pragma once
// Assembling and running the application shell. The program's `run` speaks only to this;
// the GTK shell and the headless shell each implement it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/page_data.hpp"
#include "shell/request.hpp"
#include "shell/states.hpp"

namespace shell {

// QuitSignal: SIGTERM or SIGINT reached the process.
enum class RunEventKind { Ready, ExitRequested, CloseRequested, QuitSignal, Other };

struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
  std::optional<int> exit_code;  // ExitRequested: present for the program's own exit and restart
  std::string window;            // CloseRequested: the window's label
  bool prevented = false;        // set by the callback to hold the request back
};

// A plugin: initialised, in the order added, when the application is built.
struct Plugin {
  std::string name;
  std::function<void(App&)> init;
};

using CommandHandler = std::function<void(Request)>;
using SetupHook = std::function<Failure(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
using MenuHandler = std::function<void(App&, const std::string& id)>;

class Builder {
 public:
  virtual ~Builder() = default;
  virtual void add_plugin(Plugin plugin) = 0;
  virtual States& states() = 0;
  virtual void on_menu_event(MenuHandler handler) = 0;
  virtual void setup(SetupHook hook) = 0;
  virtual void invoke_handler(CommandHandler handler) = 0;
  // What index.html carries in place of its first-note marker; a shell that serves no page
  // ignores it.
  virtual void page_data(PageDataProvider provider) {}
  // Builds the application with the context and runs its event loop; never returns.
  [[noreturn]] virtual void run(std::unique_ptr<Context> context, RunEventHandler on_event) = 0;
};

// Both shells: runs the set-up hook; a failure ends the process with status 101, then the
// ready event goes to the run-event handler.
void setup_then_ready(const SetupHook& setup, App& app, const RunEventHandler& on_event);

// Both shells: tells the run-event handler the exit with its code, then ends the process.
[[noreturn]] void announce_exit_and_end(App& app, const RunEventHandler& on_event, int code);
// Ends the process at once with `code`, streams flushed, without running destructors (threads
// may still run). An AddressSanitizer build first runs the leak check the exit would have run;
// leaks end the process with the sanitizer's status instead.
[[noreturn]] void end_process(int code);

// Implemented by the linked shell (GTK or headless).
std::unique_ptr<Builder> make_builder(int argc, char** argv);

}  // namespace shell
