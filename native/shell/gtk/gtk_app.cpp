// The application shell on GTK 3 and WebKitGTK 4.1: window `main`, its web view, the two
// custom schemes, the page bridge, events to the page and the run events.
#include "shell/gtk/gtk_app.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/asset_scope.hpp"
#include "shell/desktop.hpp"
#include "shell/folders.hpp"
#include "shell/frontend_assets.hpp"
#include "shell/logger.hpp"
#include "shell/permissions.hpp"

extern char** environ;

namespace shell::gtk {

std::string_view page_shim_text();

namespace {
constexpr const char* kOrigin = "quillory://localhost";
constexpr const char* kTarget = "quillory_lib";

bool automation_enabled() {
  const char* v = std::getenv("QUILLORY_AUTOMATION");
  return v && std::strcmp(v, "1") == 0;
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
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(p);
          webkit_script_message_reply_unref(pair->first);
          g_object_unref(pair->second);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<WebKitScriptMessageReply*, JSCContext*>(r, c), nullptr);
  }

 protected:
  void deliver(bool ok, Json value) override { finish(ok, std::move(value)); }

 private:
  void finish(bool ok, Json value) {
    Json env = Json::object();
    env[ok ? "ok" : "err"] = std::move(value);
    struct Job {
      WebKitScriptMessageReply* reply;
      JSCContext* ctx;
      std::string text;
    };
    auto* job = new Job{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(ctx_)),
                        env.dump(-1, ' ', false, Json::error_handler_t::replace)};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          JSCValue* v = jsc_value_new_string(j->ctx, j->text.c_str());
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
  gtk_init(&argc, &argv);
}

GtkApp::~GtkApp() = default;

void GtkApp::add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
void GtkApp::on_menu_event(MenuHandler handler) { menu_ = std::move(handler); }
void GtkApp::setup(SetupHook hook) { setup_ = std::move(hook); }
void GtkApp::invoke_handler(CommandHandler handler) { handler_ = std::move(handler); }

void GtkApp::run(std::unique_ptr<Context> context, RunEventHandler on_event) {
  ctx_ = std::move(context);
  on_event_ = std::move(on_event);
  for (auto& p : plugins_) p.init(*this);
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
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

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
    if (auto err = build_window(w, std::nullopt)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
      std::_Exit(101);
    }
  }
  if (setup_) {
    if (auto err = setup_(*this)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
      std::_Exit(101);
    }
  }
  RunEvent ev;
  ev.kind = RunEventKind::Ready;
  if (on_event_) on_event_(*this, ev);
}

Failure GtkApp::build_window(const WindowConfig& wc, std::optional<WindowTheme> theme) {
  if (windows_.count(wc.label)) return "a window labelled " + wc.label + " already exists";
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string shim(page_shim_text());
  WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quillory", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("QUILLORY_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", automation_enabled(), nullptr));
  g_object_unref(settings);
  auto* label_copy = g_strdup(wc.label.c_str());
  g_object_set_data_full(G_OBJECT(view), "ql-label", label_copy, g_free);
  g_signal_connect(ucm, "script-message-with-reply-received::quillory",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                  gpointer view) -> gboolean {
                     auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(view), "ql-app"));
                     app->on_page_message(WEBKIT_WEB_VIEW(view), msg, reply);
                     return TRUE;
                   }),
                   view);
  g_object_unref(ucm);
  g_object_set_data(G_OBJECT(view), "ql-app", this);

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
                       WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                       const char* uri = webkit_uri_request_get_uri(req);
                       if (is_app_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0)) {
                         webkit_policy_decision_use(d);
                       } else {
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

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), wc.width, wc.height);
  GdkGeometry geom{};
  geom.min_width = wc.min_width;
  geom.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geom, GDK_HINT_MIN_SIZE);
  if (wc.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(GTK_WINDOW(win), "quillory");
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_object_set_data_full(G_OBJECT(win), "ql-label", g_strdup(wc.label.c_str()), g_free);
  g_object_set_data(G_OBJECT(win), "ql-app", this);
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w), "ql-app"));
                     return app->on_close_request(static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ql-label")));
                   }),
                   nullptr);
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
  return std::nullopt;
}

