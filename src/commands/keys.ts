import type { EditorView } from "@codemirror/view";
import {
  allCommands,
  blockedByModal,
  firstKey,
  getCommand,
  runCommand,
  type CommandContext,
  type CommandDef,
} from "./framework";

export type Platform = "mac" | "other";

/** macOS when the browser's platform string begins with "Mac"; no platform string counts as macOS. */
export function currentPlatform(): Platform {
  const p = typeof navigator !== "undefined" ? navigator.platform : "";
  if (!p) return "mac";
  return p.startsWith("Mac") ? "mac" : "other";
}

export type Modifier = "mod" | "ctrl" | "alt" | "shift";
const MODIFIERS: readonly Modifier[] = ["mod", "ctrl", "alt", "shift"];

export interface ParsedBinding {
  mods: Set<Modifier>;
  key: string;
}

export function parseBinding(binding: string): ParsedBinding {
  const tokens = binding.toLowerCase().split("+");
  const key = tokens[tokens.length - 1];
  const mods = new Set<Modifier>();
  for (const t of tokens.slice(0, -1)) if ((MODIFIERS as readonly string[]).includes(t)) mods.add(t as Modifier);
  return { mods, key };
}

export function bindingToEventName(binding: string, platform: Platform = currentPlatform()): string {
  const { mods, key } = parseBinding(binding);
  const parts: string[] = [];
  if (mods.has("mod")) parts.push(platform === "mac" ? "meta" : "ctrl");
  if (mods.has("ctrl")) parts.push("ctrl");
  if (mods.has("alt")) parts.push("alt");
  if (mods.has("shift")) parts.push("shift");
  parts.push(key);
  return parts.join("+");
}

export interface KeyEventLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function normalizeKeyEvent(ev: KeyEventLike): string {
  let name = "";
  if (ev.metaKey) name += "meta+";
  if (ev.ctrlKey) name += "ctrl+";
  if (ev.altKey) name += "alt+";
  if (ev.shiftKey) name += "shift+";
  const key = ev.key.toLowerCase();
  return name + (key === "+" ? "plus" : key);
}

const KEY_SYMBOLS: Record<string, string> = {
  enter: "↩",
  tab: "⇥",
  escape: "Esc",
  backspace: "⌫",
  delete: "⌦",
  space: "Space",
  " ": "Space",
  arrowleft: "←",
  arrowright: "→",
  arrowup: "↑",
  arrowdown: "↓",
  pageup: "PgUp",
  pagedown: "PgDn",
  plus: "+",
};

const MOD_SYMBOLS: Record<Platform, Record<Modifier, string>> = {
  mac: { ctrl: "⌃", alt: "⌥", shift: "⇧", mod: "⌘" },
  other: { ctrl: "Ctrl", alt: "Alt", shift: "Shift", mod: "Ctrl" },
};

const DISPLAY_ORDER: readonly Modifier[] = ["ctrl", "alt", "shift", "mod"];

function keySymbol(key: string): string {
  const sym = KEY_SYMBOLS[key];
  if (sym !== undefined) return sym;
  return [...key].length === 1 || /^f\d{1,2}$/.test(key) ? key.toUpperCase() : key;
}

/** The display parts of a binding: one per key cap. */
export function bindingParts(binding: string, platform: Platform = currentPlatform()): string[] {
  const { mods, key } = parseBinding(binding);
  const parts = DISPLAY_ORDER.filter((m) => mods.has(m)).map((m) => MOD_SYMBOLS[platform][m]);
  parts.push(keySymbol(key));
  return parts;
}

export function formatBinding(binding: string, platform: Platform = currentPlatform()): string {
  return bindingParts(binding, platform).join(platform === "mac" ? "" : "+");
}

/** The text, a blank and the command's first key, or the text alone. */
export function withShortcut(text: string, id: string): string {
  const key = firstKey(id);
  return key ? text + " " + formatBinding(key) : text;
}

/** The display form of a command's first key, or null. */
export function keyBindingText(id: string): string | null {
  const key = firstKey(id);
  return key ? formatBinding(key) : null;
}

