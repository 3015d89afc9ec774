/* The yardstick: a bare WebKitGTK window that loads one page from a custom scheme and
 * answers one message. Its web context and view settings are the program's own
 * (native/shell/gtk/gtk_app.cpp: create_web_context, editor_settings), so the two are compared
 * like for like: software rendering, the document viewer's cache model, the same features off. The page reports its first content (epoch ms: the first contentful
 * paint where WebKit reports one, else the end of the load event) and its page's time origin in that message;
 * the window prints them as "fcp <ms> <origin ms>". */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head><body>"
    "<main>Bare window</main><script>"
    "window.addEventListener('load', () => setTimeout(() => {"
    "  const e = performance.getEntriesByName('first-contentful-paint')[0];"
    "  const n = performance.getEntriesByType('navigation')[0];"
    "  const t = e ? e.startTime : n.loadEventEnd;"
    "  window.webkit.messageHandlers.bare.postMessage(String(performance.timeOrigin + t) + ' ' + String(performance.timeOrigin));"
    "}, 0));"
    "</script></body></html>";

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  GInputStream *s = g_memory_input_stream_new_from_data(kPage, -1, NULL);
  webkit_uri_scheme_request_finish(request, s, -1, "text/html");
  g_object_unref(s);
}

static gboolean on_message(WebKitUserContentManager *m, JSCValue *v, WebKitScriptMessageReply *reply,
                           gpointer data) {
  char *text = jsc_value_to_string(v);
  g_print("fcp %s\n", text);
  fflush(stdout);
  g_free(text);
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(v), "ok");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static WebKitWebContext *program_context(void) {
  char *data = g_build_filename(g_get_user_data_dir(), "bare-window", "webview", NULL);
  char *cache = g_build_filename(g_get_user_cache_dir(), "bare-window", NULL);
  g_mkdir_with_parents(data, 0700);
  g_mkdir_with_parents(cache, 0700);
  WebKitWebsiteDataManager *manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext *ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  g_free(data);
  g_free(cache);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(ctx, FALSE);
  WebKitSecurityManager *sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "bare");
  return ctx;
}

static WebKitSettings *program_settings(void) {
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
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
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  return settings;
}

int main(int argc, char **argv) {
  gdk_set_allowed_backends("x11,*");
  gtk_init(&argc, &argv);
  WebKitWebContext *ctx = program_context();
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, NULL, NULL);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
  WebKitSettings *settings = program_settings();
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "settings", settings, NULL));
  g_object_unref(settings);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1100, 760);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
