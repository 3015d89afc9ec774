/**
 * The link from the shared controls to the command registry. The registry installs itself here
 * when it starts; until then actions and key hints do nothing.
 */
export interface CommandHost {
  /** Runs an app command as a user action; a failure becomes an error notice. */
  run(command: string, ctx: unknown): void | Promise<unknown>;
  /** The display text of the command's first key binding, or null. */
  firstBinding(command: string): string | null;
}

const none: CommandHost = {
  run: () => {},
  firstBinding: () => null,
};

let host: CommandHost = none;

export function setCommandHost(next: CommandHost | null): void {
  host = next ?? none;
}

export function runAppCommand(command: string, ctx?: unknown): void {
  void host.run(command, ctx ?? {});
}

export function firstBindingText(command: string): string | null {
  return host.firstBinding(command);
}
