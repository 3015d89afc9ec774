// Where a command finds its target: the context first, then what the window shows.
import type { EditorView } from "@codemirror/view";
import { insideShell } from "../call/bridge";
import { agentBridgeAvailable } from "../ground/panelModel";
import type { CommandContext } from "./framework";
import { focusedTerminalSession } from "./keys";
import type { Tab } from "../workspace/store";
import { currentEditorView, documentStore, rememberedHomes, workspace } from "./sources";

function tabs(): readonly Tab[] {
  return workspace().tabs;
}

/** A path as the homes compare it: no trailing slash but on a root (a backslash is part of a name). */
export function comparablePath(path: string): string {
  return path.length > 1 ? path.replace(/\/+$/, "") || "/" : path;
}

export function documentPath(): string | null {
  return documentStore().path;
}

export function currentTabPath(): string | null {
  const path = documentPath();
  return path !== null && tabs().some((t) => t.path === path) ? path : null;
}

export function tabOf(path: string | null): Tab | null {
  return path === null ? null : (tabs().find((t) => t.path === path) ?? null);
}

export function tabPathOf(ctx: CommandContext): string | null {
  if (ctx.path === undefined) return currentTabPath();
  return tabOf(ctx.path) ? ctx.path : null;
}

export function terminalOf(ctx: CommandContext): number | null {
  return ctx.path === undefined ? focusedTerminalSession() : null;
}

export function homeRoot(): string {
  return workspace().home.root;
}

export function isHomeRoot(ctx: CommandContext): boolean {
  const root = homeRoot();
  return typeof ctx.path === "string" && root !== "" && comparablePath(ctx.path) === comparablePath(root);
}

export function fileOf(ctx: CommandContext): string | null {
  return ctx.path ?? documentPath();
}

export function editorOf(ctx: CommandContext): EditorView | null {
  return ctx.editor ?? currentEditorView();
}

export function hasTabs(): boolean {
  return tabs().length > 0;
}

export function hasDocument(): boolean {
  return documentPath() !== null;
}

export function hasSeveralHomes(): boolean {
  return rememberedHomes().length >= 2;
}

export function inShell(): boolean {
  return insideShell();
}

/** The agent bridge, as the capabilities answered it; this build has none. */
export function bridgeAvailable(): boolean {
  return agentBridgeAvailable();
}

export function isReadOnly(view: EditorView | null): boolean {
  return !!view && view.state.readOnly;
}
