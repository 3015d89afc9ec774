// Where the user lands when the page starts, and how files handed over later are opened.
import { listenWatchPresence } from "../agents/presence";
import { call, pushNotice, report } from "../call";
import { translate } from "../i18n";
import { installPendingReveal } from "../editor/host/EditorHost";
import { currentEditor } from "../editor/core/state";
import { listenShell } from "../call/bridge";
import { readPref, UI_PREF_KEYS } from "../ground/prefs";
import { activeHome, positionsChanged } from "../workspace/homeMemory";
import { documents, SIDEBAR_DEFAULT_WIDTH } from "../workspace/links";
import { migrateSessions } from "../workspace/migration";
import { useWorkspaceStore, watchDocumentPath } from "../workspace/store";
import { syncTrayState } from "../workspace/tray";

export interface OpenRequest {
  path: string;
  waitId?: number | null;
  source?: string | null;
  reveal?: { heading: string; revealId: number } | null;
  folder?: boolean;
  /** The path's bytes are not UTF-8: `path` is only their display, maybe another file's name. */
  unsupportedName?: boolean;
}

interface WelcomeNote {
  path: string;
}

const ws = () => useWorkspaceStore.getState();

// Hand-overs wait for the start-up routing: one drained before it settles could land in the
// last home instead of the handed-over file's. Drains run one at a time.
let routed: Promise<unknown> = new Promise(() => {});
let markRouted: () => void = () => {};
let drainChain: Promise<unknown> = Promise.resolve();

function resetRouting(): void {
  routed = new Promise<void>((resolve) => {
    markRouted = resolve;
  });
  drainChain = routed;
}
resetRouting();

async function probeGitRoot(path: string): Promise<string | null> {
  const answer = await call<{ root: string | null }>("git_root_of", { path }, { onError: "throw" });
  return answer?.root ?? null;
}

export async function runStartup(): Promise<void> {
  try {
    const home = await call<string, string>("default_home_dir", {}, { onError: "log" }, "");
    ws().setDefaultRoot(typeof home === "string" ? home : "");
    const defaultRoot = ws().defaultRoot;
    const width = readPref<unknown>(UI_PREF_KEYS.sidebarWidth, SIDEBAR_DEFAULT_WIDTH);
    await migrateSessions({
      probe: probeGitRoot,
      defaultRoot: defaultRoot === "" ? null : defaultRoot,
      sidebarOpen: readPref<unknown>(UI_PREF_KEYS.sidebarCollapsed, false) !== true,
      sidebarWidth: typeof width === "number" && Number.isFinite(width) ? width : SIDEBAR_DEFAULT_WIDTH,
    });
    const queue = await call<OpenRequest[]>("take_pending_open", {}, { onError: "throw" });
    const requests = Array.isArray(queue) ? queue : [];
    for (const r of requests) await openLaunchRequest(r);
    if (ws().entered) return;
    const welcome =
      requests.length === 0 ? await call<WelcomeNote | null, null>("welcome_startup", {}, { onError: "log" }, null) : null;
    const last = activeHome();
    if (last !== null) await ws().enterHome(last);
    if (!ws().entered) await ws().enterHome(ws().defaultRoot, { kind: "default" });
    if (welcome && typeof welcome.path === "string") {
      await ws().openPath(welcome.path, { pin: true, initialCursor: "start" });
      await call("mark_welcome_seeded", {}, { onError: "log" });
    }
  } finally {
    markRouted();
  }
}

export async function openLaunchRequest(request: OpenRequest): Promise<void> {
  if (request.unsupportedName === true) {
    pushNotice({ kind: "error", msg: translate("err.NAME_NOT_UTF8", { path: request.path }) });
    settleUnopened(request, request.waitId ?? undefined);
    return;
  }
  if (request.folder === true || (await call<boolean>("is_dir", { path: request.path }, { onError: "log" })) === true) {
    await ws().openFolder(request.path);
    return;
  }
  if (request.reveal) {
    const { heading, revealId } = request.reveal;
    // The editor host reveals it once the document is shown; a document already shown is
    // revealed now, through the same check run once.
    ws().setPendingReveal({ path: request.path, heading, revealId });
    if (documents().path() === request.path && currentEditor() !== null) {
      installPendingReveal()();
      ws().pinTab(request.path);
      return;
    }
  }
  const session =
    request.waitId !== undefined && request.waitId !== null
      ? { waitId: request.waitId, ...(request.source ? { source: request.source } : {}) }
      : undefined;
  let opened = false;
  try {
    opened = await ws().openPath(request.path, { pin: session === undefined, session });
  } finally {
    // The program waiting behind the hand-over learns that nothing was opened.
    if (!opened) settleUnopened(request, session?.waitId);
  }
}

function settleUnopened(request: OpenRequest, waitId: number | undefined): void {
  if (waitId !== undefined) void call("session_complete", { waitId, outcome: "discarded" }, { onError: "log" });
  const reveal = ws().pendingReveal;
  if (request.reveal && reveal && reveal.revealId === request.reveal.revealId) {
    ws().setPendingReveal(null);
    void call("reveal_complete", { revealId: reveal.revealId, found: false }, { onError: "log" });
  }
}

export function drainPendingOpens(): Promise<boolean> {
  const run = drainChain.then(async () => {
    const queue = await call<OpenRequest[], OpenRequest[]>("take_pending_open", {}, { onError: "notify" }, []);
    if (!Array.isArray(queue) || queue.length === 0) return false;
    for (const r of queue) await openLaunchRequest(r);
    return true;
  });
  drainChain = run.catch(() => undefined);
  return run;
}

/** The page's listener of hand-overs: every event drains the native queue. */
export function listenPendingOpen(): () => void {
  return listenShell("ql:pending-open", () => {
    drainPendingOpens().catch((e) => report(e, { onError: "notify" }, "pending open"));
  });
}

/** The workspace's listeners for the life of the window root; answers their remover. */
export function installWorkspaceListeners(): () => void {
  const stops = [
    listenPendingOpen(),
    listenShell<number>("ql:session-detached", (waitId) => {
      if (typeof waitId === "number") ws().detachSession(waitId);
    }),
    listenWatchPresence(),
    watchDocumentPath(),
    // A file that became the most recent of its home moves up in the tray's list.
    positionsChanged.subscribe(() => syncTrayState()),
  ];
  return () => {
    for (const stop of stops) stop();
  };
}

export const installStartupListeners = installWorkspaceListeners;

/** For tests: a fresh page's routing state. */
export function resetStartup(): void {
  resetRouting();
}
