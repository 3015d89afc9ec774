// Connects the agent stores to the native side and to each other once the page is up.
import { call, report } from "../call/call";
import { getSettings, onSettingsChanged } from "../ground/settings";
import { listenShell } from "../call/bridge";
import { useSettingsDialog } from "../ground/windowStore";
import { agentSidebarOf, writeAgentSidebar } from "../workspace/homeMemory";
import { useWorkspaceStore } from "../workspace/store";
import { subscribeAgentStates, startAgentStateFeed } from "../ground/agentState";
import {
  applyLit,
  currentHome,
  lightNewRows,
  litHomeSource,
  markSeenIfVisible,
  setLitHomeSource,
  startAttentionFeed,
  useAttentionStore,
} from "./attention";
import { readPersistedIntercom, useIntercomStore, type AgentProfileInfo } from "../ground/intercomStore";
import { useTerminalStore } from "./terminalStore";

const intercom = () => useIntercomStore.getState();

/** The intercom follows the entered home. */
export function setIntercomWorkspace(): void {
  intercom().setWorkspace(currentHome());
}

/** Asks again whether the companion tool is there, which agents exist and which one is preferred. */
export function refreshAgentEnvironment(): Promise<void> {
  const cli = call<{ installed: boolean }>("bundled_cli_status", {}, { onError: "log" }).then((a) => {
    if (a && typeof a.installed === "boolean") intercom().setCliInstalled(a.installed);
  });
  const profiles = call<AgentProfileInfo[]>("agent_profiles", {}, { onError: "log" }).then((list) => {
    if (Array.isArray(list)) intercom().setProfiles(list);
  });
  const preferred = getSettings().then(
    (s) => intercom().setPreferredAgent(s?.preferred_agent ?? null),
    (e) => report(e, { onError: "log" }, "read the default agent"),
  );
  return Promise.all([cli, profiles, preferred]).then(() => undefined);
}

export function startAgentBootstrap(): () => void {
  const stops: Array<() => void> = [];
  let live = true;

  setIntercomWorkspace();
  stops.push(startAgentStateFeed());
  stops.push(setLitHomeSource(litHomeSource));
  void call<{ agentBridge: boolean }>("capabilities", {}, { onError: "log" }).then((a) => {
    if (live && a && typeof a.agentBridge === "boolean") intercom().setBridge(a.agentBridge);
  });
  void refreshAgentEnvironment();

  // The user may have installed or connected something meanwhile.
  stops.push(
    useIntercomStore.subscribe((s, prev) => {
      if (s.open && !prev.open) void refreshAgentEnvironment();
    }),
  );
  stops.push(
    useSettingsDialog.subscribe((s, prev) => {
      if (!s.open && prev.open) void refreshAgentEnvironment();
    }),
  );
  stops.push(onSettingsChanged((s) => intercom().setPreferredAgent(s?.preferred_agent ?? null)));

  stops.push(
    useWorkspaceStore.subscribe((s, prev) => {
      if (s.home.root === prev.home.root && s.entered === prev.entered) return;
      setIntercomWorkspace();
      const root = currentHome();
      if (root === null) return;
      applyLit({ kind: "enter", home: root }, root);
      // The home's regions decide whether the sidebar is open; its record keeps the width.
      const stored = agentSidebarOf(root);
      if (stored !== null) intercom().setWidth(readPersistedIntercom(stored).width);
    }),
  );
  // The sidebar's open state and width belong to the home it was set in.
  stops.push(
    useIntercomStore.subscribe((s, prev) => {
      if (s.workspace !== null && s.workspace === prev.workspace && (s.open !== prev.open || s.width !== prev.width))
        writeAgentSidebar(s.workspace, { open: s.open, width: s.width });
    }),
  );

  stops.push(
    subscribeAgentStates((now, before) => {
      for (const [key, entry] of Object.entries(now)) {
        if (before[Number(key)]?.state === entry.state) continue;
        if (entry.state === "listening") void intercom().flushPending(entry.terminal);
        else if (entry.state === "exited") intercom().sessionExited(entry.terminal);
      }
    }),
  );

  stops.push(startAttentionFeed());
  let lastLitSeq = 0;
  stops.push(
    useAttentionStore.subscribe((s) => {
      lastLitSeq = lightNewRows(s.rows, lastLitSeq);
      markSeenIfVisible();
    }),
  );
  stops.push(useTerminalStore.subscribe(() => markSeenIfVisible()));
  stops.push(useWorkspaceStore.subscribe(() => markSeenIfVisible()));
  stops.push(useIntercomStore.subscribe(() => markSeenIfVisible()));
  const onFocus = () => markSeenIfVisible();
  window.addEventListener("focus", onFocus);
  stops.push(() => window.removeEventListener("focus", onFocus));

  // A closed session takes its conversation with it.
  stops.push(
    useTerminalStore.subscribe((s, prev) => {
      if (s.sessions === prev.sessions) return;
      const kept = new Set(s.sessions.map((x) => x.id));
      for (const old of prev.sessions) if (!kept.has(old.id)) intercom().sessionClosed(old.id);
    }),
  );

  stops.push(
    listenShell<{ terminal: number; text: string }>("ql:agent-message", (p) => {
      if (!p || typeof p.text !== "string") return;
      if (useTerminalStore.getState().sessions.some((s) => s.id === p.terminal)) intercom().receive(p.text, p.terminal);
    }),
  );

  return () => {
    live = false;
    for (const stop of stops.reverse()) stop();
  };
}
