// The application shell on GTK 3 and WebKitGTK 4.1: window `main`, its web view, the two
// custom schemes, the page bridge, events to the page and the run events.
#include "shell/gtk/gtk_app.hpp"

#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "shell/asset_scope.hpp"
#include "shell/desktop.hpp"
#include "shell/display.hpp"
#include "shell/folders.hpp"
#include "shell/font_stacks.hpp"
#include "shell/frontend_assets.hpp"
#include "shell/image_header.hpp"
#include "shell/logger.hpp"
#include "shell/page_data.hpp"
#include "shell/permissions.hpp"
#include "shell/updater.hpp"

extern char** environ;

namespace shell::gtk {

std::string_view page_shim_text();
void install_paste_feed(WebKitWebView* view);
void install_drop_feed(WebKitWebView* view);
void install_menu_keys(WebKitWebView* view, std::function<void(const std::string&)> run);
bool is_clipboard_write(std::string_view cmd);
void write_clipboard(Request req);

namespace {
// A worker thread hands `data` to the main loop through g_idle_add_full. GLib's own context lock
// orders the two sides, but GLib is not built with ThreadSanitizer and locks with bare futexes,
// so the order is told to it here: release before the hand-off, acquire in the callback.
void hand_over(void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(data);
#endif
  (void)data;
}
void take_over(void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(data);
#endif
  (void)data;
}

constexpr const char* kOrigin = "quillory://localhost";
constexpr const char* kTarget = "quillory_lib";

bool automation_enabled() {
  const char* v = std::getenv("QUILLORY_AUTOMATION");
  return v && std::strcmp(v, "1") == 0;
}

// A page request is its JSON text, or an array of that text and the long string arguments it
// names under "parts", in order. Those travel beside the JSON so that a megabyte of text is
// neither escaped by the page nor parsed here. Anything else is null: a malformed request.
Json decode_request(JSCValue* msg) {
  auto parse = [](JSCValue* v) {
    char* text = jsc_value_to_string(v);
    Json env = text ? shell::parse_outside_json(text) : Json();
    g_free(text);
    return env.is_discarded() ? Json() : env;
  };
  if (jsc_value_is_string(msg)) return parse(msg);
  if (!jsc_value_is_array(msg)) return Json();
  JSCValue* head = jsc_value_object_get_property_at_index(msg, 0);
  Json env = jsc_value_is_string(head) ? parse(head) : Json();
  g_object_unref(head);
  if (!env.is_object() || !env.contains("parts")) return Json();
  Json names = std::move(env["parts"]);
  env.erase("parts");
  JSCValue* length = jsc_value_object_get_property(msg, "length");
  const double count = jsc_value_to_double(length);
  g_object_unref(length);
  if (!names.is_array() || count != static_cast<double>(names.size() + 1) || !env.contains("args") ||
      !env["args"].is_object()) {
    return Json();
  }
  Json& args = env["args"];
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].is_string() || args.contains(names[i].get<std::string>())) return Json();
    JSCValue* part = jsc_value_object_get_property_at_index(msg, static_cast<guint>(i + 1));
    // As bytes: a NUL inside the text would end a C string.
    GBytes* bytes = jsc_value_is_string(part) ? jsc_value_to_string_as_bytes(part) : nullptr;
    g_object_unref(part);
    if (!bytes) return Json();
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    args[names[i].get<std::string>()] = std::string(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  return env;
}

// Long texts of an answer (a document read) go beside its JSON as the page's long arguments come
// to us: escaping a megabyte here and parsing it in the page cost more than the read. Only texts
// that are valid UTF-8 without a NUL: those become the same string either way, where the JSON
// form writes stray bytes as U+FFFD and a NUL as an escape.
constexpr std::size_t kPartMin = 65536;

// Moves the long string members of a successful object answer into `parts`; answers their names.
Json take_parts(bool ok, Json& value, std::vector<std::string>& parts) {
  Json names = Json::array();
  if (!ok || !value.is_object()) return names;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it->is_string()) continue;
    auto& text = it->get_ref<std::string&>();
    if (text.size() < kPartMin || !g_utf8_validate_len(text.data(), text.size(), nullptr)) continue;
    names.push_back(it.key());
    parts.push_back(std::move(text));
  }
  for (const auto& name : names) value.erase(name.get<std::string>());
  return names;
}

