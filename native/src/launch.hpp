#pragma once
// Launch requests: the paths of the command line and of later launches, queued for the page,
// and the one road that brings window `main` to the front or builds it anew.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/json.hpp"

struct RevealTarget {
  std::string heading;
  std::uint64_t revealId = 0;
};

struct OpenRequest {
  std::string path;  // as text; bytes that are not UTF-8 read as U+FFFD
  std::optional<std::uint64_t> waitId;
  std::optional<std::string> source;
  std::optional<RevealTarget> reveal;
  bool folder = false;
  // The path is not valid UTF-8: the page says such names are not supported instead of
  // opening `path`, which may name another file.
  bool unsupported_name = false;
};

// {"path", "waitId"?, "source"?, "reveal"?, "folder"?, "unsupportedName"? (the flags only when true)}
void to_json(shell::Json& j, const OpenRequest& r);

// The queue of open requests, in arrival order; no bound.
class PendingOpen {
 public:
  void append(std::vector<OpenRequest> reqs);
  std::vector<OpenRequest> take();
  // A copy of the only request queued; none when the queue holds none or several. The queue
  // stays as it is.
  std::optional<OpenRequest> peek_sole() const;

 private:
  mutable std::mutex mu_;
  std::vector<OpenRequest> list_;
};

// An argument that begins with "-" gives nothing; an absolute path stays; any other is joined
// to the working directory with one "/". Nothing is resolved or looked up.
std::optional<std::string> launch_arg_path(std::string_view cwd, std::string_view arg);

// What the command line asks to be printed instead of starting: the usage for "--help", the
// version for "--version" (the first of them counts); nothing for a launch. Nothing else in
// `args` (the program's name first) matters then.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

// One request per path, appended in order; only `path` is filled.
void to_open_requests(const std::vector<std::string>& paths, std::vector<OpenRequest>& list);

// The body of the command take_pending_open: the whole queue, which is left empty.
std::vector<OpenRequest> take_pending_open(PendingOpen& pending);

// The note the program was launched on, for the page's first frame.
struct FirstNote {
  std::string path;
  std::string text;
};

// Larger notes wait for the page's own read: the text rides in every serving of index.html.
inline constexpr std::size_t kFirstNoteMaxBytes = 16384;

// The note when the queue holds exactly one plain request (no waitId, source or reveal, not a
// folder, a name text can carry) for an absolute .md or .markdown path, naming a regular file
// (links followed) of at most kFirstNoteMaxBytes of UTF-8 without NUL or BOM. Only peeks at the
// queue; never blocks on a FIFO or device.
std::optional<FirstNote> first_note(const PendingOpen& pending);

// The first note as the page's entry carries it: {"path","text"}; none without one.
std::optional<std::string> first_note_json(const PendingOpen& pending);

// The single-instance callback: the later launch's arguments (program path first) and its
// working directory, on the event-loop thread.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// Logs, creates a missing non-image target (never replacing a file), queues, shows the window
// once READY, and tells the page.
void handle_open_request(shell::App& app, const std::string& path);

// Shows and focuses window `main`, or builds it anew (resident mode) with the current theme.
void ensure_main_window(shell::App& app);
