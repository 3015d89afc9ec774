#pragma once
// The agent socket. This build has no agent bridge: the callbacks are released unused.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Stops watching a file (through WatchState).
using UnwatchCallback = std::function<void(const std::string& path)>;
// Emits "ql:watch-presence" {path, count}.
using WatchPresenceEmitter = std::function<void(const std::string& path, std::uint64_t count)>;
// Emits "ql:agent-listening" {workspace, count, name}.
using AgentListeningEmitter =
    std::function<void(const std::string& workspace, std::uint64_t count, const std::string& name)>;
// A shared handle without data whose operations do nothing.
struct AgentSocketShared {};

// Takes the four and drops them at once, without calling any.
void start_agent_socket(UnwatchCallback unwatch, WatchPresenceEmitter presence, AgentListeningEmitter listening,
                        std::shared_ptr<AgentSocketShared> shared);
