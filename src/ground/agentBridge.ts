// The agent bridge capability, a flag of its own: the agents' store sets it and the panel model reads it.
let agentBridge = false;
/** The agent bridge capability; this build has none, so the agent panels are never available. */
export function agentBridgeAvailable(): boolean {
  return agentBridge;
}
export function setAgentBridgeAvailable(value: boolean): void {
  agentBridge = value;
}
