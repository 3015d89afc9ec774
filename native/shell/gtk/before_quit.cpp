// Before window `main` closes or the program ends: the page's before-quit handlers get their
// chance to save, bounded; SIGTERM and SIGINT become quit requests of the program.
#include <glib-unix.h>

#include <csignal>
#include <string>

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

// The last key the page is handed before the quit: once it has handled it, it has handled every
// key before it, those the web view still held back among them (it passes keys one at a time,
// each once the page is done with the one before). No one types Ctrl+Alt+Shift+Super+F24.
void send_quit_mark(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->key.window = GDK_WINDOW(g_object_ref(window));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = GDK_KEY_F24;
    ev->key.state = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
    if (keyboard) gdk_event_set_device(ev, keyboard);
    gtk_widget_event(widget, ev);
    gdk_event_free(ev);
  }
}

// Runs after every event the display has sent so far has been handled; at the latest after
// half a second, should the loop never fall idle.
void after_pending_events(GtkWidget* widget, std::function<void()> fn) {
  struct Once {
    std::function<void()> fn;
    int refs = 2;
    static gboolean run(gpointer p) {
      auto* o = static_cast<Once*>(p);
      if (auto f = std::move(o->fn)) f();
      o->fn = nullptr;
      return G_SOURCE_REMOVE;
    }
    static void unref(gpointer p) {
      auto* o = static_cast<Once*>(p);
      if (--o->refs == 0) delete o;
    }
  };
  gdk_display_sync(gtk_widget_get_display(widget));
  auto* once = new Once{std::move(fn)};
  g_idle_add_full(G_PRIORITY_LOW, &Once::run, once, &Once::unref);
  g_timeout_add_full(G_PRIORITY_DEFAULT, 500, &Once::run, once, &Once::unref);
}

}  // namespace

void GtkApp::run_before_quit(std::function<void()> then) { run_before_leaving(std::move(then), {}, false); }

void GtkApp::run_before_leaving(std::function<void()> then, std::function<void()> held, bool closing) {
  (void)run_on_main([this, then = std::move(then), held = std::move(held), closing]() mutable {
    WebKitWebView* view = web_view("main");
    if (!view) {
      then();
      return;
    }
    // Keys typed before the quit reach the page before its handlers save.
    after_pending_events(GTK_WIDGET(view), [this, then = std::move(then), held = std::move(held), closing]() mutable {
      WebKitWebView* view = web_view("main");
      if (!view) {
        then();
        return;
      }
      start_before_quit(view, std::move(then), std::move(held), closing);
    });
  });
}

void GtkApp::start_before_quit(WebKitWebView* view, std::function<void()> then, std::function<void()> held,
                               bool closing) {
  static unsigned marks = 0;
  const unsigned mark = ++marks;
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
  const std::string body =
      "return typeof window.__QUILLORY_BEFORE_QUIT__ === 'function' ? window.__QUILLORY_BEFORE_QUIT__(" +
      std::to_string(mark) + (closing ? ", true" : ", false") + ") : true;";
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, job->cancel,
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
  send_quit_mark(view);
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
