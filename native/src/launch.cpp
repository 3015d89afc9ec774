/*
 * Turns launch arguments into open requests, holds them until the page takes them, and brings the
 * main window forward. A later launch comes in through on_second_instance, which makes its paths
 * absolute and passes each to handle_open_request; that creates a missing file, queues the request
 * and only then signals the page. The queue, PendingOpen, is the shared state, guarded by its own
 * mutex. first_note merely peeks at it, so the page still receives that request when it drains the
 * queue.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "error.hpp"
#include "lifecycle.hpp"
#include "paths.hpp"
#include "records.hpp"
#include "shell/context.hpp"
#include "shell/logger.hpp"
#include "settings.hpp"
#include "qlr-proto/opens_as.hpp"
#include "watch.hpp"

namespace {
constexpr const char* kTarget = "quillory_lib::launch";

// Creates an empty file where nothing is: missing folders first, then the file with
// create-new semantics, so a file that appeared meanwhile is never replaced.
Status create_missing_target(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  std::error_code ec;
  // A bare file name has no parent, and create_directories would fail on an empty path.
  if (p.has_parent_path()) {
    fs::create_directories(p.parent_path(), ec);
    if (ec) return CmdError("CREATE_DIR_FAILED").with_param("path", p.parent_path()).with_param("detail", ec);
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    // Something took the name after the caller's check. It is left as it is and counts as success,
    // since the target now exists.
    if (errno == EEXIST) return ok_status();
    return CmdError("CREATE_FAILED").with_param("path", p).with_param("detail", os_error_text(errno));
  }
  ::close(fd);
  return ok_status();
}

// A link whose target is gone still counts as present: stat fails on it, but lstat finds the link
// itself. So no file is created through a dangling link.
bool path_present(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void to_json(shell::Json& j, const OpenRequest& r) {
  j = shell::Json::object();
  j["path"] = r.path;
  if (r.waitId) j["waitId"] = *r.waitId;
  if (r.source) j["source"] = *r.source;
  if (r.reveal) j["reveal"] = shell::Json{{"heading", r.reveal->heading}, {"revealId", r.reveal->revealId}};
  if (r.folder) j["folder"] = true;
  if (r.unsupported_name) j["unsupportedName"] = true;
}

void PendingOpen::append(std::vector<OpenRequest> reqs) {
  std::lock_guard lock(mu_);
  for (auto& r : reqs) list_.push_back(std::move(r));
}

std::vector<OpenRequest> PendingOpen::take() {
  // The swap empties the queue in one step under the lock: a request appended meanwhile lands in
  // this batch or the next, never in both.
  std::lock_guard lock(mu_);
  std::vector<OpenRequest> out;
  out.swap(list_);
  return out;
}

std::optional<OpenRequest> PendingOpen::peek_sole() const {
  std::lock_guard lock(mu_);
  if (list_.size() != 1) return std::nullopt;
  return list_.front();
}

// Works on a copy of the request, so the queue is not locked while the file is read. Whichever
// check fails, the answer is just none and the request stays queued.
std::optional<FirstNote> first_note(const PendingOpen& pending) {
  auto req = pending.peek_sole();
  if (!req || req->waitId || req->source || req->reveal || req->folder || req->unsupported_name) return std::nullopt;
  const std::string& path = req->path;
  if (path.empty() || path.front() != '/' || has_nul(path)) return std::nullopt;
  auto ext = path_extension_lower(path);
  if (!ext || (*ext != "md" && *ext != "markdown")) return std::nullopt;
  std::string text;
  if (read_bytes(path, text, kFirstNoteMaxBytes)) return std::nullopt;
  // Such bytes are left to the page's own read and what it makes of them.
  if (has_nul(text) || text.starts_with("\xEF\xBB\xBF") || !valid_utf8(text)) return std::nullopt;
  return FirstNote{path, std::move(text)};
}

// Nothing is cached: each call peeks and reads the file again, and once the queue has been taken
// the answer is none.
std::optional<std::string> first_note_json(const PendingOpen& pending) {
  auto note = first_note(pending);
  if (!note) return std::nullopt;
  shell::Json j = shell::Json::object();
  j["path"] = std::move(note->path);
  j["text"] = std::move(note->text);
  return shell::json_text(j);
}

// With cwd "/work", "b.md" gives "/work/b.md" and "../b.md" gives "/work/../b.md". An empty
// argument gives "/work/", the folder itself. A file named "-x.md" has to be passed as "./-x.md".
std::optional<std::string> launch_arg_path(std::string_view cwd, std::string_view arg) {
  if (!arg.empty() && arg.front() == '-') return std::nullopt;
  if (!arg.empty() && arg.front() == '/') return std::string(arg);
  std::string out(cwd);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(arg);
  return out;
}

std::optional<std::string> command_line_answer(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help")
      return std::string(
          "Usage: quillory [FILE|FOLDER]...\n"
          "Opens each Markdown FILE, and each FOLDER as a home with its file tree, in the Quillory\n"
          "window. A missing FILE is created empty. When Quillory is running already, it opens them\n"
          "in its window and this command ends.\n"
          "\n"
          "  --help     print this help and exit\n"
          "  --version  print the version and exit\n");
    if (args[i] == "--version") {
      // Parsing without exceptions: a text that is not JSON yields no object, and the version is
      // then printed empty.
      auto doc = shell::Json::parse(config::config_text(), nullptr, false);
      std::string version = doc.is_object() ? doc.value("version", std::string()) : std::string();
      return "quillory " + version + "\n";
    }
  }
  return std::nullopt;
}

void to_open_requests(const std::vector<std::string>& paths, std::vector<OpenRequest>& list) {
  for (const auto& p : paths) {
    OpenRequest r;
    r.path = lossy_utf8(p);
    // The conversion changes only bytes that are not UTF-8, so any difference marks a name that
    // text cannot carry: "a", byte FF, ".md" comes back with U+FFFD in the middle.
    r.unsupported_name = r.path != p;
    list.push_back(std::move(r));
  }
}

std::vector<OpenRequest> take_pending_open(PendingOpen& pending) { return pending.take(); }

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd) {
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (auto p = launch_arg_path(cwd, args[i])) paths.push_back(std::move(*p));
  // No arguments, or only ones beginning with "-": the later launch just brings the window
  // forward.
  if (paths.empty()) {
    ensure_main_window(app);
    return;
  }
  for (const auto& p : paths) handle_open_request(app, p);
}

void handle_open_request(shell::App& app, const std::string& path) {
  OpenRequest req;
  req.path = lossy_utf8(path);
  req.unsupported_name = req.path != path;
  shell::log::info(kTarget, "open request: {}", req.path);

  // A name that text cannot carry is neither created nor opened: the page says so.
  if (!req.unsupported_name && !opens_as_image(std::filesystem::path(req.path)) && !path_present(path)) {
    // Recorded first, so the watcher takes the creation for the program's own write.
    if (auto watch = app.states().get<WatchState>()) note_own_write(*watch, path, "");
    Status made = create_missing_target(path);
    // A failure is only logged; the request is queued all the same.
    if (!made.ok()) shell::log::warn(kTarget, "could not create open target {}: {}", req.path, made.error().debug());
  }

  // Queue before signalling: the event carries no path, so a page that answers it by draining the
  // queue must find the request there. Before READY the window is left to the start, and the
  // request waits.
  if (auto pending = app.states().get<PendingOpen>()) {
    std::vector<OpenRequest> one;
    one.push_back(std::move(req));
    pending->append(std::move(one));
  }
  if (READY.load()) ensure_main_window(app);
  (void)app.emit("ql:pending-open", shell::Json());
}

void ensure_main_window(shell::App& app) {
  if (app.window_exists("main")) {
    (void)app.show_window("main");
    (void)app.focus_window("main");
    return;
  }
  // Before the set-up step has run, the start itself builds and shows the window.
  auto settings = app.states().get<SettingsState>();
  if (!settings) return;
  if (auto err = app.create_main_window(window_theme_for(settings->theme()))) shell::log::error(kTarget, "failed to recreate main window: {}", *err);
}
