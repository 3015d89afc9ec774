import type { CommandContext } from "./framework";

/** Commands whose action belongs to a part of the program that is not there yet. */
export const NOT_BUILT_COMMANDS: readonly string[] = [];

const marked = new WeakSet<object>();

/** The body of a command whose subsystem is not built: it fails with "not built yet: <id>". */
export function notBuilt(id: string): (ctx: CommandContext) => never {
  const run = (): never => {
    throw new Error("not built yet: " + id);
  };
  marked.add(run);
  return run;
}

export function isNotBuilt(run: unknown): boolean {
  return typeof run === "function" && marked.has(run);
}
