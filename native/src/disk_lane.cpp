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
#include "shell/logger.hpp"

const std::vector<std::string_view> DISK_LANE_COMMANDS = [] {
  std::vector<std::string_view> names;
  for (const auto& row : command_table())
    if (row.thread == Thread::Lane) names.push_back(row.name);
  return names;
}();

bool is_disk_lane_command(std::string_view name) {
  const CommandRow* row = find_command(name);
  return row && row->thread == Thread::Lane;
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

// Answered (or dropped) by the lane once it reaches it: everything queued before it is done.
class BarrierReply final : public shell::Reply {
 public:
  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool reached = false;
  };
  explicit BarrierReply(std::shared_ptr<Signal> s) : s_(std::move(s)) {}
  ~BarrierReply() override { reach(); }

 protected:
  void deliver(bool, shell::Json) override { reach(); }

 private:
  void reach() {
    std::lock_guard lock(s_->mu);
    s_->reached = true;
    s_->cv.notify_all();
  }
  std::shared_ptr<Signal> s_;
};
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
  if (row->thread == Thread::Lane) {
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

void wait_for_lane(DiskLane& lane, std::chrono::milliseconds bound) {
  auto signal = std::make_shared<BarrierReply::Signal>();
  shell::Request marker;
  marker.cmd.clear();  // no command: the lane only passes it
  marker.reply = std::make_shared<BarrierReply>(signal);
  if (lane.send(std::move(marker))) return;  // the lane has ended: nothing waits there
  std::unique_lock lock(signal->mu);
  if (!signal->cv.wait_for(lock, bound, [&] { return signal->reached; }))
    shell::log::warn("quillory_lib", "the disk lane did not drain in time; quitting anyway");
}