// The answer's JSON text alone, or an array of it and the parts it names.
JSCValue* reply_value(JSCContext* ctx, const std::string& text, const std::vector<std::string>& parts) {
  if (parts.empty()) return jsc_value_new_string(ctx, text.c_str());
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  g_ptr_array_add(items, jsc_value_new_string(ctx, text.c_str()));
  for (const auto& part : parts) {
    GBytes* bytes = g_bytes_new_static(part.data(), part.size());
    g_ptr_array_add(items, jsc_value_new_string_from_bytes(ctx, bytes));
    g_bytes_unref(bytes);
  }
  JSCValue* array = jsc_value_new_array_from_garray(ctx, items);
  g_ptr_array_unref(items);
  return array;
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view o(kOrigin);
  return u.size() >= o.size() && u.substr(0, o.size()) == o && (u.size() == o.size() || u[o.size()] == '/');
}

// Answers one page request through WebKit's script-message reply, on the main thread.
class GtkReply final : public Reply {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~GtkReply() override {
    if (!answered()) {
      // Never answered: the page must not hang on it.
      finish(false, Json("the request was dropped without an answer"));
    }
    // The WebKit objects are released on the main thread.
    auto* r = reply_;
    auto* c = ctx_;
    auto* pair = new std::pair<WebKitScriptMessageReply*, JSCContext*>(r, c);
    hand_over(pair);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          take_over(p);
          auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(p);
          webkit_script_message_reply_unref(pair->first);
          g_object_unref(pair->second);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        pair, nullptr);
  }

 protected:
  void deliver(bool ok, Json value) override { finish(ok, std::move(value)); }

 private:
  void finish(bool ok, Json value) {
    struct Job {
      WebKitScriptMessageReply* reply;
      JSCContext* ctx;
      std::string text;
      std::vector<std::string> parts;
    };
    std::vector<std::string> parts;
    Json names = take_parts(ok, value, parts);
    Json env = Json::object();
    env[ok ? "ok" : "err"] = std::move(value);
    if (!parts.empty()) env["parts"] = std::move(names);
    auto* job = new Job{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(ctx_)),
                        shell::json_text(env), std::move(parts)};
    hand_over(job);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
          take_over(p);
          auto* j = static_cast<Job*>(p);
          JSCValue* v = reply_value(j->ctx, j->text, j->parts);
          webkit_script_message_reply_return_value(j->reply, v);
          g_object_unref(v);
          webkit_script_message_reply_unref(j->reply);
          g_object_unref(j->ctx);
          delete j;
          return G_SOURCE_REMOVE;
        },
        job, nullptr);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

}  // namespace

GtkApp::GtkApp(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  // Read before GTK starts, which takes DESKTOP_STARTUP_ID out of the environment.
  if (const char* t = std::getenv("XDG_ACTIVATION_TOKEN")) activation_.token = t;
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) activation_.startup_id = id;
  // The window class matches the desktop entry (StartupWMClass=quillory).
  g_set_prgname("quillory");
  argc_ = argc;
  argv_ = argv;
}

GtkApp::~GtkApp() = default;

void GtkApp::add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
void GtkApp::on_menu_event(MenuHandler handler) { menu_ = std::move(handler); }
void GtkApp::setup(SetupHook hook) { setup_ = std::move(hook); }
void GtkApp::invoke_handler(CommandHandler handler) { handler_ = std::move(handler); }
void GtkApp::page_data(PageDataProvider provider) { page_data_ = std::move(provider); }

