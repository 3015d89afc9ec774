// Before window `main` closes or the program ends: the page's before-quit handlers get their
// chance to save, bounded; SIGTERM and SIGINT become quit requests of the program.
#include <glib-unix.h>

#include <csignal>

#include "shell/gtk/gtk_app.hpp"
#include "shell/logger.hpp"

namespace shell::gtk {
namespace {

constexpr guint kBeforeQuitMs = 3000;

// Runs `then` once: when the page answered, failed, or the time ran out; `held` instead when
// the page answered that it stays.
struct BeforeQuit {
  std::function<void()> then;
  std::function<void()> held;
  bool stay = false;
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
  bool done = false;
  int refs = 2;  // the script's callback and the timer

  void finish() {
    if (done) return;
    done = true;
    g_cancellable_cancel(cancel);
    auto t = std::move(stay && held ? held : then);
    if (t) t();
  }
  void unref() {
    if (--refs == 0) {
      g_object_unref(cancel);
      delete this;
    }
  }
};

}  // namespace

void GtkApp::run_before_quit(std::function<void()> then) { run_before_leaving(std::move(then), {}, false); }

void GtkApp::run_before_leaving(std::function<void()> then, std::function<void()> held, bool closing) {
  (void)run_on_main([this, then = std::move(then), held = std::move(held), closing]() mutable {
    WebKitWebView* view = web_view("main");
    if (!view) {
      then();
      return;
    }
    auto* job = new BeforeQuit();
    job->then = std::move(then);
    job->held = std::move(held);
    job->timer = g_timeout_add(
        kBeforeQuitMs,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<BeforeQuit*>(p);
          if (!j->done) log::warn("quillory_lib", "the page's before-quit handlers did not finish in time");
          j->timer = 0;
          j->finish();
          j->unref();
          return G_SOURCE_REMOVE;
        },
        job);
    static const char kQuit[] =
        "return typeof window.__QUILLORY_BEFORE_QUIT__ === 'function' ? window.__QUILLORY_BEFORE_QUIT__(false) : true;";
    static const char kClose[] =
        "return typeof window.__QUILLORY_BEFORE_QUIT__ === 'function' ? window.__QUILLORY_BEFORE_QUIT__(true) : true;";
    webkit_web_view_call_async_javascript_function(
        view, closing ? kClose : kQuit, -1, nullptr, nullptr, nullptr, job->cancel,
        [](GObject* source, GAsyncResult* res, gpointer p) {
          auto* j = static_cast<BeforeQuit*>(p);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
          // Only a plain false stays; anything else, a failure included, goes on.
          if (v) {
            j->stay = jsc_value_is_boolean(v) && !jsc_value_to_boolean(v);
            g_object_unref(v);
          }
          if (err) {
            log::warn("quillory_lib", "the page's before-quit handlers failed: {}", err->message);
            g_error_free(err);
          }
          if (j->timer) {
            g_source_remove(j->timer);
            j->timer = 0;
            j->unref();  // the timer's reference
          }
          j->finish();
          j->unref();
        },
        job);
  });
}

void GtkApp::close_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) gtk_widget_destroy(it->second.window);
}

void GtkApp::install_quit_signals() {
  auto on_signal = [](gpointer self) -> gboolean {
    auto* app = static_cast<GtkApp*>(self);
    RunEvent ev;
    ev.kind = RunEventKind::QuitSignal;
    if (app->on_event_) app->on_event_(*app, ev);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);
}

}  // namespace shell::gtk
