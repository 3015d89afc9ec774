#include "lib.hpp"

#include <pthread.h>

#include <cerrno>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "attention.hpp"
#include "change_wait.hpp"
#include "disk_lane.hpp"
#include "home_model.hpp"
#include "launch.hpp"
#include "lifecycle.hpp"
#include "settings.hpp"
#include "shell/builder.hpp"
#include "shell/folders.hpp"
#include "shell/logger.hpp"
#include "shell/updater.hpp"
#include "socket.hpp"
#include "tray.hpp"
#include "watch.hpp"

namespace {

constexpr const char* kTarget = "quillory_lib";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB stack; the caller waits.
std::unique_ptr<shell::Context> build_context_on_big_stack() {
  struct Job {
    std::unique_ptr<shell::Context> ctx;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t th;
  int rc = pthread_create(
      &th, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "build_context");
        auto* j = static_cast<Job*>(p);
        try {
          j->ctx = shell::build_context();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    std::_Exit(101);
  }
  pthread_join(th, nullptr);
  if (job.failed || !job.ctx) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(job.ctx);
}

// The logger: level Info, standard output and the file, 1,000,000 bytes, two rotated files, UTC.
shell::Plugin logger_plugin() {
  shell::log::Settings s;
  s.dir = shell::folders::log_dir();
  s.file_stem = "Quillory";
  s.max_bytes = 1'000'000;
  s.keep_rotated = 2;
  s.to_stdout = true;
  return {"log", [s](shell::App&) { shell::log::init(s); }};
}

// The single-instance guard; its hand-over (on_second_instance) lives with the launch requests.
shell::Plugin single_instance_plugin() {
  return {"single-instance", [](shell::App& app) { app.start_single_instance(on_second_instance); }};
}

// Opening URLs and files with the system's handler and revealing files (shell::App). No page
// script: a link clicked in the page goes through the program's own opening command.
shell::Plugin opener_plugin() { return {"opener", [](shell::App&) {}}; }

// The native dialogs, with their defaults; the page reaches `open` through the permission table.
shell::Plugin dialog_plugin() { return {"dialog", [](shell::App&) {}}; }

// The updater's running section and trust; each update attempt checks them itself.
shell::Plugin updater_plugin() {
  return {"updater", [](shell::App& app) {
            app.states().manage(
                std::make_shared<shell::UpdaterRuntime>(shell::read_updater_runtime(config::config_text())));
          }};
}

}  // namespace

void forward_menu_command(shell::App& app, const std::string& id) {
  if (id == "app.quit") {
    quit_app(app, Then::Exit);
    return;
  }
  if (id == "window.close" || id == "view.toggleTheme" || id == "window.closeTabOrWindow" ||
      id == "workspace.openFolderPicker")
    (void)app.emit("ql:menu-command", shell::Json{{"id", id}});
}

shell::Failure setup_app(shell::App& app, std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  shell::log::info(kTarget, "startup: builder setup reached at {} ms", ms);

  LoadedSettings loaded = load_settings_file();
  apply_window_theme(app, loaded.record.theme);
  std::string lang = resolve_ui_language(loaded.record.language);
  auto& states = app.states();
  states.manage(std::make_shared<LangState>(LangState{lang}));
  states.manage(std::make_shared<SettingsState>(std::move(loaded.record), std::move(loaded.text)));
  states.manage(spawn_watch_debouncer(app));
  states.manage(new_home_registry(app));

  start_agent_socket(
      [&app](const std::string& path) { unwatch_by_state(app, path); },
      [&app](const std::string& path, std::uint64_t count) {
        (void)app.emit("ql:watch-presence", shell::Json{{"path", path}, {"count", count}});
      },
      [&app](const std::string& workspace, std::uint64_t count, const std::string& name) {
        (void)app.emit("ql:agent-listening", shell::Json{{"workspace", workspace}, {"count", count}, {"name", name}});
      },
      std::make_shared<AgentSocketShared>());
  states.manage(std::make_shared<ChangeWaitRegistry>());

  // The command line's paths: queued for the page's first drain; nothing is created or sent.
  std::string cwd;
  {
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size()) && errno == ERANGE) buf.resize(buf.size() * 2);
    if (buf[0] == '/') cwd = buf.data();
  }
  if (!cwd.empty()) {
    const auto& args = app.args();
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < args.size(); ++i)
      if (auto p = launch_arg_path(cwd, args[i])) paths.push_back(std::move(*p));
    if (auto pending = states.get<PendingOpen>()) {
      std::vector<OpenRequest> reqs;
      to_open_requests(paths, reqs);
      pending->append(std::move(reqs));
    }
  }

  states.manage(std::make_shared<TrayState>());
  states.manage(std::make_shared<PendingActions>());
  return build_tray(app, lang);
}

void run(std::unique_ptr<shell::Builder> builder) {
  // 1. The start instant, before anything else; the program's path before an update can replace it.
  (void)process_start();
  shell::record_program_path();

  // 2. The builder comes from the shell with its defaults (main). 3. Plugins, in order.
  builder->add_plugin(logger_plugin());
  builder->add_plugin(single_instance_plugin());
  builder->add_plugin(opener_plugin());
  builder->add_plugin(dialog_plugin());
  builder->add_plugin(updater_plugin());

  // 4. The shared states of the entry, in this order. 5. The application-menu handler. 6. The set-up hook.
  auto& states = builder->states();
  auto pending = std::make_shared<PendingOpen>();
  states.manage(pending);
  states.manage(std::make_shared<Attention>());
  states.manage(std::make_shared<WaitSessions>());
  states.manage(std::make_shared<RevealSessions>());
  states.manage(std::make_shared<SnapshotState>());
  states.manage(std::make_shared<FrontendBridge>());
  builder->on_menu_event(forward_menu_command);
  builder->setup([start = process_start()](shell::App& app) { return setup_app(app, start); });
  // The note the program was launched on rides in index.html, for the page's first frame.
  builder->page_data([pending]() -> std::optional<std::string> {
    try {
      return first_note_json(*pending);
    } catch (const std::exception&) {
      return std::nullopt;  // the page reads the note the usual way
    }
  });

  // 7. The disk lane, then the command handler. The lane runs before any command can arrive;
  // the handler owns its handle.
  auto lane = std::make_shared<DiskLane>(start_disk_lane());
  builder->invoke_handler([lane](shell::Request req) {
    if (!route_invoke(*lane, req)) req.reply->reject(shell::Json(fmt::format("Command {} not found", req.cmd)));
  });
  // Quitting waits for what the lane holds (saves among it).
  builder->states().manage(std::make_shared<LaneBarrier>(
      LaneBarrier{[weak = std::weak_ptr<DiskLane>(lane)] {
        if (auto l = weak.lock()) wait_for_lane(*l, std::chrono::seconds(5));
      }}));

  // 8. The application context, on its own thread with an 8 MiB stack.
  auto ctx = build_context_on_big_stack();

  // 9.-10. Build the shell and run its event loop.
  builder->run(std::move(ctx), handle_run_event);
  __builtin_unreachable();
}