void GtkApp::run(std::unique_ptr<Context> context, RunEventHandler on_event) {
  ctx_ = std::move(context);
  on_event_ = std::move(on_event);
  // Fontconfig's answers take a few milliseconds a name: asked while GTK starts and the web
  // process is launched, they are there when the page asks for its index.
  index_html_ = std::async(std::launch::async, [frontend = ctx_->frontend] {
                  auto served = frontend ? serve_embedded(*frontend, "/index.html") : std::nullopt;
                  return served ? trim_font_stacks(std::move(served->body), fontconfig_has_family) : std::string();
                }).share();
  // An empty GDK_BACKEND would leave GDK no backend to try: it names no choice.
  if (const char* b = std::getenv("GDK_BACKEND"); b && !*b) ::unsetenv("GDK_BACKEND");
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  gdk_set_allowed_backends(display::gdk_backends(wayland_display ? wayland_display : "").c_str());
  if (!gtk_init_check(&argc_, &argv_)) {
    std::fprintf(stderr, "error while building the application: cannot open the display\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  // Nothing this process starts is to use this launch's token.
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  GdkDisplay* display = gdk_display_get_default();
  const bool x11 = GDK_IS_X11_DISPLAY(display);
  wayland_ = GDK_IS_WAYLAND_DISPLAY(display);
  // Under Wayland the compositor's text-input protocol carries the input method; the choice
  // is for X11, where GTK would otherwise wait on an XIM server that is not there.
  if (x11) choose_input_method();
  // Wayland lets no client keep its window above others or place it.
  features_.window_placement = x11;
  g_set_application_name(ctx_->product_name.c_str());
  for (auto& p : plugins_) p.init(*this);
  log::info(kTarget, "display: {}", wayland_ ? "wayland" : x11 ? "x11" : G_OBJECT_TYPE_NAME(display));
  install_quit_signals();
  watch_tray_host();
  create_web_context();
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->on_ready();
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  // The loop only ends through exit(); keep the promise of never returning.
  exit(0);
}

void GtkApp::create_web_context() {
  auto data = folders::webview_dir();
  auto cache = folders::cache_dir();
  folders::ensure_private_dir(folders::data_dir());
  folders::ensure_private_dir(data);
  folders::ensure_private_dir(cache);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // A light editor, not a browser: the smallest memory caches, no prefetching, no spell checker.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(web_context_, FALSE);

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  for (const char* scheme : {"quillory", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
  webkit_web_context_register_uri_scheme(
      web_context_, "quillory",
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkApp*>(self)->serve_app(r); }, this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, "asset",
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkApp*>(self)->serve_asset(r); }, this,
      nullptr);

  if (automation_enabled()) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->ctx_->product_name.c_str());
                       webkit_application_info_set_version(info, 0, 15, 6);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          auto* app = static_cast<GtkApp*>(self);
                                          auto it = app->windows_.find("main");
                                          if (it == app->windows_.end()) {
                                            app->create_main_window(std::nullopt);
                                            it = app->windows_.find("main");
                                          }
                                          return it == app->windows_.end() ? nullptr : it->second.view;
                                        }),
                                        self);
                     }),
                     this);
  }
}

const WindowConfig* GtkApp::window_config(std::string_view label) const {
  for (const auto& w : ctx_->windows)
    if (w.label == label) return &w;
  return nullptr;
}

void GtkApp::on_ready() {
  for (const auto& w : ctx_->windows) {
    // An automation session may have asked for window `main` already.
    if (!w.create || windows_.count(w.label)) continue;
    if (auto err = build_window(w, std::nullopt)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
      std::_Exit(101);
    }
  }
  setup_then_ready(setup_, *this, on_event_);
  deliver_handovers();
}

