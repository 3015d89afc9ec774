// The shell's plugin operations that the page calls as "plugin:<plugin>|<command>", held
// against the permission table of window `main` before they run.
//
// Arguments and results (sizes and positions: logical pixels in, physical pixels out):
//   window|set_title {value}            window|set_always_on_top {value: bool}
//   window|set_size {value: {width, height}}   window|set_position {value: {x, y}}
//     (a value may also be {"Logical": {...}} or {"Physical": {...}})
//   window|is_fullscreen, is_maximized, ... -> bool     window|scale_factor -> number
//   window|outer_position, inner_position -> {x, y}     window|inner_size, outer_size -> {width, height}
//   window|theme -> "light" | "dark"; changes arrive as the event "window:theme-changed"
//   window|start_dragging, internal_toggle_maximize, close -> null
//   window|unmaximize -> null once the window is restored (at most a second); for 1.5 s after,
//     a size or place asked for is asked again when the window manager's restore undoes it
//   off X11, set_always_on_top, outer_position and set_position reject with a plain text
//   webview|set_webview_zoom {value: number}
//   dialog|open {directory?, multiple?, title?, defaultPath?, filters?: [{name, extensions}]}
//     (or the same under "options") -> null | path | [paths]; picks join the asset scope
//   app|version, name, identifier -> text       path|resolve_directory {directory, path?}
//   event|listen -> id, event|unlisten -> null, event|emit {event, payload}
#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "shell/folders.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/logger.hpp"
#include "shell/path_ops.hpp"
#include "shell/permissions.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kUnavailable = "this operation is not available on this platform";

// Other displays (Wayland) let no client keep itself above others or place itself.
bool on_x11(GdkWindow* gdk) {
  // A window not yet realized has no GdkWindow, so the default display decides. No display at all
  // counts as not X11.
  GdkDisplay* d = gdk ? gdk_window_get_display(gdk) : gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d);
}

// Answers an unmaximize once the window manager has restored the window and sent the new
// size, or after a second at most, so the caller reads the restored frame.
struct UnmaximizeWait {
  // Resolved once, by finish_unmaximize, whichever timer gets there first.
  ReplyHandle reply;
  // Held as a weak pointer: GObject sets it to null when the widget is destroyed during the wait,
  // which finish_unmaximize checks before touching it.
  GtkWidget* widget = nullptr;
  gulong handler = 0;
  // The one pending timer, first the 1000 ms limit, then the 60 ms delay that replaces it. Zero
  // means there is none to remove.
  guint timeout = 0;
  // Set at the first event without the maximized state, so later state events do not start the 60
  // ms delay again.
  bool settling = false;
};

// The window manager's own restore of a maximised window can reach us after the size or place
// asked for next (seen with openbox on a loaded machine) and undo it. For a short while after an
// unmaximize, a configure that leaves the asked-for frame asks for it again, a few times at most.
constexpr gint64 kSettleMicros = 1500 * 1000;
// The cap ends the exchange with a window manager that keeps refusing the frame, which would
// otherwise go on until the watch expires.
constexpr int kSettleRetries = 4;
constexpr const char* kSettleKey = "ql-restore-settle";

// Kept on the widget under kSettleKey. An empty size or position means nothing was asked since the
// unmaximize, so that part of the frame is left to the window manager.
struct RestoreSettle {
  gint64 until = 0;
  int retries = 0;
  std::optional<std::pair<int, int>> size, position;
};

// Null when the window was never unmaximized through here or its watch has run out. So set_size
// and set_position record their target only while a watch runs.
RestoreSettle* settle_of(GtkWidget* widget) {
  auto* s = static_cast<RestoreSettle*>(g_object_get_data(G_OBJECT(widget), kSettleKey));
  return s && g_get_monotonic_time() < s->until ? s : nullptr;
}

