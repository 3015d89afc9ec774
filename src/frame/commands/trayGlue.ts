// Tray actions and application-menu clicks become command runs.
import { call } from "../../call/call";
import { insideShell, listenShell } from "../../call/bridge";
import { syncTrayState } from "../../workspace/tray";
import { runCommand, type CommandContext } from "../../commands/framework";

export interface TrayAction {
  kind: string;
  arg?: string | null;
}

const present = (arg: string | null | undefined): arg is string => typeof arg === "string" && arg !== "";

/** The command a tray action runs, with its context; null for none. */
export function trayActionToCommand(action: TrayAction): { id: string; ctx: CommandContext } | null {
  const { kind, arg } = action;
  switch (kind) {
    case "new-note":
      return { id: "file.newTab", ctx: {} };
    case "new-note-from-text":
      return { id: "file.newFromText", ctx: { text: arg ?? "" } };
    case "reveal-session":
      // A number past 2^53 - 1 has lost digits and would name another session.
      return present(arg) && /^[+-]?\d+$/.test(arg.trim()) && Number.isSafeInteger(Number(arg))
        ? { id: "terminal.revealSession", ctx: { session: Number(arg) } }
        : null;
    case "open-settings":
      return { id: "app.openSettings", ctx: {} };
    case "enter-home":
      return present(arg) ? { id: "workspace.enter", ctx: { path: arg } } : null;
    case "open-recent":
      return present(arg) ? { id: "file.openPath", ctx: { path: arg, pin: true } } : null;
    default:
      return null;
  }
}

export function handleTrayAction(action: TrayAction): void {
  const target = trayActionToCommand(action);
  if (target) runCommand(target.id, target.ctx, { source: "tray" });
}

/** Runs the tray actions queued while there was no window, in order. */
export async function drainPendingActions(): Promise<void> {
  if (!insideShell()) return;
  const actions = await call<TrayAction[], TrayAction[]>("take_pending_actions", {}, { onError: "log" }, []);
  for (const action of Array.isArray(actions) ? actions : []) handleTrayAction(action);
}

/** Listens for the menu's and the tray's events and sends the tray its homes once; answers the cleanup. */
export function listenTrayAndMenu(): () => void {
  const stops = [
    listenShell<{ id?: unknown }>("ql:menu-command", (p) => {
      if (typeof p?.id === "string") runCommand(p.id, {}, { source: "native-menu" });
    }),
    listenShell("ql:new-note", () => handleTrayAction({ kind: "new-note" })),
    listenShell<{ text?: string }>("ql:new-note-from-text", (p) =>
      handleTrayAction({ kind: "new-note-from-text", arg: p?.text }),
    ),
    listenShell<{ session?: number | null }>("ql:reveal-session", (p) =>
      handleTrayAction({
        kind: "reveal-session",
        arg: typeof p?.session === "number" ? String(p.session) : null,
      }),
    ),
    listenShell("ql:open-settings", () => handleTrayAction({ kind: "open-settings" })),
    listenShell<{ path?: string }>("ql:enter-home", (p) => handleTrayAction({ kind: "enter-home", arg: p?.path })),
    listenShell<{ path?: string }>("ql:open-recent", (p) => handleTrayAction({ kind: "open-recent", arg: p?.path })),
  ];
  syncTrayState();
  return () => {
    for (const stop of stops) stop();
  };
}