namespace {
// A fresh secret per web view: only the shim injected into the top frame knows it.
std::string new_page_key() {
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", g_random_int());
  return key;
}

bool navigation_allowed(const char* uri) {
  return is_app_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0);
}

WebKitSettings* editor_settings(const WindowConfig& wc) {
  WebKitSettings* settings = webkit_settings_new();
  // Software rendering: no GPU process to start, and the same pixels under Xvfb.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("QUILLORY_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_dns_prefetching(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Copies that run after a palette pick or another await carry no fresh key press.
  webkit_settings_set_javascript_can_access_clipboard(settings, wc.label == "main");
  return settings;
}
}  // namespace

Failure GtkApp::build_window(const WindowConfig& wc, std::optional<WindowTheme> theme) {
  if (windows_.count(wc.label)) return "a window labelled " + wc.label + " already exists";
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string key = new_page_key();
  std::string shim(page_shim_text());
  if (auto at = shim.find("__QUILLORY_PAGE_KEY__"); at != std::string::npos) shim.replace(at, 21, key);
  WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quillory", nullptr);

  WebKitSettings* settings = editor_settings(wc);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", automation_enabled(), nullptr));
  g_object_unref(settings);
  g_object_set_data_full(G_OBJECT(view), "ql-label", g_strdup(wc.label.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(view), "ql-key", g_strdup(key.c_str()), g_free);
  g_object_set_data(G_OBJECT(view), "ql-app", this);
  g_signal_connect(ucm, "script-message-with-reply-received::quillory",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                  gpointer view) -> gboolean {
                     auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(view), "ql-app"));
                     app->on_page_message(WEBKIT_WEB_VIEW(view), msg, reply);
                     return TRUE;
                   }),
                   view);
  g_object_unref(ucm);
  install_paste_feed(view);
  install_drop_feed(view);
  install_menu_keys(view, [this](const std::string& id) {
    if (menu_) menu_(*this, id);
  });

  // Navigation stays on the app origin, in every frame; no new windows. Links go through the
  // program's own opening command.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       if (navigation_allowed(uri)) {
                         webkit_policy_decision_use(d);
                       } else {
                         log::warn(kTarget, "navigation refused: {}", uri ? uri : "");
                         webkit_policy_decision_ignore(d);
                       }
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   nullptr);
  // No browser context menu of WebKit's own; the page draws its own menus.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return std::getenv("QUILLORY_DEVTOOLS") == nullptr; }),
                   nullptr);
  // A web process that ends is started again on the same page rather than leaving a blank window.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                     log::error(kTarget, "web process ended ({}); reloading the page", static_cast<int>(reason));
                     webkit_web_view_reload(v);
                   }),
                   nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), wc.width, wc.height);
  if (wc.min_width || wc.min_height) {
    GdkGeometry geom{};
    geom.min_width = wc.min_width.value_or(0);
    geom.min_height = wc.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geom, GDK_HINT_MIN_SIZE);
  }
  if (wc.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(win), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), wc.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), wc.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(win), wc.focus);
  if (wc.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (wc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
  if (ctx_->default_icon.size() == 32 * 32 * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx_->default_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                               32 * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_object_set_data_full(G_OBJECT(win), "ql-label", g_strdup(wc.label.c_str()), g_free);
  g_object_set_data(G_OBJECT(win), "ql-app", this);
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w), "ql-app"));
                     return app->on_close_request(static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ql-label")));
                   }),
                   nullptr);
  // A close asked of the view itself (an automation client closing the window) goes the way of
  // the title bar's close button.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) {
                     auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w), "ql-app"));
                     std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ql-label"));
                     if (!app->on_close_request(label)) app->close_window(label);
                   }),
                   win);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w), "ql-app"));
                     app->on_window_destroyed(static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ql-label")));
                   }),
                   nullptr);

  windows_[wc.label] = {win, view};
  apply_theme(win, theme);
  std::string url = std::string(kOrigin) + "/" + (wc.url.empty() ? "index.html" : wc.url);
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(win);
  if (!wc.visible) gtk_widget_hide(win);
  // Built again for a later launch: raised as that launch's window.
  else if (!pending_activation_.empty()) present(GTK_WINDOW(win), wc.label);
  return std::nullopt;
}