// Runs at each configure event and compares the real frame with the recorded targets. It returns
// FALSE on every path, so the event goes on to GTK's own handling.
gboolean keep_asked_frame(GtkWidget* widget, GdkEventConfigure*, gpointer) {
  RestoreSettle* s = settle_of(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // A maximized or full-screen window rightly differs from the asked-for frame, and correcting it
  // would fight the new state.
  if (!s || !gdk || (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return FALSE;
  GtkWindow* win = GTK_WINDOW(widget);
  int w = 0, h = 0;
  gtk_window_get_size(win, &w, &h);
  GdkRectangle frame;
  // The position is compared by the outer frame, decorations included, because gtk_window_move
  // places that frame and not the content area.
  gdk_window_get_frame_extents(gdk, &frame);
  bool size_off = s->size && (w != s->size->first || h != s->size->second);
  bool place_off = s->position && (frame.x != s->position->first || frame.y != s->position->second);
  // Size and place share one counter: an event in which both are off uses one of the four retries,
  // not two.
  if ((!size_off && !place_off) || s->retries >= kSettleRetries) return FALSE;
  s->retries++;
  if (size_off) gtk_window_resize(win, s->size->first, s->size->second);
  if (place_off) gtk_window_move(win, s->position->first, s->position->second);
  return FALSE;
}

// Starts the short watch after an unmaximize; the handler stays with the window.
void begin_restore_settle(GtkWidget* widget) {
  auto* s = static_cast<RestoreSettle*>(g_object_get_data(G_OBJECT(widget), kSettleKey));
  // The handler is connected only when the record is first made. A later unmaximize resets the
  // same record in place, so the window never gets a second handler and the stored pointer stays
  // valid.
  if (!s) {
    s = new RestoreSettle;
    g_object_set_data_full(G_OBJECT(widget), kSettleKey, s, [](gpointer p) { delete static_cast<RestoreSettle*>(p); });
    g_signal_connect(widget, "configure-event", G_CALLBACK(keep_asked_frame), nullptr);
  }
  *s = RestoreSettle{};
  // Monotonic time in microseconds, so a change of the system clock neither shortens nor stretches
  // the watch.
  s->until = g_get_monotonic_time() + kSettleMicros;
}

// Ends the wait and frees it. Only one timer is pending at a time, so this runs once for each
// wait. If the widget is gone its handler went with it, and only the reply is left to settle.
void finish_unmaximize(UnmaximizeWait* w) {
  if (w->widget) {
    if (w->handler) g_signal_handler_disconnect(w->widget, w->handler);
    // Must come before the delete: the weak pointer refers to a field of this record, and GObject
    // would later write null into freed memory.
    g_object_remove_weak_pointer(G_OBJECT(w->widget), reinterpret_cast<gpointer*>(&w->widget));
    // The watch starts before the reply is resolved, so a size or place the page asks for right
    // after the answer is already recorded.
    begin_restore_settle(w->widget);
  }
  if (w->timeout) g_source_remove(w->timeout);
  w->reply->resolve(Json());
  delete w;
}

// Sets up the weak pointer, the state handler and the time limit, then asks for the restore. The
// reply comes later from the main loop, so the caller must not answer it too.
void wait_unmaximized(GtkWidget* widget, ReplyHandle reply) {
  auto* w = new UnmaximizeWait{std::move(reply), widget};
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&w->widget));
  w->handler = g_signal_connect(
      widget, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer data) -> gboolean {
        auto* w = static_cast<UnmaximizeWait*>(data);
        // State events also report changes such as focus. Those that arrive while the window is
        // still maximized are ignored.
        if (w->settling || (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) return FALSE;
        // The configure event with the restored size follows the state change closely.
        w->settling = true;
        // The long limit is cancelled before its id is overwritten. Left running, it would fire on
        // a record the short timer had already freed.
        g_source_remove(w->timeout);
        w->timeout = g_timeout_add(
            60, +[](gpointer data) -> gboolean {
              auto* w = static_cast<UnmaximizeWait*>(data);
              // Returning G_SOURCE_REMOVE drops this timer, so its id is cleared and
              // finish_unmaximize does not remove it as well.
              w->timeout = 0;
              finish_unmaximize(w);
              return G_SOURCE_REMOVE;
            },
            w);
        return FALSE;
      }),
      w);
  w->timeout = g_timeout_add(
      1000, +[](gpointer data) -> gboolean {
        auto* w = static_cast<UnmaximizeWait*>(data);
        w->timeout = 0;
        finish_unmaximize(w);
        return G_SOURCE_REMOVE;
      },
      w);
  // Asked for last, so the handler is in place before any state change can arrive.
  gtk_window_unmaximize(GTK_WINDOW(widget));
}

