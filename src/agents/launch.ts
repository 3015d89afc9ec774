// Starting an agent or a shell in a terminal, ending the sessions of a home, and the questions
// these steps put to the user first.
import { call, report } from "../call/call";
import { runCommand, runCommandAsync, type CommandContext } from "../commands/framework";
import { translate } from "../i18n";
import { listenShell } from "../call/bridge";
import { confirmPrompt } from "../ground/controls/Confirm";
import { useWorkspaceStore } from "../workspace/store";
import { currentHome } from "./attention";
import { defaultAgent, setupStepOf, useIntercomStore, type AgentProfileInfo } from "../ground/intercomStore";
import { isAgentLike, runningTerminals, sessionsOf, useTerminalStore, type TerminalSession } from "./terminalStore";

export const PROFILES_WAIT_MS = 10_000;

export interface TerminalConfirm {
  message: string;
  detail?: string;
  confirmLabel: string;
}

/** One question at a time: a new one answers the one still shown with "no". */
export function confirmTerminalAction(req: TerminalConfirm): Promise<boolean> {
  return confirmPrompt(req);
}

/** The profile a launch would start: the asked one, else the default agent, else claude before the list came. */
export function resolveLaunchProfile(ctx: Pick<CommandContext, "value">): AgentProfileInfo | undefined {
  const { profiles, preferredAgent } = useIntercomStore.getState();
  const id = ctx.value ?? defaultAgent(profiles, preferredAgent)?.id ?? (profiles.length === 0 ? "claude" : undefined);
  if (id === undefined) return undefined;
  if (profiles.length > 0) return profiles.find((p) => p.id === id);
  return { id, name: id, kind: id === "shell" ? "shell" : "agent", installed: true, resumable: false, command: "", setup: null };
}

function profilesArrived(limitMs: number): Promise<void> {
  if (useIntercomStore.getState().profilesProbed) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      stop();
      resolve();
    };
    const timer = setTimeout(done, limitMs);
    const stop = useIntercomStore.subscribe((s) => {
      if (s.profilesProbed) done();
    });
  });
}

function askForConsent(): void {
  runCommand("view.revealAgentSidebar");
}

/** The body of `agent.launch`. A refused start is shown as an error notice and changes nothing. */
export async function launchAgent(ctx: CommandContext = {}): Promise<void> {
  let profile = resolveLaunchProfile(ctx);
  if (!profile) return;
  if (profile.id !== "shell" && !useIntercomStore.getState().profilesProbed) {
    await profilesArrived(PROFILES_WAIT_MS);
    profile = resolveLaunchProfile(ctx);
    if (!profile) return;
    if (setupStepOf(profile)) return askForConsent();
  }
  const setup = setupStepOf(profile) ?? null;
  if (setup && ctx.consent !== true) return askForConsent();

  const home = ctx.path ?? currentHome() ?? useWorkspaceStore.getState().home.root;
  const terminals = useTerminalStore.getState();
  const replaced = ctx.session === undefined ? undefined : terminals.sessions.find((s) => s.id === ctx.session && !s.alive);
  if (replaced) await call("terminal_close", { id: replaced.id, reason: "userClose" }, { onError: "log" });

  let session: TerminalSession;
  try {
    session = (await call<TerminalSession>(
      "terminal_open",
      { home, profile: profile.id, resume: ctx.resume === true, setup, name: ctx.name ?? replaced?.name ?? null },
      { onError: "throw" },
    )) as TerminalSession;
  } catch (e) {
    report(e, { onError: "notify" }, "agent.launch");
    return;
  }
  if (!session || typeof session.id !== "number") return;
  useTerminalStore.getState().opened(session, { remember: ctx.fromRow !== true, replace: replaced?.id ?? null });
  // Refused only while a modal holds the commands back; the new session is still chosen.
  if (!(await runCommandAsync("terminal.select", { session: session.id, focus: ctx.focus }))) selectSession(session, ctx.focus);
  useWorkspaceStore.getState().setPanelOpen("terminal", true);
  if (session.kind === "agent") runCommand("agent.setDefault", { value: session.profile });
}

