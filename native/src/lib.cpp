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
#include "watch.hpp"

std::chrono::steady_clock::time_point process_start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

namespace {

// Builds the application context on a thread with an 8 MiB stack.
std::unique_ptr<shell::Context> build_context_on_big_stack() {
  struct Job {
    std::unique_ptr<shell::Context> ctx;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t th;
  int rc = pthread_create(
      &th, &attr,
      [](void* p) -> void* {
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
    std::_Exit(101);
  }
  pthread_join(th, nullptr);
  if (job.failed || !job.ctx) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::_Exit(101);
  }
  return std::move(job.ctx);
}

}  // namespace

void run(std::unique_ptr<shell::Builder> builder) {
  (void)process_start();

  shell::log::Settings log_settings;
  log_settings.dir = shell::folders::log_dir();
  builder->add_plugin({"log", [log_settings](shell::App&) { shell::log::init(log_settings); }});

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

  // The lane runs before any command can arrive; the handler owns its handle.
  auto lane = std::make_shared<DiskLane>(start_disk_lane());
  builder->invoke_handler([lane](shell::Request req) {
    if (!route_invoke(*lane, req)) req.reply->reject(shell::Json(fmt::format("Command {} not found", req.cmd)));
  });

  auto ctx = build_context_on_big_stack();
  builder->run(std::move(ctx), [](shell::App&, shell::RunEvent&) {});
  __builtin_unreachable();
}
