// Ending a terminal session from the panel: ask first while its program still runs.
import { call } from "../call/call";
import { translate } from "../i18n";
import { useWorkspaceStore } from "../workspace/store";
import { confirmTerminalAction } from "./launch";
import { runningTerminals, sessionsOf, useTerminalStore, type TerminalSession } from "./terminalStore";

/** The body of `terminal.closeSession`; answers whether the session was closed. */
export async function closeTerminalSession(session: TerminalSession): Promise<boolean> {
  if (session.alive && (await runningTerminals()).has(session.id)) {
    const ok = await confirmTerminalAction({
      message: translate("terminal.confirmClose", { name: session.fullName || session.name }),
      confirmLabel: translate("terminal.endSession"),
    });
    if (!ok) return false;
  }
  await call("terminal_close", { id: session.id, reason: "userClose" }, { onError: "notify" });
  useTerminalStore.getState().closed(session.id);
  const ws = useWorkspaceStore.getState();
  const home = ws.entered ? ws.home.root : null;
  if (session.home === home && sessionsOf(useTerminalStore.getState().sessions, home).length === 0) {
    ws.setPanelOpen("terminal", false);
  }
  return true;
}