/** The body of `terminal.select`: the session becomes its home's selection, focused when asked. */
export function selectSession(session: TerminalSession, focus?: boolean): void {
  const terminals = useTerminalStore.getState();
  terminals.select(session.home, session.id, isAgentLike(session));
  if (focus === true) terminals.requestFocus(session.id);
}

const terminalPanelOpen = () => useWorkspaceStore.getState().regions.right.open.includes("terminal");

/** The body of `terminal.reveal`. */
export function revealTerminal(): void {
  runCommand(terminalPanelOpen() ? "terminal.ensureShell" : "panel.toggle.terminal");
}

// Opening the panel twice quickly must not start two shells.
let shellLaunch: Promise<unknown> | null = null;

/** The body of `terminal.ensureShell`: a shell when the home has no session, else focus on the one it shows. */
export function ensureShell(): Promise<unknown> {
  if (shellLaunch) return shellLaunch;
  const root = currentHome();
  const own = root === null ? [] : sessionsOf(useTerminalStore.getState().sessions, root);
  if (own.length === 0) {
    shellLaunch = runCommandAsync("agent.launch", { value: "shell", focus: true }).finally(() => {
      shellLaunch = null;
    });
    return shellLaunch;
  }
  const chosen = own.find((s) => s.id === useTerminalStore.getState().selected[root!]) ?? own[0];
  useTerminalStore.getState().requestFocus(chosen.id);
  return Promise.resolve();
}

/** The body of `terminal.revealSession`: enters the session's home when needed, then shows and focuses it. */
export async function revealSession(session: TerminalSession): Promise<void> {
  if (currentHome() !== session.home) {
    await runCommandAsync("workspace.enter", { path: session.home });
    if (currentHome() !== session.home) return;
  }
  useWorkspaceStore.getState().setPanelOpen("terminal", true);
  await runCommandAsync("terminal.select", { session: session.id });
  useTerminalStore.getState().requestFocus(session.id, { reveal: true });
}

/** Whether the home may go: its running sessions are ended once the user agreed. */
export async function endHomeSessions(root: string): Promise<boolean> {
  const own = sessionsOf(useTerminalStore.getState().sessions, root);
  if (own.length === 0) return true;
  const running = await runningTerminals();
  const live = own.filter((s) => running.has(s.id));
  if (live.length > 0) {
    const ok = await confirmTerminalAction({
      message: translate("terminal.confirmRemoveHome", { count: String(live.length) }),
      detail: live.map((s) => s.fullName).join(" · "),
      confirmLabel: translate("terminal.removeAndEnd"),
    });
    if (!ok) return false;
  }
  for (const s of own) await call("terminal_close", { id: s.id, reason: "removeHome" }, { onError: "log" });
  useTerminalStore.getState().homeRemoved(root);
  return true;
}

interface QuitConfirm {
  then: unknown;
  labels?: unknown;
}

/** The running sessions hold a quit back until the user agrees to end them. */
export function listenQuitConfirm(): () => void {
  return listenShell<QuitConfirm>("ql:quit-confirm", (p) => {
    const labels = Array.isArray(p?.labels) ? p.labels.filter((l): l is string => typeof l === "string") : [];
    void confirmTerminalAction({
      message: translate("terminal.confirmQuit", { count: String(labels.length) }),
      detail: labels.join(" · "),
      confirmLabel: translate("terminal.quit"),
    }).then((ok) => {
      if (ok) void call("quit_confirmed", { then: p.then }, { onError: "notify" });
    });
  });
}

/** The sessions the terminal server already runs, their exits, and the quit question. */
export function startTerminalFeed(): () => void {
  let live = true;
  void call<TerminalSession[], TerminalSession[]>("terminal_list", {}, { onError: "log" }, []).then((list) => {
    if (live && Array.isArray(list)) useTerminalStore.getState().sync(list);
  });
  const stopExit = listenShell<{ id: number; code: number | null }>("ql:terminal-exit", (p) => {
    if (p && typeof p.id === "number") useTerminalStore.getState().exited(p.id, p.code ?? null);
  });
  const stopQuit = listenQuitConfirm();
  return () => {
    live = false;
    stopExit();
    stopQuit();
  };
}