// Splits "plugin:window|set_title" into "window" and "set_title".
std::pair<std::string, std::string> split_key(const std::string& key) {
  // 7 is the length of "plugin:", and the key must be at least that long or substr throws. Without
  // a bar the command is empty: "plugin:app" gives "app" and "".
  std::string rest = key.substr(7);
  auto bar = rest.find('|');
  if (bar == std::string::npos) return {rest, ""};
  return {rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string invalid(const std::string& key, const std::string& why) {
  return "invalid args `" + key + "`: " + why;
}

// A size or position argument: {w, h} in logical pixels, or tagged Logical / Physical.
std::optional<std::pair<double, double>> read_pair(const Json& v, const char* a, const char* b, int scale) {
  // Works out which object holds the numbers and the factor that brings them to logical pixels. At
  // scale 2, {"Physical": {"width": 1600, "height": 1200}} gives 800 and 600. Untagged values keep
  // the factor 1.
  const Json* inner = &v;
  double factor = 1.0;
  if (v.is_object() && v.contains("Logical")) {
    inner = &v["Logical"];
  } else if (v.is_object() && v.contains("Physical")) {
    inner = &v["Physical"];
    factor = 1.0 / std::max(scale, 1);
  } else if (v.is_object() && v.contains("type") && v["type"] == "Physical") {
    // The flat form, with "type" beside the numbers: only the factor changes and the object itself
    // is read.
    factor = 1.0 / std::max(scale, 1);
  }
  // A missing or non-numeric member gives no value, which the callers turn into an "invalid args"
  // rejection.
  if (!inner->is_object() || !inner->contains(a) || !inner->contains(b) || !(*inner)[a].is_number() ||
      !(*inner)[b].is_number())
    return std::nullopt;
  return std::make_pair((*inner)[a].get<double>() * factor, (*inner)[b].get<double>() * factor);
}

// GDK reports monitor geometry in logical pixels, so size and position are multiplied by the
// monitor's own scale: a width of 1920 at scale 2 is sent as 3840. No monitor gives null.
Json monitor_json(GdkMonitor* m) {
  if (!m) return Json();
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  Json j = Json::object();
  j["name"] = model ? Json(model) : Json();
  j["size"] = {{"width", g.width * scale}, {"height", g.height * scale}};
  j["position"] = {{"x", g.x * scale}, {"y", g.y * scale}};
  j["scaleFactor"] = scale;
  return j;
}

}  // namespace

// A theme set for the window itself wins. A window without one, or an unknown label, follows the
// system.
WindowTheme GtkApp::effective_theme(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end() && it->second.theme) return *it->second.theme;
  return system_theme();
}

// Asks the sources in order: the value already known, then the desktop portal, then GTK's
// settings. With none of them the answer is light.
WindowTheme GtkApp::system_theme() {
  if (system_dark_known_) return system_dark_ ? WindowTheme::Dark : WindowTheme::Light;
  if (auto portal = portal_color_scheme()) return *portal;
  GtkSettings* s = gtk_settings_get_default();
  bool dark = false;
  if (s) {
    gboolean prefer = FALSE;
    char* name = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
    std::string_view n(name ? name : "");
    // Theme names mark their dark variant by suffix, as in "Adwaita-dark", so the name counts even
    // when the prefer-dark setting is off.
    dark = prefer || n.ends_with("-dark") || n.ends_with("-Dark");
    g_free(name);
  }
  return dark ? WindowTheme::Dark : WindowTheme::Light;
}

