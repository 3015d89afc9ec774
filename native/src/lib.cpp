#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk_lane.hpp"
#include "home_model.hpp"
#include "settings.hpp"
#include "shell/builder.hpp"
#include "shell/folders.hpp"
#include "shell/logger.hpp"
#include "shell/updater.hpp"
#include "watch.hpp"

std::chrono::steady_clock::time_point process_start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

namespace {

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
  return {"single-instance", [](shell::App&) {}};
}

// Opening URLs and files with the system's handler and revealing files (shell::App). No page
// script: a link clicked in the page goes through the program's own opening command.
shell::Plugin opener_plugin() { return {"opener", [](shell::App&) {}}; }

// The native dialogs, with their defaults; the page reaches `open` through the permission table.
shell::Plugin dialog_plugin() { return {"dialog", [](shell::App&) {}}; }

// The updater, with the configuration's endpoints and key; the updates module uses it.
shell::Plugin updater_plugin() {
  return {"updater", [](shell::App& app) {
            auto read = shell::read_updater_settings(config::config_text());
            if (read.settings) {
              app.states().manage(std::make_shared<shell::UpdaterSettings>(std::move(*read.settings)));
            } else {
              shell::log::error("quillory_lib", "updater: {}", read.error);
            }
          }};
}

}  // namespace

void run(std::unique_ptr<shell::Builder> builder) {
  // 1. The start instant, before anything else.
  (void)process_start();

  // 2. The builder comes from the shell with its defaults (main). 3. Plugins, in order.
  builder->add_plugin(logger_plugin());
  builder->add_plugin(single_instance_plugin());
  builder->add_plugin(opener_plugin());
  builder->add_plugin(dialog_plugin());
  builder->add_plugin(updater_plugin());

  // 4.-6. Shared states, the application-menu handler and the set-up hook.
  builder->setup([](shell::App& app) -> shell::Failure {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                    process_start())
                  .count();
    shell::log::info("quillory_lib", "startup: builder setup reached at {} ms", ms);
    Settings loaded = load_settings(app);
    apply_window_theme(app, loaded.theme);
    app.states().manage(std::make_shared<LangState>(LangState{resolve_ui_language(loaded.language)}));
    app.states().manage(std::make_shared<SettingsState>(loaded));
    app.states().manage(spawn_watch_debouncer(app));
    app.states().manage(new_home_registry(app));
    return std::nullopt;
  });

  // 7. The disk lane, then the command handler. The lane runs before any command can arrive;
  // the handler owns its handle.
  auto lane = std::make_shared<DiskLane>(start_disk_lane());
  builder->invoke_handler([lane](shell::Request req) {
    if (!route_invoke(*lane, req)) req.reply->reject(shell::Json(fmt::format("Command {} not found", req.cmd)));
  });

  // 8. The application context, on its own thread with an 8 MiB stack.
  auto ctx = build_context_on_big_stack();

  // 9.-10. Build the shell and run its event loop.
  builder->run(std::move(ctx), [](shell::App&, shell::RunEvent&) {});
  __builtin_unreachable();
}
