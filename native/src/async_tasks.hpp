#pragma once
// The asynchronous command pool: a process-wide set of worker threads, created on first use.
// A task that waits (a dialog, the network, a long scan) holds only its own worker: when every
// worker is busy a new one is started, so short tasks never queue behind long ones.
#include <functional>

namespace async_tasks {

// Runs `task` on a pool worker and returns at once; nothing waits for it. A task answers
// through the reply handle it carries. An exception escaping `task` ends only that task.
void spawn(std::function<void()> task);

}  // namespace async_tasks
