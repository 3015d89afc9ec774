/*
 * Runs the program without a display, as a line protocol: JSON requests come in on stdin, and
 * answers and events go out on stdout, one per line. A reader thread parses each line and queues a
 * task, and the loop in run() executes the tasks one at a time on the thread that called it. mu_
 * guards the queue, the count of unanswered requests and the end-of-input flag, while out_mu_
 * keeps output lines whole. The loop ends once input is over, the queue is empty and no answer is
 * owed. Windows are just labels in a set, and the tray only stores what it is given.
 */
#include "shell/headless/headless_app.hpp"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "shell/desktop.hpp"
#include "shell/folders.hpp"
#include "shell/logger.hpp"

namespace shell::headless {
namespace {

class LineReply final : public Reply {
 public:
  LineReply(HeadlessApp& app, Json id) : app_(app), id_(std::move(id)) {}
  // A handler that lets go of its reply unanswered still produces an err line. Without it the
  // caller would wait for nothing and outstanding_ would never reach zero, so run() could not end.
  ~LineReply() override {
    if (!answered()) reject(Json("the request was dropped without an answer"));
  }

 protected:
  // For id 7, a success with value 3 gives {"id":7,"ok":3}; a failure puts the value under err.
  // The line is written before the count drops, so the loop cannot end the process with this
  // answer unwritten.
  void deliver(bool ok, Json value) override {
    Json line = Json::object();
    line["id"] = id_;
    line[ok ? "ok" : "err"] = std::move(value);
    app_.write_line(line);
    app_.answered();
  }

 private:
  HeadlessApp& app_;
  Json id_;
};

}  // namespace

HeadlessApp::HeadlessApp(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  // stdout carries the protocol lines, so log text must stay out of it.
  log::console_to_stderr();
  // Requests come in through std::cin alone, never through C stdio: reading them unsynchronised
  // is much faster.
  std::ios::sync_with_stdio(false);
}

void HeadlessApp::add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
void HeadlessApp::on_menu_event(MenuHandler handler) { menu_ = std::move(handler); }
void HeadlessApp::setup(SetupHook hook) { setup_ = std::move(hook); }
void HeadlessApp::invoke_handler(CommandHandler handler) { handler_ = std::move(handler); }

// Called from the reader thread as well as the main loop. The flush hands each line over at once,
// even when stdout is a buffered pipe.
void HeadlessApp::write_line(const Json& j) {
  std::string text = shell::json_text(j);
  text += '\n';
  std::lock_guard lock(out_mu_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void HeadlessApp::answered() {
  std::lock_guard lock(mu_);
  // The loop only waits on answers once input has ended; waking it for each one costs a switch.
  if (--outstanding_ <= 0 && input_done_) cv_.notify_all();
}

// Runs on its own thread and calls no handler itself. A line that cannot be parsed is answered
// here with a null id and is not counted, since no LineReply exists for it.
void HeadlessApp::read_input() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json msg;
    Json id;
    try {
      // Checked on the raw text, before the parser gets to work on the nesting.
      if (shell::json_too_deep(line)) throw std::runtime_error("nested too deeply");
      msg = Json::parse(line);
      id = msg.value("id", Json());
    } catch (const std::exception&) {
      write_line(Json{{"id", nullptr}, {"err", "malformed request"}});
      continue;
    }
    {
      std::lock_guard lock(mu_);
      // Raised before the task is queued, so the answer cannot lower the count first.
      ++outstanding_;
    }
    run_on_main([this, msg = std::move(msg), id = std::move(id)]() mutable {
      Request req;
      // Made before the checks, so a request without a usable cmd is answered under its own id:
      // {"id":4} gives an err line with id 4 and lowers the count.
      req.reply = std::make_shared<LineReply>(*this, id);
      req.app = this;
      if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
        req.reply->reject(Json("malformed request"));
        return;
      }
      req.cmd = msg["cmd"].get<std::string>();
      req.args = msg.contains("args") ? msg["args"] : Json::object();
      if (handler_) {
        handler_(std::move(req));
      } else {
        req.reply->reject(Json("Command " + req.cmd + " not found"));
      }
    });
  }
  std::lock_guard lock(mu_);
  // Set under mu_, so the loop cannot miss it between testing its condition and going to sleep.
  // The notify also covers the case where the last answer came before input ended.
  input_done_ = true;
  cv_.notify_all();
}

