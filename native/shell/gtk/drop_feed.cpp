// Files dropped from another program reach the page: WebKitGTK hands a page's drop event only the
// types of a drop of file:// URIs, no files and not even the URI list. So the shell takes such a
// drop itself, reads the local regular files it names and dispatches a drop event of its own at
// the element under the drop point, its dataTransfer holding them as File objects. Drags that
// start inside the page (tree entries, text) stay WebKit's.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/logger.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kTarget = "quillory_lib";
constexpr std::size_t kMaxFiles = 64;
constexpr off_t kMaxFileBytes = 32 << 20;
constexpr std::size_t kMaxTotalBytes = 96u << 20;

struct DroppedFile {
  std::string name;
  std::string type;
  std::string bytes;
};

// The local path a URI names, or empty: only file:// URIs without a host (or "localhost"),
// whose decoding GLib accepts (no escaped "/" or NUL), and absolute.
std::string local_path(const char* uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri, &host, nullptr);
  std::string out;
  if (path && (!host || g_ascii_strcasecmp(host, "localhost") == 0) && g_path_is_absolute(path)) out = path;
  g_free(host);
  g_free(path);
  return out;
}

// Reads a regular file of at most the limit; false for anything else. O_NONBLOCK keeps a FIFO from
// blocking the open, and the type is checked on the opened descriptor.
bool read_regular(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
  if (ok) {
    bytes.clear();
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
      if (bytes.size() > static_cast<std::size_t>(kMaxFileBytes)) {
        ok = false;
        break;
      }
    }
  }
  close(fd);
  return ok;
}

std::string content_type_of(const std::string& path, const std::string& bytes) {
  gboolean uncertain = FALSE;
  gchar* guess = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(bytes.data()),
                                      std::min<std::size_t>(bytes.size(), 4096), &uncertain);
  gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
  std::string out = mime ? mime : "";
  g_free(mime);
  g_free(guess);
  // The page tells a File without a type from an unknown one no better.
  return out == "application/octet-stream" ? "" : out;
}

std::vector<DroppedFile> read_dropped(const std::vector<std::string>& paths) {
  std::vector<DroppedFile> files;
  std::size_t total = 0;
  for (const std::string& path : paths) {
    if (files.size() >= kMaxFiles) break;
    DroppedFile f;
    if (!read_regular(path, f.bytes)) {
      log::warn(kTarget, "a dropped item is not a readable file of at most 32 MiB: {}", path);
      continue;
    }
    if (total + f.bytes.size() > kMaxTotalBytes) break;
    total += f.bytes.size();
    gchar* base = g_path_get_basename(path.c_str());
    gchar* utf8 = g_filename_display_name(base);
    f.name = utf8;
    g_free(utf8);
    g_free(base);
    f.type = content_type_of(path, f.bytes);
    files.push_back(std::move(f));
  }
  return files;
}

// A JSON-style string literal: quotes, backslashes and controls escaped, and U+2028/9 too.
std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      g_snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\"";
  std::string safe;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "\xE2\x80\xA8") == 0 || out.compare(i, 3, "\xE2\x80\xA9") == 0) {
      safe += out[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe;
}

std::string drop_script(const std::vector<DroppedFile>& files, double x, double y) {
  std::string list = "[";
  for (const auto& f : files) {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(f.bytes.data()), f.bytes.size());
    if (list.size() > 1) list += ",";
    list += "[" + js_string(f.name) + "," + js_string(f.type) + ",\"" + b64 + "\"]";
    g_free(b64);
  }
  list += "]";
  return "(() => {"
         "const dt = new DataTransfer();"
         "for (const [name, type, b64] of " + list + ") {"
         "const s = atob(b64); const b = new Uint8Array(s.length);"
         "for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i);"
         "dt.items.add(new File([b], name, { type }));"
         "}"
         "const x = " + std::to_string(x) + ", y = " + std::to_string(y) + ";"
         "const target = document.elementFromPoint(x, y) || document.body;"
         "const ev = new DragEvent('drop', { dataTransfer: dt, clientX: x, clientY: y, bubbles: true,"
         " cancelable: true, composed: true });"
         "return !target.dispatchEvent(ev);"
         "})()";
}

void on_dispatched(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    log::warn(kTarget, "dropping files into the page failed: {}", error->message);
    g_error_free(error);
  }
  if (value) g_object_unref(value);
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uris(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

// The drop point of the drag whose URI list was asked for, in page coordinates.
struct Pending {
  GdkDragContext* context = nullptr;
  double x = 0, y = 0;
};

Pending& pending() {
  static Pending p;
  return p;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (gtk_drag_get_source_widget(context) || !offers_uris(context)) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  if (zoom <= 0) zoom = 1;
  pending() = {context, x / zoom, y / zoom};
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

// A drop being read: its local paths and point in, the script that dispatches it out.
struct DropJob {
  std::vector<std::string> paths;
  double x = 0, y = 0;
  std::string script;
};

// Off the main thread: a file on a slow or hung mount must not stall the window while it is read.
void read_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<DropJob*>(data);
  std::vector<DroppedFile> files = read_dropped(job->paths);
  if (!files.empty()) job->script = drop_script(files, job->x, job->y);
  g_task_return_boolean(task, TRUE);
}

void on_job_read(GObject* source, GAsyncResult* result, gpointer) {
  auto* job = static_cast<DropJob*>(g_task_get_task_data(G_TASK(result)));
  GtkWidget* widget = GTK_WIDGET(source);
  // A window closed while its drop was read gets nothing.
  if (job->script.empty() || !gtk_widget_get_realized(widget) || gtk_widget_in_destruction(widget)) return;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), job->script.c_str(),
                                      static_cast<gssize>(job->script.size()), nullptr, nullptr, nullptr, on_dispatched,
                                      nullptr);
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                      guint time, gpointer) {
  if (pending().context != context) return;
  // This drop is ours; WebKit, which was told of no drop, must not take its data either.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Pending p = pending();
  pending() = {};
  auto* job = new DropJob{{}, p.x, p.y, {}};
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  for (gchar** u = uris; u && *u; ++u) {
    std::string path = local_path(*u);
    if (!path.empty()) job->paths.push_back(std::move(path));
  }
  g_strfreev(uris);
  // The source hears at once whether anything local was dropped; the reading follows.
  gtk_drag_finish(context, !job->paths.empty(), FALSE, time);
  if (job->paths.empty()) {
    delete job;
    return;
  }
  GTask* task = g_task_new(widget, nullptr, on_job_read, nullptr);
  g_task_set_task_data(task, job, [](gpointer d) { delete static_cast<DropJob*>(d); });
  g_task_run_in_thread(task, read_job);
  g_object_unref(task);
}

}  // namespace

void install_drop_feed(WebKitWebView* view) {
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), nullptr);
}

}  // namespace shell::gtk