void GtkApp::handle_plugin(Request req, PageOrigin origin) {
  // The permission check comes before the command is split or its arguments are read, so a refused
  // call has no effect beyond its rejection.
  if (auto refusal = plugin_refusal(req.window, req.cmd, origin)) {
    req.reply->reject(Json(*refusal));
    return;
  }
  // Both parts are strings of their own, not views into the request, so the command stays usable
  // after the request is moved on to another method.
  auto [plugin, command] = split_key(req.cmd);
  const Json& args = req.args;
  // These two answer through the request by reference. A branch that moves the request away
  // returns at once and leaves the answer to the method it calls.
  auto ok = [&](Json v) { req.reply->resolve(std::move(v)); };
  auto fail = [&](std::string text) { req.reply->reject(Json(std::move(text))); };

  if (plugin == "app") {
    if (command == "version") return ok(ctx_->package.version);
    if (command == "name") return ok(ctx_->package.name);
    if (command == "identifier") return ok(ctx_->identifier);
    if (command == "shell_version")
      return ok(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                            webkit_get_micro_version()));
    if (command == "supports_multiple_windows") return ok(true);
    return fail(kUnavailable);
  }
  if (plugin == "event") {
    // Listening only hands out a new number and stores no subscription here, which is why unlisten
    // has nothing to undo.
    if (command == "listen") return ok(++listener_seq_);
    if (command == "unlisten") return ok(Json());
    if (command == "emit" || command == "emit_to") {
      if (!args.contains("event") || !args["event"].is_string()) return fail(invalid("event", "expected a string"));
      if (auto err = emit(args["event"].get<std::string>(), args.value("payload", Json()))) return fail(*err);
      return ok(Json());
    }
    return fail(kUnavailable);
  }
  if (plugin == "path") {
    if (command == "resolve_directory") return resolve_directory(std::move(req));
    if (path_ops::handles(command)) {
      auto out = path_ops::run(command, args);
      // The result holds either text, which is the reason for a failure, or the JSON to return.
      if (auto* text = std::get_if<std::string>(&out)) return fail(*text);
      return ok(std::get<Json>(out));
    }
    return fail(kUnavailable);
  }
  if (plugin == "dialog" && command == "open") return open_dialog(std::move(req));
  if (plugin == "webview") {
    WebKitWebView* view = web_view(req.window);
    if (!view) return fail("window not found");
    if (command == "set_webview_zoom") {
      // Zero and negative zoom levels are rejected before they reach WebKit.
      if (!args.contains("value") || !args["value"].is_number() || args["value"].get<double>() <= 0)
        return fail(invalid("value", "expected a positive number"));
      webkit_web_view_set_zoom_level(view, args["value"].get<double>());
      return ok(Json());
    }
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    if (command == "webview_size") return ok({{"width", a.width * scale}, {"height", a.height * scale}});
    if (command == "webview_position") return ok({{"x", a.x * scale}, {"y", a.y * scale}});
    if (command == "get_all_webviews") {
      Json all = Json::array();
      // Each window holds one web view, so its label serves as the name of both.
      for (const auto& [label, w] : windows_) all.push_back({{"label", label}, {"windowLabel", label}});
      return ok(all);
    }
    if (command == "internal_toggle_devtools") {
      WebKitSettings* s = webkit_web_view_get_settings(view);
      // The inspector opens only if the view's settings already allow developer tools. This
      // command does not turn them on.
      if (!webkit_settings_get_enable_developer_extras(s)) return fail(kUnavailable);
      webkit_web_inspector_show(webkit_web_view_get_inspector(view));
      return ok(Json());
    }
    return fail(kUnavailable);
  }
  if (plugin == "window") return window_operation(std::move(req), command);
  // image (from_path among them: it would read files outside the asset scope), menu, tray,
  // resources: nothing of them is served to the page.
  fail(kUnavailable);
}