// Plugins, the main window label and setup come before the reader thread starts, so no request is
// taken in before they are done. Tasks queued during setup wait for the loop.
void HeadlessApp::run(std::unique_ptr<Context> context, RunEventHandler on_event) {
  ctx_ = std::move(context);
  on_event_ = std::move(on_event);
  for (auto& p : plugins_) p.init(*this);
  windows_.insert("main");
  setup_then_ready(setup_, *this, on_event_);

  std::thread(&HeadlessApp::read_input, this).detach();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      // With input ended and one request unanswered, the loop sleeps until answered() brings the
      // count to 0. Queued tasks are still run before it ends.
      cv_.wait(lock, [&] { return !tasks_.empty() || (input_done_ && outstanding_ <= 0); });
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without mu_ held: a task may call run_on_main or answer a request, and both take that
    // lock.
    task();
  }
  end_process(0);
}

// Event lines have event and payload but no id, which tells them apart from answers. An invalid
// name writes nothing and returns the failure.
Failure HeadlessApp::emit(std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return "invalid event name";
  Json line = Json::object();
  line["event"] = std::string(event);
  line["payload"] = payload;
  write_line(line);
  return std::nullopt;
}

// Queues even when called from the main thread, so the task never runs inside the caller.
Failure HeadlessApp::run_on_main(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  cv_.notify_all();
  return std::nullopt;
}

bool HeadlessApp::window_exists(std::string_view label) { return windows_.count(label) > 0; }
// Nothing is shown; the result only tells whether the label is known.
Failure HeadlessApp::show_window(std::string_view label) {
  return window_exists(label) ? Failure() : Failure("window not found");
}
Failure HeadlessApp::focus_window(std::string_view label) { return show_window(label); }
Failure HeadlessApp::create_main_window(std::optional<WindowTheme>) {
  windows_.insert("main");
  return std::nullopt;
}
Failure HeadlessApp::set_window_theme(std::string_view, std::optional<WindowTheme>) { return std::nullopt; }

void HeadlessApp::exit(int code) { announce_exit_and_end(*this, on_event_, code); }

Failure HeadlessApp::restart() { return "the headless shell cannot restart"; }

std::optional<std::filesystem::path> HeadlessApp::home_dir(std::string*) { return folders::home(); }
Failure HeadlessApp::open_with_system(const std::string& target) { return desktop::open_with_default(target); }
Failure HeadlessApp::reveal_in_file_manager(const std::filesystem::path& path) {
  return desktop::reveal(path, [](const std::string& folder) { return desktop::open_with_default(folder); });
}
Failure HeadlessApp::move_to_trash(const std::filesystem::path& path) { return desktop::trash(path); }

namespace {
// Keeps the last menu and image; there is nothing to show them on.
class QuietTray final : public TrayIcon {
 public:
  Failure set_menu(const std::vector<TrayMenuNode>& menu) override {
    menu_ = menu;
    return std::nullopt;
  }
  Failure set_icon(const std::vector<std::uint8_t>& png) override {
    png_ = png;
    return std::nullopt;
  }

 private:
  std::vector<TrayMenuNode> menu_;
  std::vector<std::uint8_t> png_;
};
}  // namespace

// Drops the handler, so it is never called here.
void HeadlessApp::start_single_instance(SecondInstanceHandler) {}

// Allows one tray in total, so a second is refused even under another id.
Failure HeadlessApp::create_tray(TrayIconSetup tray_setup) {
  if (tray_) return "a tray icon exists already";
  tray_ = std::make_unique<QuietTray>();
  tray_id_ = tray_setup.id;
  (void)tray_->set_menu(tray_setup.menu);
  (void)tray_->set_icon(tray_setup.icon_png);
  return std::nullopt;
}

TrayIcon* HeadlessApp::tray_by_id(std::string_view id) { return tray_ && id == tray_id_ ? tray_.get() : nullptr; }

// Queued behind the tasks already waiting, so it runs after them.
void HeadlessApp::run_before_quit(std::function<void()> then) { (void)run_on_main(std::move(then)); }

// An unknown label is ignored. Closing the last window does not end run(), which looks only at
// tasks, input and answers.
void HeadlessApp::close_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
}

}  // namespace shell::headless

namespace shell {
std::unique_ptr<Builder> make_builder(int argc, char** argv) {
  return std::make_unique<headless::HeadlessApp>(argc, argv);
}
}  // namespace shell