void GtkApp::present(GtkWindow* win, std::string_view label) {
  const std::string id = std::exchange(pending_activation_, {});
  if (id.empty()) return gtk_window_present(win);
  log::info("quillory_lib::launch", "raising window {} with the activation of a later launch: {}", label, id);
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win));
  if (GDK_IS_WAYLAND_DISPLAY(d)) {
    // GDK gives it to the compositor's activation (xdg-activation) as it focuses the window.
    gdk_wayland_display_set_startup_notification_id(d, id.c_str());
    return gtk_window_present(win);
  }
  // X11: the id names the launch and ends its busy cursor; its time tells the window manager
  // the raise follows the user's own launch, not a program taking the focus.
  gtk_window_set_startup_id(win, id.c_str());
  const auto t = display::startup_time(id);
  gtk_window_present_with_time(win, t ? *t : GDK_CURRENT_TIME);
}

void GtkApp::apply_theme(GtkWidget* win, std::optional<WindowTheme> theme) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  if (!system_dark_known_) {
    system_dark_ = system_theme() == WindowTheme::Dark;
    system_dark_known_ = true;
  }
  watch_system_theme();
  std::string label;
  if (win) label = static_cast<const char*>(g_object_get_data(G_OBJECT(win), "ql-label"));
  WindowTheme before = effective_theme(label);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.theme = theme;
  WindowTheme after = effective_theme(label);
  g_object_set(s, "gtk-application-prefer-dark-theme", after == WindowTheme::Dark, nullptr);
  if (before != after) emit("window:theme-changed", Json(after == WindowTheme::Dark ? "dark" : "light"));
}

// The desktop's theme changed: windows that follow it are told.
void GtkApp::watch_system_theme() {
  if (theme_watched_) return;
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  theme_watched_ = true;
  g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     WindowTheme before = app->system_dark_ ? WindowTheme::Dark : WindowTheme::Light;
                     app->system_dark_known_ = false;
                     GtkSettings* st = gtk_settings_get_default();
                     char* name = nullptr;
                     g_object_get(st, "gtk-theme-name", &name, nullptr);
                     std::string_view n(name ? name : "");
                     app->system_dark_ = n.ends_with("-dark") || n.ends_with("-Dark");
                     g_free(name);
                     app->system_dark_known_ = true;
                     WindowTheme now = app->system_dark_ ? WindowTheme::Dark : WindowTheme::Light;
                     bool follows = false;
                     for (auto& [label, w] : app->windows_) follows = follows || !w.theme;
                     if (follows && before != now) {
                       g_object_set(st, "gtk-application-prefer-dark-theme", now == WindowTheme::Dark, nullptr);
                       app->emit("window:theme-changed", Json(now == WindowTheme::Dark ? "dark" : "light"));
                     }
                   }),
                   this);
}

gboolean GtkApp::on_close_request(const std::string& label) {
  RunEvent ev;
  ev.kind = RunEventKind::CloseRequested;
  ev.window = label;
  if (on_event_) on_event_(*this, ev);
  return ev.prevented ? TRUE : FALSE;
}

void GtkApp::on_window_destroyed(const std::string& label) {
  windows_.erase(label);
  if (!windows_.empty()) return;
  RunEvent ev;
  ev.kind = RunEventKind::ExitRequested;
  if (on_event_) on_event_(*this, ev);
  if (!ev.prevented) exit(0);
}