// Carries out one command on the window that sent the request. Listing the windows needs no window
// of its own, so it is answered before the lookup. A command that matches nothing is rejected at
// the end.
void GtkApp::window_operation(Request req, const std::string& command) {
  const Json& args = req.args;
  auto ok = [&](Json v) { req.reply->resolve(std::move(v)); };
  auto fail = [&](std::string text) { req.reply->reject(Json(std::move(text))); };
  if (command == "get_all_windows") {
    Json all = Json::array();
    for (const auto& [label, w] : windows_) all.push_back(label);
    return ok(all);
  }
  auto it = windows_.find(req.window);
  if (it == windows_.end()) return fail("window not found");
  GtkWindow* win = GTK_WINDOW(it->second.window);
  GdkWindow* gdk = gtk_widget_get_window(it->second.window);
  // Before the window is realized there is no GdkWindow and the state is empty, so the state
  // queries answer false instead of failing.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  int scale = gtk_widget_get_scale_factor(it->second.window);

  if (command == "set_title") {
    if (!args.contains("value") || !args["value"].is_string()) return fail(invalid("value", "expected a string"));
    gtk_window_set_title(win, args["value"].get<std::string>().c_str());
    return ok(Json());
  }
  if (command == "title") return ok(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
  if (command == "set_always_on_top") {
    if (!args.contains("value") || !args["value"].is_boolean()) return fail(invalid("value", "expected a boolean"));
    if (!on_x11(gdk)) return fail("keeping the window above others needs an X11 display");
    it->second.always_on_top = args["value"].get<bool>();
    gtk_window_set_keep_above(win, it->second.always_on_top);
    return ok(Json());
  }
  // True if the page asked for it or the window manager reports it, so the answer is right before
  // the state change arrives and also when the user set it outside the page.
  if (command == "is_always_on_top") return ok(it->second.always_on_top || (state & GDK_WINDOW_STATE_ABOVE));
  if (command == "is_fullscreen") return ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_maximized") return ok((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (command == "is_minimized") return ok((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_focused") return ok(gtk_window_is_active(win) != FALSE);
  if (command == "is_visible") return ok(gtk_widget_get_visible(it->second.window) != FALSE);
  if (command == "is_decorated") return ok(gtk_window_get_decorated(win) != FALSE);
  if (command == "is_resizable" || command == "is_maximizable") return ok(gtk_window_get_resizable(win) != FALSE);
  if (command == "is_minimizable") return ok(true);
  if (command == "is_closable") return ok(gtk_window_get_deletable(win) != FALSE);
  if (command == "is_enabled") return ok(gtk_widget_get_sensitive(it->second.window) != FALSE);
  if (command == "unmaximize") {
    // A window that is not maximized would send no restore event, and the caller would wait out
    // the whole limit for nothing.
    if (!(state & GDK_WINDOW_STATE_MAXIMIZED)) return ok(Json());
    return wait_unmaximized(it->second.window, req.reply);
  }
  if (command == "internal_toggle_maximize") {
    // A window that cannot be resized is not maximized, yet the command still succeeds with null.
    if (state & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(win);
    } else if (gtk_window_get_resizable(win)) {
      gtk_window_maximize(win);
    }
    return ok(Json());
  }
  if (command == "scale_factor") return ok(static_cast<double>(scale));
  if (command == "outer_position" && !on_x11(gdk)) return fail("the window's position is not known on this display (X11 only)");
  if (command == "outer_position" || command == "inner_position") {
    // The outer position is the corner of the frame with its decorations, the inner one that of
    // the content. An unrealized window answers 0, 0.
    int x = 0, y = 0;
    if (gdk && command == "outer_position") {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x, y = frame.y;
    } else if (gdk) {
      gdk_window_get_origin(gdk, &x, &y);
    }
    return ok({{"x", x * scale}, {"y", y * scale}});
  }
  if (command == "inner_size" || command == "outer_size") {
    int w = 0, h = 0;
    if (gdk && command == "outer_size") {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      w = frame.width, h = frame.height;
    } else {
      gtk_window_get_size(win, &w, &h);
    }
    return ok({{"width", w * scale}, {"height", h * scale}});
  }
  if (command == "set_size") {
    auto v = read_pair(args.value("value", Json()), "width", "height", scale);
    // Checked before rounding, so 0.6 is rejected although it would round to 1.
    if (!v || v->first < 1 || v->second < 1) return fail(invalid("value", "expected a size"));
    // Rounds to the nearest pixel: 1601 physical at scale 2 is 800.5 and becomes 801.
    int w = static_cast<int>(v->first + 0.5), h = static_cast<int>(v->second + 0.5);
    // Recorded before the resize, so the configure event it causes is compared with the new size
    // and not with an earlier one.
    if (RestoreSettle* s = settle_of(it->second.window)) s->size = std::make_pair(w, h);
    gtk_window_resize(win, w, h);
    return ok(Json());
  }
  if (command == "set_position") {
    auto v = read_pair(args.value("value", Json()), "x", "y", scale);
    if (!v) return fail(invalid("value", "expected a position"));
    if (!on_x11(gdk)) return fail("placing the window needs an X11 display");
    // The cast drops the fraction toward zero and does not round as sizes do: 800.5 becomes 800
    // and -10.5 becomes -10. Negative places are valid, for a monitor left of or above the main
    // one.
    int x = static_cast<int>(v->first), y = static_cast<int>(v->second);
    if (RestoreSettle* s = settle_of(it->second.window)) s->position = std::make_pair(x, y);
    gtk_window_move(win, x, y);
    return ok(Json());
  }
  if (command == "theme") return ok(effective_theme(req.window) == WindowTheme::Dark ? "dark" : "light");
  if (command == "start_dragging") {
    // The press that started it is over by now: drag from where the pointer is.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 and the current time stand in for the press event, which is not at hand here.
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    return ok(Json());
  }
  if (command == "close") {
    // As the window's own close button: the run events decide.
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    ev->any.window = gdk ? GDK_WINDOW(g_object_ref(gdk)) : nullptr;
    ev->any.send_event = TRUE;
    // Answered before the event is dispatched, because its handlers may destroy the window.
    // Nothing after the dispatch touches the window or its entry.
    ok(Json());
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    return;
  }
  if (command == "current_monitor") {
    return ok(gdk ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)) : Json());
  }
  if (command == "primary_monitor") return ok(monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
  if (command == "available_monitors") {
    Json all = Json::array();
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) all.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return ok(all);
  }
  if (command == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return ok({{"x", x * scale}, {"y", y * scale}});
  }
  fail(kUnavailable);
}

