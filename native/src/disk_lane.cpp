#include "disk_lane.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib_commands.hpp"

const std::array<std::string_view, 39> DISK_LANE_COMMANDS = {
    "read_file",          "write_file",          "write_attachment",  "create_note",
    "create_folder",      "trash_path",          "rename_path",       "open_scratch_note",
    "open_welcome_note",  "welcome_startup",     "mark_welcome_seeded", "default_home_dir",
    "git_root_of",        "patch_settings",      "watch_file",        "unwatch_file",
    "install_cli",        "uninstall_cli",       "cli_status",        "install_visual",
    "uninstall_visual",   "visual_status",       "agent_editor_status", "agent_editor_enable",
    "agent_editor_disable", "default_app_status", "set_default_app",  "revert_default_app",
    "feedback_context",   "terminal_open",       "bundled_cli_status", "app_quit",
    "quit_confirmed",     "relaunch",            "relaunch_for_update",
    // Beside the table: the text kept when the program ended.
    "keep_unsaved",       "kept_texts",          "restore_kept",      "drop_kept",
};

bool is_disk_lane_command(std::string_view name) {
  for (auto entry : DISK_LANE_COMMANDS)
    if (entry == name) return true;
  return false;
}

struct LaneQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<shell::Request> items;
  bool receiver_alive = true;
  bool sender_alive = true;
};

namespace {
DispatchFn or_default(DispatchFn f) { return f ? f : &dispatch_command; }
}  // namespace

LaneReceiver::LaneReceiver(std::shared_ptr<LaneQueue> q) : q_(std::move(q)) {}

LaneReceiver::~LaneReceiver() {
  if (!q_) return;
  std::lock_guard lock(q_->mu);
  q_->receiver_alive = false;
  // Whatever is still queued can no longer run here; the sender's handles answer for it.
  q_->items.clear();
}

std::optional<shell::Request> LaneReceiver::receive() {
  std::unique_lock lock(q_->mu);
  q_->cv.wait(lock, [&] { return !q_->items.empty() || !q_->sender_alive; });
  if (q_->items.empty()) return std::nullopt;
  shell::Request req = std::move(q_->items.front());
  q_->items.pop_front();
  return req;
}

DiskLane::DiskLane(std::shared_ptr<LaneQueue> q, DispatchFn dispatch) : q_(std::move(q)), dispatch_(or_default(dispatch)) {}

DiskLane::~DiskLane() {
  if (!q_) return;
  std::lock_guard lock(q_->mu);
  q_->sender_alive = false;
  q_->cv.notify_all();
}

std::optional<shell::Request> DiskLane::send(shell::Request req) {
  {
    std::lock_guard lock(q_->mu);
    if (q_->receiver_alive) {
      q_->items.push_back(std::move(req));
      q_->cv.notify_one();
      return std::nullopt;
    }
  }
  return req;
}

std::pair<DiskLane, LaneReceiver> make_lane_channel(DispatchFn dispatch) {
  auto q = std::make_shared<LaneQueue>();
  return {DiskLane(q, dispatch), LaneReceiver(q)};
}

void run_disk_lane(LaneReceiver rx, DispatchFn dispatch) {
  dispatch = or_default(dispatch);
  while (auto req = rx.receive()) {
    // Kept before the dispatcher consumes the request.
    std::string name = req->cmd;
    shell::ReplyHandle reply = req->reply;
    guard_command(name, reply, "quillory_lib::disk_lane", "disk lane: command {} panicked; the lane goes on",
                  [&] { (void)dispatch(*req); });
  }
}

DiskLane start_disk_lane(DispatchFn dispatch) {
  auto [lane, rx] = make_lane_channel(dispatch);
  try {
    std::thread th([rx = std::move(rx), dispatch]() mutable {
      pthread_setname_np(pthread_self(), "disk-lane");
      run_disk_lane(std::move(rx), dispatch);
    });
    th.detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "start the disk lane thread: %s\n", e.what());
    std::_Exit(101);
  }
  return std::move(lane);
}

bool route_invoke(DiskLane& lane, shell::Request& req) {
  // Unknown names go back to the shell untouched; known ones have a name that outlives the
  // request, which the guard reports should the command fault.
  const CommandRow* row = find_command(req.cmd);
  if (!row) return false;
  if (is_disk_lane_command(req.cmd)) {
    auto back = lane.send(std::move(req));
    if (!back) return true;
    // The lane has ended: run it here, as any other command.
    req = std::move(*back);
  }
  shell::ReplyHandle reply = req.reply;
  bool known = true;
  guard_command(row->name, reply, "quillory_lib", "command {} panicked", [&] { known = lane.dispatch()(req); });
  return known;
}
