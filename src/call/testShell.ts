// A stand-in for the page interface the shell injects: commands answer from a table.
import type { ShellEvent } from "./bridge";

export type Answer = { ok: unknown } | { err: unknown };

export function installFakeShell(answers: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  const listeners = new Map<string, Set<(e: ShellEvent) => void>>();
  const q = {
    invoke(cmd: string, args?: unknown) {
      calls.push({ cmd, args });
      const a = answers[cmd];
      const r = typeof a === "function" ? a(args) : (a ?? { err: `Command ${cmd} not found` });
      return "ok" in r ? Promise.resolve(r.ok) : Promise.reject(r.err);
    },
    listen(event: string, fn: (e: ShellEvent) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(fn);
      return () => set!.delete(fn);
    },
    convertFileSrc: (p: string) => "asset://localhost/" + encodeURIComponent(p),
    onBeforeQuit: () => () => {},
  };
  (window as unknown as { __QUILLORY__?: unknown }).__QUILLORY__ = q;
  return {
    calls,
    emit(event: string, payload: unknown) {
      for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, payload });
    },
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    remove() {
      delete (window as unknown as { __QUILLORY__?: unknown }).__QUILLORY__;
    },
  };
}
