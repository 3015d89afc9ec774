// Test helper: every store the agent flows touch, back to how a fresh page has it.
import { resetNotices } from "../call";
import { usePromptStore } from "../ground/controls/Confirm";
import { resetWorkspaceStore } from "../workspace/store";
import { useAgentStateStore } from "../ground/agentState";
import { resetAttention } from "./attention";
import { resetIntercomStore } from "../ground/intercomStore";
import { resetTerminalStore } from "./terminalStore";

export function resetAgentStores(): void {
  localStorage.clear();
  resetNotices();
  resetWorkspaceStore();
  resetTerminalStore();
  resetIntercomStore();
  resetAttention();
  useAgentStateStore.setState({ byTerminal: {}, seqs: {} });
  usePromptStore.setState({ pending: null });
}
