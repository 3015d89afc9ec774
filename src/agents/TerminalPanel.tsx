// The terminal panel: the current home's sessions as tabs, the shown session's emulator, rows to
// reopen earlier runs, and a bar for a session that has ended.
import "@xterm/xterm/css/xterm.css";
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { useShallow } from "zustand/react/shallow";
import { runCommand } from "../commands/framework";
import { translate, translateSplit } from "../i18n";
import { PanelEmpty, PanelHead } from "../parts/PanelParts";
import { TabStrip, type PanelTabItem } from "../parts/TabStrip";
import { Button, IconButton } from "../ground/controls/Button";
import { useWorkspaceStore } from "../workspace/store";
import type { RememberedRun } from "../workspace/homeMemory";
import { useAgentStateStore } from "../ground/agentState";
import { useIntercomStore } from "../ground/intercomStore";
import { RememberedChip, SessionChip, SessionIcon, sessionTitle } from "./SessionChips";
import {
  emulatorOf,
  fitEmulator,
  focusEmulator,
  followAppearance,
  showEmulator,
  syncEmulators,
  takePendingFocus,
} from "./terminalEmulators";
import { rememberedRowsOf, sessionsOf, useTerminalStore, type TerminalSession } from "./terminalStore";

// From the first load on, every listed session has its emulator, shown or not.
let lastFocusSeq = 0;
function keepInStep(): void {
  syncEmulators(useTerminalStore.getState().sessions.map((s) => s.id));
  useTerminalStore.subscribe((s, prev) => {
    if (s.sessions !== prev.sessions) syncEmulators(s.sessions.map((x) => x.id));
    const req = s.focusRequest;
    if (req && req.seq !== lastFocusSeq) {
      lastFocusSeq = req.seq;
      focusEmulator(req.id, req.reveal);
    }
  });
  followAppearance();
}
keepInStep();

function useCurrentHome(): string {
  return useWorkspaceStore((s) => (s.entered ? s.home.root : ""));
}

function isResumable(profile: string): boolean {
  return useIntercomStore.getState().profiles.find((p) => p.id === profile)?.resumable === true;
}

function Viewport({ id }: { id: number }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    const entry = emulatorOf(id);
    if (!el || !entry) return;
    showEmulator(entry, el);
    takePendingFocus(entry);
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => fitEmulator(entry));
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      if (entry.host.parentElement === el) entry.host.remove();
    };
  }, [id]);
  return <div ref={ref} data-ql-terminal-viewport={id} className="min-h-0 flex-1 overflow-hidden px-1 pt-1" />;
}

function ExitBar({ session, home }: { session: TerminalSession; home: string }) {
  const base = { path: home, value: session.profile, session: session.id, focus: true };
  return (
    <div
      data-ql-terminal-exit={session.exitCode == null ? "" : String(session.exitCode)}
      className="flex shrink-0 items-center gap-2 border-t border-border px-2 py-1 text-xs text-muted-foreground"
    >
      <span className="min-w-0 flex-1 truncate">
        {translate("terminal.exited", { code: session.exitCode == null ? "?" : String(session.exitCode) })}
      </span>
      <Button size="sm" weight="outline" onClick={() => runCommand("agent.launch", { ...base, resume: true })}>
        {translate("terminal.reopen")}
      </Button>
      {isResumable(session.profile) ? (
        <Button size="sm" weight="ghost" onClick={() => runCommand("agent.launch", base)}>
          {translate("terminal.startNew")}
        </Button>
      ) : null}
    </div>
  );
}

function LastRunRow({ run, home }: { run: RememberedRun; home: string }) {
  const [before, after] = translateSplit("terminal.lastTime", "name");
  const base = { path: home, value: run.profile, fromRow: true, ...(run.name ? { name: run.name } : {}), focus: true };
  return (
    <div data-ql-terminal-row={run.profile} className="flex items-center gap-1 px-2 py-1 text-xs">
      <span className="flex min-w-0 flex-1 items-center gap-1 truncate text-muted-foreground">
        {before}
        <span className="text-foreground">
          <RememberedChip entry={run} />
        </span>
        {after}
      </span>
      <Button size="sm" weight="outline" onClick={() => runCommand("agent.launch", { ...base, resume: true })}>
        {translate("terminal.reopen")}
      </Button>
      {isResumable(run.profile) ? (
        <Button size="sm" weight="ghost" onClick={() => runCommand("agent.launch", base)}>
          {translate("terminal.startNew")}
        </Button>
      ) : null}
      <IconButton
        icon="close"
        size="sm"
        title={translate("terminal.dismissRow")}
        onClick={() => runCommand("terminal.dismissRow", { path: home, value: run.profile, ...(run.name ? { name: run.name } : {}) })}
      />
    </div>
  );
}

export default function TerminalPanel(_props: Record<string, unknown>) {
  const home = useCurrentHome();
  const sessions = useTerminalStore(useShallow((s) => sessionsOf(s.sessions, home)));
  const selected = useTerminalStore((s) => s.selected[home]);
  const remembered = useTerminalStore((s) => s.remembered[home]);
  const agents = useAgentStateStore((s) => s.byTerminal);
  useEffect(() => {
    if (home !== "") useTerminalStore.getState().loadRemembered(home);
  }, [home]);
  const shown = sessions.find((s) => s.id === selected) ?? sessions[0];
  const rows = useMemo(() => rememberedRowsOf(remembered ?? [], sessions), [remembered, sessions]);
  const items: PanelTabItem[] = sessions.map((s) => {
    const agent = agents[s.id];
    const name = agent?.fullName || s.fullName || s.name;
    return {
      key: String(s.id),
      label: name,
      title: sessionTitle(name, agent?.state ?? null, agent?.exitCode ?? s.exitCode),
      content: <SessionChip session={s.id} />,
      menuMark: <SessionIcon profile={s.profile} state={agent?.state ?? null} />,
      menuLabel: name,
      select: { id: "terminal.select", ctx: { session: s.id, focus: true } },
      close: { id: "terminal.closeSession", ctx: { session: s.id }, title: translate("terminal.closeSession") },
    };
  });
  const newShell = () => void runCommand("agent.launch", { value: "shell", focus: true });
  return (
    <div data-ql-terminal-panel="" className="flex h-full min-h-0 flex-col">
      <PanelHead
        tabs={items.length > 0 ? <TabStrip items={items} selected={shown ? String(shown.id) : null} /> : undefined}
        add={{ id: "agent.launch", ctx: { value: "shell", focus: true }, title: translate("terminal.new") }}
      />
      {rows.length > 0 ? (
        <div data-ql-terminal-last-run="" className="shrink-0 border-b border-border">
          {rows.map((run, i) => (
            <LastRunRow key={`${run.profile}:${run.name ?? ""}:${i}`} run={run} home={home} />
          ))}
        </div>
      ) : null}
      {shown ? (
        <>
          <Viewport key={shown.id} id={shown.id} />
          {!shown.alive ? <ExitBar session={shown} home={home} /> : null}
        </>
      ) : (
        <div className="min-h-0 flex-1 overflow-y-auto">
          <PanelEmpty
            title={translate("terminal.none")}
            hint={{ text: translate("terminal.agentHint"), command: "view.revealAgentSidebar" }}
            action={{ label: translate("terminal.new"), onClick: newShell }}
          />
        </div>
      )}
    </div>
  );
}