// Turns a folder name into an absolute base and adds the optional relative path. An unknown name
// and a user folder the desktop has not configured both end as "unknown path".
void GtkApp::resolve_directory(Request req) {
  const Json& args = req.args;
  if (!args.contains("directory") || !args["directory"].is_string()) {
    req.reply->reject(Json(invalid("directory", "expected a folder name")));
    return;
  }
  std::string d = args["directory"].get<std::string>();
  std::optional<std::filesystem::path> base;
  auto special = [](GUserDirectory which) -> std::optional<std::filesystem::path> {
    // GLib owns this string, so it is copied into a path and not freed. It is null when the folder
    // is not configured.
    const char* p = g_get_user_special_dir(which);
    if (!p) return std::nullopt;
    return std::filesystem::path(p);
  };
  // Names starting with "app" give the program's own folder, and the plain ones its parent: with a
  // config folder of /home/u/.config/x, "appConfig" gives that and "config" gives /home/u/.config.
  if (d == "home") base = folders::home();
  else if (d == "appConfig") base = folders::config_dir();
  else if (d == "appData" || d == "appLocalData") base = folders::data_dir();
  else if (d == "appCache") base = folders::cache_dir();
  else if (d == "appLog") base = folders::log_dir();
  else if (d == "config") base = folders::config_dir().parent_path();
  else if (d == "data" || d == "localData") base = folders::data_dir().parent_path();
  else if (d == "cache") base = folders::cache_dir().parent_path();
  else if (d == "temp") base = std::filesystem::path(g_get_tmp_dir());
  else if (d == "runtime") base = folders::runtime_dir().parent_path();
  else if (d == "desktop") base = special(G_USER_DIRECTORY_DESKTOP);
  else if (d == "document") base = special(G_USER_DIRECTORY_DOCUMENTS);
  else if (d == "download") base = special(G_USER_DIRECTORY_DOWNLOAD);
  else if (d == "picture") base = special(G_USER_DIRECTORY_PICTURES);
  else if (d == "audio") base = special(G_USER_DIRECTORY_MUSIC);
  else if (d == "video") base = special(G_USER_DIRECTORY_VIDEOS);
  else if (d == "public") base = special(G_USER_DIRECTORY_PUBLIC_SHARE);
  else if (d == "template") base = special(G_USER_DIRECTORY_TEMPLATES);
  if (!base) {
    req.reply->reject(Json("unknown path"));
    return;
  }
  std::string out = base->string();
  if (args.contains("path") && args["path"].is_string() && !args["path"].get<std::string>().empty())
    out = path_ops::normalize(out + "/" + args["path"].get<std::string>());
  req.reply->resolve(Json(out));
}

