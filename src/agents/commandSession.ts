// The terminal session a command acts on.
import type { CommandContext } from "../commands/framework";
import { focusedTerminalSession } from "../commands/keys";
import { homeRoot } from "../commands/context";
import { workspace } from "../commands/sources";
import { useTerminalStore, type TerminalSession } from "./terminalStore";

/** The session the context names; without one, the focused session, else the current home's selected one. */
export function sessionOf(ctx: CommandContext): TerminalSession | null {
  const { sessions, selected } = useTerminalStore.getState();
  const find = (id: number | null | undefined) => (id == null ? null : (sessions.find((s) => s.id === id) ?? null));
  // A named session that is gone is not stood in for by another one.
  if (ctx.session !== undefined) return find(ctx.session);
  const root = workspace().entered ? homeRoot() : "";
  return find(focusedTerminalSession()) ?? (root === "" ? null : find(selected[root]));
}
