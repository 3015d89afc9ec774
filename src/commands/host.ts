import { setCommandHost } from "../ground/commandHost";
import { runCommand, type CommandContext } from "./framework";
import { keyBindingText } from "./keys";

/** Lets the shared controls run commands and show their keys; the answer removes the link. */
export function installCommandHost(): () => void {
  setCommandHost({
    run: (id, ctx) => void runCommand(id, (ctx ?? {}) as CommandContext, { source: "ui" }),
    firstBinding: keyBindingText,
  });
  return () => setCommandHost(null);
}