void GtkApp::open_dialog(Request req) {
  // This refers into the request's arguments, so the request may be moved into the pending record
  // only after the last option is read.
  const Json& opts = req.args.contains("options") && req.args["options"].is_object() ? req.args["options"] : req.args;
  bool directory = opts.value("directory", false);
  bool multiple = opts.value("multiple", false);
  std::string title = opts.contains("title") && opts["title"].is_string() ? opts["title"].get<std::string>() : "";
  // Null for an unknown label, in which case the dialog opens without a parent.
  GtkWindow* parent = gtk_window(req.window);
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (opts.contains("defaultPath") && opts["defaultPath"].is_string()) {
    std::string p = opts["defaultPath"].get<std::string>();
    std::error_code ec;
    // An existing folder is opened, and other non-empty text is taken as a file to preselect. The
    // error code keeps an unreadable path from throwing.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (!p.empty()) {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  if (opts.contains("filters") && opts["filters"].is_array()) {
    for (const auto& f : opts["filters"]) {
      // A malformed filter is skipped and the dialog still opens with the others.
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
      for (const auto& e : f["extensions"])
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      // The chooser takes over the new filter's floating reference, so it is not released here.
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  // What the response needs after this method has returned. The handler takes ownership and frees
  // it on every path.
  struct Pending {
    GtkApp* app;
    Request req;
    bool directory;
    bool multiple;
  };
  auto* pending = new Pending{this, std::move(req), directory, multiple};
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     std::unique_ptr<Pending> pend(static_cast<Pending*>(p));
                     Json picked = Json::array();
                     Json refused;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* l = files; l; l = l->next) {
                         std::string path = static_cast<char*>(l->data);
                         // Its text would name another file (one called with U+FFFD): refused.
                         if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
                           gchar* shown = g_utf8_make_valid(path.c_str(), -1);
                           refused["code"] = "NAME_NOT_UTF8";
                           refused["params"]["path"] = shown;
                           g_free(shown);
                           // One such name rejects the whole request, even when several files were
                           // picked. The list is still freed below.
                           break;
                         }
                         // Picked files, and picked folders with everything below, become servable.
                         if (pend->directory) {
                           pend->app->asset_scope_.grant_dir(path, true);
                         } else {
                           pend->app->asset_scope_.grant_file(path);
                         }
                         picked.push_back(path);
                       }
                       g_slist_free_full(files, g_free);
                     }
                     if (!refused.is_null()) {
                       pend->req.reply->reject(std::move(refused));
                     } else if (picked.empty()) {
                       // Cancelling is no error: the page gets null.
                       pend->req.reply->resolve(Json());
                     } else if (pend->multiple) {
                       pend->req.reply->resolve(picked);
                     } else {
                       pend->req.reply->resolve(picked[0]);
                     }
                     // Drops the reference taken at creation, which kept the dialog alive while it
                     // was open.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

// Null for an unknown label, so callers must check or be able to pass null on.
GtkWindow* GtkApp::gtk_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : GTK_WINDOW(it->second.window);
}

WebKitWebView* GtkApp::web_view(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.view;
}

}  // namespace shell::gtk
