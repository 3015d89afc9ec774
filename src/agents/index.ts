// The agent stores, their flows and the pieces the rest of the window reads.

export {
  useAttentionStore,
  startAttentionFeed,
  litHomes,
  applyLit,
  isHomeLit,
  subscribeLitHomes,
  setLitHomeSource,
  litHomeSource,
  lightNewRows,
  markSeenIfVisible,
  currentHome,
  type AttentionRow,
  type AttentionSnapshot,
  type LitEvent,
  type LitHomeSource,
  type Need,
} from "./attention";
export {
  useAgentStateStore,
  agentStateOf,
  subscribeAgentStates,
  startAgentStateFeed,
  useWorkingStore,
  markWorking,
  clearWorking,
  useWorkingMarker,
  WORKING_MARKER_MS,
  type AgentState,
  type AgentStateEntry,
  type WorkingMarker,
} from "../ground/agentState";
export {
  useIntercomStore,
  defaultAgent,
  setupStepOf,
  environmentOf,
  sidebarWidth,
  readPersistedIntercom,
  SIDEBAR_MIN_WIDTH,
  SIDEBAR_MAX_WIDTH,
  SIDEBAR_DEFAULT_WIDTH,
  type AgentEnvironment,
  type AgentProfileInfo,
  type AgentSetup,
  type Delivery,
  type Message,
  type MessageContext,
  type SetupStep,
} from "../ground/intercomStore";
export {
  useTerminalStore,
  sessionsOf,
  agentSessionsOf,
  facedSession,
  aliveCount,
  isAgentLike,
  runningTerminals,
  rememberedRowsOf,
  runOf,
  type FocusRequest,
  type TerminalSession,
} from "./terminalStore";
export {
  confirmTerminalAction,
  resolveLaunchProfile,
  launchAgent,
  endHomeSessions,
  listenQuitConfirm,
  startTerminalFeed,
  type TerminalConfirm,
} from "./launch";
export { startAgentBootstrap, refreshAgentEnvironment, setIntercomWorkspace } from "./bootstrap";

export { sectionHash, readSection, planSectionWrite, type WriteRequest, type WritePlan, type ReadResult } from "./sections";
export { handleBridgeRequest, startBridgeListener, bridgeContext, type BridgeRequest } from "./bridge";
export { watchPresenceStore, isWatched, listenWatchPresence } from "./presence";
export { startWorkspaceReport } from "./workspaceReport";
export { termColour, terminalTheme, terminalFontSize } from "./terminalTheme";
export { closeTerminalSession } from "./terminalClose";
export { SessionIcon, SessionChip, RememberedChip, sessionTitle, agentStateText } from "./SessionChips";
export { agentPickerRows, setupPromptKey, messageContextLabel, sidebarKeyAction, renderMessageText } from "./sidebar";