void GtkApp::apply_theme(GtkWidget* win, std::optional<WindowTheme> theme) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  if (!system_dark_known_) {
    gboolean dark = FALSE;
    g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
    system_dark_ = dark;
    system_dark_known_ = true;
  }
  bool dark = theme ? *theme == WindowTheme::Dark : system_dark_;
  g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
  (void)win;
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
  const char* uri = webkit_web_view_get_uri(view);
  auto handle = std::make_shared<GtkReply>(reply, jsc_value_get_context(msg));
  // Only our own page may call: the top frame showing the app origin.
  if (!is_app_uri(uri)) {
    handle->reject(Json("requests are accepted only from the application's own page"));
    return;
  }
  Request req;
  req.reply = handle;
  req.window = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ql-label"));
  if (!jsc_value_is_string(msg)) {
    handle->reject(Json("malformed request"));
    return;
  }
  char* text = jsc_value_to_string(msg);
  try {
    Json env = Json::parse(text);
    req.cmd = env.at("cmd").get<std::string>();
    req.args = env.contains("args") ? env["args"] : Json::object();
  } catch (const std::exception&) {
    g_free(text);
    handle->reject(Json("malformed request"));
    return;
  }
  g_free(text);
  req.app = this;
  if (req.cmd.rfind("plugin:", 0) == 0) {
    handle_plugin(std::move(req));
    return;
  }
  if (handler_) {
    handler_(std::move(req));
  } else {
    req.reply->reject(Json("Command " + req.cmd + " not found"));
  }
}

void GtkApp::serve_app(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path ? path : "/";
  char* decoded = g_uri_unescape_string(p.c_str(), nullptr);
  if (decoded) {
    p = decoded;
    g_free(decoded);
  }
  const EmbeddedFile* file = resolve_embedded(p);
  std::optional<std::string> body = file ? decompress(*file) : std::nullopt;
  if (!body) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* bytes = new std::string(std::move(*body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "ql-bytes", bytes, [](gpointer b) { delete static_cast<std::string*>(b); });
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  std::string mime(file->mime);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

void GtkApp::serve_asset(WebKitURISchemeRequest* request) {
  auto refuse = [&](int status, const char* reason) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(resp, status, reason);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(empty);
  };
  const char* raw = webkit_uri_scheme_request_get_path(request);
  char* decoded = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
  if (!decoded) return refuse(403, "Forbidden");
  std::string p = decoded;
  g_free(decoded);
  // "asset://localhost/" + encoded absolute path: the path part is "/" + "/abs/path".
  if (p.size() >= 2 && p[0] == '/' && p[1] == '/') p.erase(0, 1);
  if (!asset_scope_.allows(p)) return refuse(403, "Forbidden");
  GFile* f = g_file_new_for_path(p.c_str());
  GError* err = nullptr;
  GFileInputStream* in = g_file_read(f, nullptr, &err);
  g_object_unref(f);
  if (!in) {
    if (err) g_error_free(err);
    return refuse(404, "Not Found");
  }
  gboolean uncertain = FALSE;
  char* ctype = g_content_type_guess(p.c_str(), nullptr, 0, &uncertain);
  char* mime = g_content_type_get_mime_type(ctype);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(G_INPUT_STREAM(in), -1);
  webkit_uri_scheme_response_set_content_type(resp, mime ? mime : "application/octet-stream");
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_free(mime);
  g_free(ctype);
  g_object_unref(resp);
  g_object_unref(in);
}

Failure GtkApp::emit(std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return "invalid event name";
  std::string script = "window.__QUILLORY_EVENT__ && window.__QUILLORY_EVENT__(" + Json(std::string(event)).dump() +
                       "," + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  return run_on_main([this, script = std::move(script)] {
    for (auto& [label, w] : windows_) {
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

Failure GtkApp::run_on_main(std::function<void()> task) {
  auto* t = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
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
  gtk_window_present(GTK_WINDOW(it->second.window));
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

void GtkApp::exit(int code) {
  RunEvent ev;
  ev.kind = RunEventKind::ExitRequested;
  ev.exit_code = code;
  if (on_event_) on_event_(*this, ev);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

Failure GtkApp::restart() {
  std::vector<char*> argv;
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::string(std::strerror(rc));
  exit(0);
}

std::optional<std::filesystem::path> GtkApp::home_dir(std::string* error) { return folders::home(); }
Failure GtkApp::open_with_system(const std::string& target) { return desktop::open_with_default(target); }
Failure GtkApp::reveal_in_file_manager(const std::filesystem::path& path) { return desktop::reveal(path); }
Failure GtkApp::move_to_trash(const std::filesystem::path& path) { return desktop::trash(path); }

}  // namespace shell::gtk

namespace shell {
std::unique_ptr<Builder> make_builder(int argc, char** argv) {
  return std::make_unique<gtk::GtkApp>(argc, argv);
}
}  // namespace shell
