import { syntaxTree } from "@codemirror/language";
import type { EditorView } from "@codemirror/view";
import { logError, report } from "../call/call";
import { pushNotice } from "../call/notices";
import type { MenuItem } from "../ground/controls/Menu";
import type { IconName } from "../ground/controls/Icon";
import type { ReactNode } from "react";
import { isModalOpen } from "../ground/controls/dismiss";
import { copyText } from "../ground/clipboard";
import { currentEditor } from "../ground/editorHandle";

/** How a coding agent may reach a command. */
export type AgentReach =
  | { readonly via: "execute" }
  | { readonly via: "none"; readonly because: "chrome" | "gesture" | "user-only" | "agent-native" }
  | { readonly via: "tool"; readonly tool: string }
  | { readonly via: "gap"; readonly why: string };

export const AGENT = {
  execute: { via: "execute" } as AgentReach,
  chrome: { via: "none", because: "chrome" } as AgentReach,
  gesture: { via: "none", because: "gesture" } as AgentReach,
  userOnly: { via: "none", because: "user-only" } as AgentReach,
  native: { via: "none", because: "agent-native" } as AgentReach,
  tool: (name: string): AgentReach => ({ via: "tool", tool: name }),
  gap: (why: string): AgentReach => ({ via: "gap", why }),
} as const;

export type CommandGroup =
  | "view"
  | "agent"
  | "app"
  | "tab"
  | "file"
  | "session"
  | "palette"
  | "mode"
  | "edit"
  | "workspace"
  | "help"
  | "table"
  | "navigation";

export type KeyScope = "app" | "editor" | "palette" | "native";

/** What a caller hands a command; each command reads only the keys it documents. */
export interface CommandContext {
  path?: string;
  isDir?: boolean;
  pin?: boolean;
  surface?: string;
  editor?: EditorView;
  session?: number;
  panel?: string;
  text?: string;
  pos?: number;
  value?: string;
  name?: string;
  shown?: boolean;
  focus?: boolean;
  resume?: boolean;
  consent?: boolean;
  fromRow?: boolean;
}

export const EMPTY_CONTEXT: CommandContext = Object.freeze({});

export type CommandState = { state: "hidden" } | { state: "disabled"; reason: string } | { state: "enabled" };

export type RunSource = "keyboard" | "native-menu" | "tray" | "palette" | "context-menu" | "ui" | "agent";

export interface CommandDef {
  id: string;
  agent: AgentReach;
  title: () => string;
  label?: (ctx: CommandContext) => string | null | undefined;
  group: CommandGroup;
  keys?: readonly string[];
  keyScope?: KeyScope;
  passthrough?: boolean;
  modalSafe?: boolean;
  palette?: boolean;
  danger?: boolean;
  /** False for a command that never reads the editor's text (a mode switch): the runner then does not parse up to the cursor first. */
  readsSyntax?: boolean;
  when?: (ctx: CommandContext) => boolean;
  disabledReason?: (ctx: CommandContext) => string | null | undefined;
  /** Run while disabled (a key, a click), it shows its reason as a notice instead of doing nothing. */
  explainDisabled?: boolean;
  /** Exactly one of `run` and `copy`. */
  run?: (ctx: CommandContext) => unknown;
  copy?: (ctx: CommandContext) => string | null | Promise<string | null>;
}

const registry = new Map<string, CommandDef>();

/** Adds the records in order; a faulty record throws and stops the rest of the list. */
export function registerCommands(defs: readonly CommandDef[]): void {
  for (const def of defs) {
    if ((def.run === undefined) === (def.copy === undefined)) {
      throw new Error("command " + def.id + ": declare exactly one of run / copy");
    }
    if (!def.agent) throw new Error("command " + def.id + ": declare its agent reach (AGENT.*)");
    registry.set(def.id, def);
  }
}

export function registerCommand(def: CommandDef): void {
  registerCommands([def]);
}

export function getCommand(id: string): CommandDef | undefined {
  return registry.get(id);
}

export function allCommands(): CommandDef[] {
  return [...registry.values()];
}

export function commandState(cmd: CommandDef, ctx: CommandContext = EMPTY_CONTEXT): CommandState {
  if (cmd.when && !cmd.when(ctx)) return { state: "hidden" };
  const reason = cmd.disabledReason ? cmd.disabledReason(ctx) : null;
  if (reason) return { state: "disabled", reason };
  return { state: "enabled" };
}

export function commandLabel(cmd: CommandDef, ctx: CommandContext = EMPTY_CONTEXT): string {
  const label = cmd.label ? cmd.label(ctx) : null;
  return label ? label : cmd.title();
}

export function firstKey(id: string): string | null {
  const keys = registry.get(id)?.keys;
  return keys && keys.length > 0 ? keys[0] : null;
}

export function blockedByModal(cmd: CommandDef, source: RunSource): boolean {
  return (source === "keyboard" || source === "native-menu") && !cmd.modalSafe && isModalOpen();
}

export interface RunOptions {
  source?: RunSource;
}