void GtkApp::on_page_message(WebKitWebView* view, JSCValue* msg, WebKitScriptMessageReply* reply) {
  auto handle = std::make_shared<GtkReply>(reply, jsc_value_get_context(msg));
  Json env = decode_request(msg);
  if (!env.is_object() || !env.contains("cmd") || !env["cmd"].is_string()) {
    handle->reject(Json("malformed request"));
    return;
  }
  Request req;
  req.reply = handle;
  req.app = this;
  req.window = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ql-label"));
  req.cmd = env["cmd"].get<std::string>();
  req.args = env.contains("args") && !env["args"].is_null() ? env["args"] : Json::object();

  // Only our own page may call: the top frame of the window, showing the app origin, with the
  // key that the shell gave that frame's shim.
  const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ql-key"));
  bool own_page = is_app_uri(webkit_web_view_get_uri(view)) && key && env.contains("key") &&
                  env["key"].is_string() && env["key"].get<std::string>() == key;
  if (is_plugin_request(req.cmd)) {
    handle_plugin(std::move(req), own_page ? PageOrigin::Local : PageOrigin::Remote);
    return;
  }
  if (!own_page) {
    handle->reject(Json("requests are accepted only from the application's own page"));
    return;
  }
  if (is_clipboard_write(req.cmd)) {
    write_clipboard(std::move(req));
    return;
  }
  if (handler_) {
    handler_(std::move(req));
  } else {
    req.reply->reject(Json("Command " + req.cmd + " not found"));
  }
}

namespace {
// The page on the app origin may read what the asset scheme answers (fetch as well as <img>).
void allow_app_origin(WebKitURISchemeResponse* resp) {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(resp, h);
}

void finish_with_bytes(WebKitURISchemeRequest* request, std::string body, std::string_view mime) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_json(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& body) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(resp, status, reason);
  webkit_uri_scheme_response_set_content_type(resp, "application/json");
  allow_app_origin(resp);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(resp, status, reason);
  webkit_uri_scheme_response_set_content_type(resp, "text/plain");
  allow_app_origin(resp);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(empty);
}
}  // namespace

void GtkApp::serve_app(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_embedded(*ctx_->frontend, path ? path : "/");
  if (!served) {
    log::error(kTarget, "asset not found: {}", path ? path : "");
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  if (served->key == "/index.html") {
    if (index_html_.valid()) {
      std::string trimmed = index_html_.get();
      if (!trimmed.empty()) served->body = std::move(trimmed);
    }
    // Asked at each serving: a reload draws the launch queue as it is then.
    const bool dark = effective_theme("main") == WindowTheme::Dark;
    served->body = splice_first_note(std::move(served->body), page_data_, dark ? "dark" : "light");
  }
  finish_with_bytes(request, std::move(served->body), served->mime);
}

void GtkApp::serve_asset(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  auto real = ctx_->asset_protocol_enabled ? asset_scope_.resolve_request(raw ? raw : "") : std::nullopt;
  if (!real) {
    auto shown = asset_url_to_path(raw ? raw : "");
    if (ctx_->asset_protocol_enabled && shown && asset_scope_.missing_within(*shown)) {
      // An image the document names that is not there: the page asks again on each drawing.
      if (missing_assets_logged_.size() >= 1000) missing_assets_logged_.clear();
      if (missing_assets_logged_.insert(*shown).second) log::warn(kTarget, "asset not found: {}", *shown);
      return finish_with_status(request, 404, "Not Found");
    }
    log::error(kTarget, "asset protocol not configured to allow the path: {}", shown ? *shown : (raw ? raw : ""));
    return finish_with_status(request, 403, "Forbidden");
  }
  // Opened without following a link swapped in after the check, and without blocking: a FIFO's
  // open would wait for a writer on the main thread.
  int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return finish_with_status(request, 404, "Not Found");
  }
  // An image whose header declares more pixels than the budget is not handed to the page, which
  // would decode it on its own thread: the answer says its size, for the page's placeholder.
  // A GIF is read whole, for its frames: skipping their data blocks costs little beside decoding them.
  std::string head(std::min<off_t>(st.st_size, 512 * 1024), '\0');
  if (head.size() >= 6 && ::pread(fd, head.data(), 6, 0) == 6 && head.compare(0, 3, "GIF") == 0)
    head.resize(std::min<off_t>(st.st_size, off_t(256) << 20));
  ssize_t got = head.empty() ? 0 : ::pread(fd, head.data(), head.size(), 0);
  head.resize(got > 0 ? std::size_t(got) : 0);
  if (auto image = read_image_header(head); image && over_pixel_budget(*image)) {
    ::close(fd);
    return finish_with_json(request, 413, "Content Too Large",
                            fmt::format(R"({{"format":"{}","width":{},"height":{},"frames":{}}})", image->format,
                                        image->width, image->height, image->frames));
  }
  GInputStream* in = g_unix_input_stream_new(fd, TRUE);
  gboolean uncertain = FALSE;
  char* ctype = g_content_type_guess(real->c_str(), nullptr, 0, &uncertain);
  char* mime = ctype ? g_content_type_get_mime_type(ctype) : nullptr;
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(st.st_size));
  webkit_uri_scheme_response_set_content_type(resp, mime ? mime : "application/octet-stream");
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  allow_app_origin(resp);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_free(mime);
  g_free(ctype);
  g_object_unref(resp);
  g_object_unref(in);
}