export interface Keymaps {
  normal: Map<string, string>;
  passthrough: Map<string, string>;
  editor: Map<string, string>;
  palette: Map<string, string>;
}

export function buildKeymaps(
  commands: readonly CommandDef[] = allCommands(),
  platform: Platform = currentPlatform(),
): Keymaps {
  const maps: Keymaps = { normal: new Map(), passthrough: new Map(), editor: new Map(), palette: new Map() };
  for (const cmd of commands) {
    if (!cmd.keys || cmd.keys.length === 0) continue;
    const scope = cmd.keyScope ?? "app";
    let map: Map<string, string>;
    if (scope === "native") continue;
    else if (scope === "editor") map = maps.editor;
    else if (scope === "palette") map = maps.palette;
    else map = cmd.passthrough ? maps.passthrough : maps.normal;
    for (const binding of cmd.keys) map.set(bindingToEventName(binding, platform), cmd.id);
  }
  return maps;
}

let cached: Keymaps | null = null;

function keymaps(): Keymaps {
  if (!cached) cached = buildKeymaps();
  return cached;
}

/** The only Control combination a focused terminal gives up to the application. */
export const appReserved: Readonly<Record<string, string>> = { "ctrl+`": "panel.toggle.terminal" };

let reservedNames: Set<string> | null = null;

export function terminalOwnsCombo(name: string): boolean {
  const tokens = name.split("+");
  const mods = tokens.slice(0, -1);
  if (!mods.includes("ctrl") || mods.includes("meta")) return false;
  if (!reservedNames) reservedNames = new Set(Object.keys(appReserved).map((b) => bindingToEventName(b, "other")));
  return !reservedNames.has(name);
}

export function routeTerminalKey(ev: KeyEventLike): "app" | "pty" {
  if (ev.metaKey) return "app";
  if (ev.ctrlKey && !terminalOwnsCombo(normalizeKeyEvent(ev))) return "app";
  return "pty";
}

export function focusedTerminalSession(): number | null {
  if (typeof document === "undefined") return null;
  let el: Element | null = document.activeElement;
  while (el) {
    const v = el.getAttribute("data-ql-terminal-session");
    if (v !== null) {
      const n = Number(v);
      return Number.isFinite(n) ? n : null;
    }
    el = el.parentElement;
  }
  return null;
}

function onGlobalKeyDown(ev: KeyboardEvent): void {
  const name = normalizeKeyEvent(ev);
  if (terminalOwnsCombo(name) && focusedTerminalSession() !== null) return;
  const maps = keymaps();
  const pass = maps.passthrough.get(name);
  if (pass !== undefined) {
    if (runCommand(pass, undefined, { source: "keyboard" })) {
      ev.preventDefault();
      ev.stopPropagation();
    }
    return;
  }
  const id = maps.normal.get(name);
  if (id !== undefined) {
    ev.preventDefault();
    ev.stopPropagation();
    runCommand(id, undefined, { source: "keyboard" });
  }
}

/** The window's key handler for command bindings; the keymaps are rebuilt at the next key press. */
export function installGlobalKeyHandler(target: Window = window): () => void {
  cached = null;
  target.addEventListener("keydown", onGlobalKeyDown, true);
  return () => target.removeEventListener("keydown", onGlobalKeyDown, true);
}

/** Runs an editor-scope binding; the editor puts this first so it sees every key. */
export function editorCommandKeys(view: EditorView, ev: KeyEventLike): boolean {
  const id = keymaps().editor.get(normalizeKeyEvent(ev));
  if (id === undefined) return false;
  const cmd = getCommand(id);
  if (cmd && blockedByModal(cmd, "keyboard")) return true;
  return runCommand(id, { editor: view }, { source: "keyboard" });
}

/** The palette's key hook: runs a palette-scope binding with the palette's context. */
export function runPaletteKey(ev: KeyEventLike, ctx: CommandContext): boolean {
  const id = keymaps().palette.get(normalizeKeyEvent(ev));
  if (id === undefined) return false;
  return runCommand(id, ctx, { source: "palette" });
}

/** The text followed by the display form of the command's first key; the name the shell's parts use. */
export const shortcutText = withShortcut;
