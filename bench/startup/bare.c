/* The yardstick: a bare WebKitGTK window that loads one page from a custom scheme and
 * answers one message. The page reports its first content (epoch ms: the first contentful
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

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext *ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, NULL, NULL);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, NULL));
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1100, 760);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