/**
 * What the commands need of the layers above them, installed with the registration of the
 * program's commands; until then a command acts on the tree as far as it is parsed.
 */
export interface CommandsHost {
  /** Grows a view's syntax tree to a place by the editor's own parse window. */
  growTree(view: EditorView, pos: number): void;
}

let commandsHost: CommandsHost | null = null;

/** Installs the commands' host; null, or the answer, removes it. */
export function installCommandsHost(next: CommandsHost | null): () => void {
  commandsHost = next;
  return () => {
    if (commandsHost === next) commandsHost = null;
  };
}

/** The editor a command acts on, with its syntax tree grown to the cursor. */
function prepareEditor(ctx: CommandContext): void {
  const view = ctx.editor ?? currentEditor()?.view;
  if (!view) return;
  // A tree over the whole document already reaches the cursor.
  if (syntaxTree(view.state).length >= view.state.doc.length) return;
  if (!commandsHost) return;
  try {
    commandsHost.growTree(view, view.state.selection.main.head);
  } catch (e) {
    logError("syntax tree before command", e);
  }
}

function admit(id: string, ctx: CommandContext, source: RunSource): CommandDef | null {
  const cmd = registry.get(id);
  if (!cmd) return null;
  // A parse up to a cursor deep in a long document can take seconds.
  if (cmd.readsSyntax !== false) prepareEditor(ctx);
  const state = commandState(cmd, ctx);
  if (state.state === "disabled" && cmd.explainDisabled && source !== "agent") {
    pushNotice({ kind: "info", msg: state.reason, key: "disabled:" + id });
  }
  if (state.state !== "enabled") return null;
  if (blockedByModal(cmd, source)) return null;
  if (source === "agent" && cmd.agent.via !== "execute") return null;
  return cmd;
}

function reportFailure(id: string, error: unknown): void {
  const label = "command " + id;
  if (error && typeof error === "object" && (error as { presented?: unknown }).presented === true) {
    logError(label, error);
  } else {
    report(error, { onError: "notify" }, label);
  }
}

async function execute(cmd: CommandDef, ctx: CommandContext): Promise<void> {
  try {
    if (cmd.copy) {
      const text = await cmd.copy(ctx);
      if (text !== null && text !== undefined) await copyText(text);
    } else {
      await cmd.run!(ctx);
    }
  } catch (e) {
    reportFailure(cmd.id, e);
  }
}

/** Starts a command; answers whether it was started. Failures while running become notices. */
export function runCommand(id: string, ctx: CommandContext = EMPTY_CONTEXT, options: RunOptions = {}): boolean {
  const cmd = admit(id, ctx, options.source ?? "ui");
  if (!cmd) return false;
  void execute(cmd, ctx);
  return true;
}

/** As `runCommand`, answering once the command has finished. */
export async function runCommandAsync(
  id: string,
  ctx: CommandContext = EMPTY_CONTEXT,
  options: RunOptions = {},
): Promise<boolean> {
  const cmd = admit(id, ctx, options.source ?? "ui");
  if (!cmd) return false;
  await execute(cmd, ctx);
  return true;
}

export interface MenuEntry {
  id: string;
  ctx?: CommandContext;
  label?: string;
  icon?: IconName;
  mark?: ReactNode;
  trailing?: string;
  active?: boolean;
}

export interface CommandMenuOptions {
  ctx?: CommandContext;
  source?: RunSource;
  label?: (id: string, ctx: CommandContext) => string | null | undefined;
  run?: (id: string, ctx: CommandContext) => void;
}

/** Menu rows from groups of command ids: hidden commands left out, separators between groups. */
export function buildCommandMenu(
  groups: ReadonlyArray<ReadonlyArray<string | MenuEntry>>,
  options: CommandMenuOptions = {},
): MenuItem[] {
  const menuCtx = options.ctx ?? EMPTY_CONTEXT;
  const source = options.source ?? "context-menu";
  const run = options.run ?? ((id: string, ctx: CommandContext) => void runCommand(id, ctx, { source }));
  const out: MenuItem[] = [];
  for (const group of groups) {
    const rows: MenuItem[] = [];
    for (const raw of group) {
      const entry: MenuEntry = typeof raw === "string" ? { id: raw } : raw;
      const cmd = registry.get(entry.id);
      if (!cmd) continue;
      const ctx = entry.ctx ?? menuCtx;
      const state = commandState(cmd, ctx);
      if (state.state === "hidden") continue;
      const label = entry.label ?? (options.label?.(entry.id, ctx) || commandLabel(cmd, ctx));
      rows.push({
        label,
        icon: entry.icon,
        mark: entry.mark,
        trailing: entry.trailing,
        active: entry.active,
        danger: cmd.danger,
        disabled: state.state === "disabled" ? state.reason : undefined,
        onSelect: () => run(entry.id, ctx),
      });
    }
    if (rows.length === 0) continue;
    if (out.length > 0) out.push({ separator: true });
    out.push(...rows);
  }
  return out;
}