Failure GtkApp::emit(std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return "invalid event name";
  std::string script = "window.__QUILLORY_EVENT__ && window.__QUILLORY_EVENT__(" + Json(std::string(event)).dump() +
                       "," + shell::json_text(payload) + ")";
  return run_on_main([this, script = std::move(script)] {
    for (auto& [label, w] : windows_) {
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

Failure GtkApp::run_on_main(std::function<void()> task) {
  auto* t = new std::function<void()>(std::move(task));
  hand_over(t);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        take_over(p);
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      t, nullptr);
  return std::nullopt;
}

bool GtkApp::window_exists(std::string_view label) { return windows_.count(std::string(label)) > 0; }

Failure GtkApp::show_window(std::string_view label) {
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return "window not found";
  gtk_widget_show_all(it->second.window);
  return std::nullopt;
}

Failure GtkApp::focus_window(std::string_view label) {
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return "window not found";
  present(GTK_WINDOW(it->second.window), label);
  return std::nullopt;
}

Failure GtkApp::create_main_window(std::optional<WindowTheme> theme) {
  if (const WindowConfig* wc = window_config("main")) return build_window(*wc, theme);
  WindowConfig wc;
  return build_window(wc, theme);
}

Failure GtkApp::set_window_theme(std::string_view label, std::optional<WindowTheme> theme) {
  auto it = windows_.find(std::string(label));
  apply_theme(it == windows_.end() ? nullptr : it->second.window, theme);
  return std::nullopt;
}

void GtkApp::exit(int code) { announce_exit_and_end(*this, on_event_, code); }

Failure GtkApp::restart() {
  std::vector<char*> argv;
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new process takes the single instance over once this one has let go.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kTakeoverEnv, std::strlen(kTakeoverEnv)) != 0) env_text.emplace_back(*e);
  env_text.push_back(std::string(kTakeoverEnv) + "=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program file recorded at start-up: after an update /proc/self/exe is the old one.
  const std::string program = shell::program_path().empty() ? "/proc/self/exe" : shell::program_path().string();
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) return std::string(std::strerror(rc));
  exit(0);
}

std::optional<std::filesystem::path> GtkApp::home_dir(std::string* error) { return folders::home(); }
Failure GtkApp::move_to_trash(const std::filesystem::path& path) { return desktop::trash(path); }

}  // namespace shell::gtk

namespace shell {
std::unique_ptr<Builder> make_builder(int argc, char** argv) {
  return std::make_unique<gtk::GtkApp>(argc, argv);
}
}  // namespace shell
