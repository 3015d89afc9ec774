#include "socket.hpp"

void start_agent_socket(UnwatchCallback unwatch, WatchPresenceEmitter presence, AgentListeningEmitter listening,
                        std::shared_ptr<AgentSocketShared> shared) {
  // Released here, on return: no listener is started on this build.
  (void)unwatch;
  (void)presence;
  (void)listening;
  (void)shared;
}
