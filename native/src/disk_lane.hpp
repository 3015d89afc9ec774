#pragma once
// The disk lane: one thread, "disk-lane", that runs the file, settings and quit commands one at
// a time in the order they arrived, off the main thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/request.hpp"

// The commands that run on the lane, in table order: the rows whose thread is the lane.
extern const std::vector<std::string_view> DISK_LANE_COMMANDS;

// True when the name is exactly (case-sensitive, whole name) a lane command.
bool is_disk_lane_command(std::string_view name);

// How a request is run (dispatch_command; tests give their own).
using DispatchFn = bool (*)(shell::Request&);

struct LaneQueue;

// The receiving end of the lane's queue: owned by the lane thread.
class LaneReceiver {
 public:
  explicit LaneReceiver(std::shared_ptr<LaneQueue> q);
  LaneReceiver(LaneReceiver&&) noexcept = default;
  LaneReceiver& operator=(LaneReceiver&&) noexcept = default;
  ~LaneReceiver();
  // The next request; waits without a time limit. Empty once every sender is gone and nothing
  // is queued.
  std::optional<shell::Request> receive();

 private:
  std::shared_ptr<LaneQueue> q_;
};

// The handle route_invoke holds: the sending end of the lane's queue.
class DiskLane {
 public:
  DiskLane(std::shared_ptr<LaneQueue> q, DispatchFn dispatch);
  DiskLane(DiskLane&&) noexcept = default;
  DiskLane& operator=(DiskLane&&) noexcept = default;
  ~DiskLane();
  // Queues the request; when the receiving end is gone it is given back unchanged.
  std::optional<shell::Request> send(shell::Request req);
  DispatchFn dispatch() const { return dispatch_; }

 private:
  std::shared_ptr<LaneQueue> q_;
  DispatchFn dispatch_;
};

// A new queue's two ends (the lane thread is not started).
std::pair<DiskLane, LaneReceiver> make_lane_channel(DispatchFn dispatch);

// The lane thread's body: runs each request through `dispatch`, guarded; returns when every
// sending end is gone and the queue is drained.
void run_disk_lane(LaneReceiver rx, DispatchFn dispatch);

// Starts the thread "disk-lane" (detached) and answers the sending end. A thread that cannot be
// started ends the program with "start the disk lane thread: <error>".
DiskLane start_disk_lane(DispatchFn dispatch = nullptr);

// The shell's command handler: lane commands go to the lane (or run here when it has ended),
// every other command runs here through the dispatcher. False for an unknown name; the request
// is then untouched and the caller answers "Command {} not found".
bool route_invoke(DiskLane& lane, shell::Request& req);

// Waits, at most `bound`, until every request queued before this moment has run; a lane that
// has ended holds nothing to wait for. Logs "the disk lane did not drain in time; quitting
// anyway" when the bound passes.
void wait_for_lane(DiskLane& lane, std::chrono::milliseconds bound);
