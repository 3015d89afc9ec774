// One terminal emulator per listed session, made as soon as the session is listed so none of
// its output is missed, whether or not the panel shows it.
import { FitAddon } from "@xterm/addon-fit";
import { Terminal, type ITheme } from "@xterm/xterm";
import { call } from "../call/call";
import { openChannel, type OutputChannel } from "../call/channel";
import { routeTerminalKey } from "../commands/keys";
import { contentZoom, onContentZoomChange } from "../editor/core/theme";
import { openExternal } from "../editor/live/links";
import { onEffectiveThemeChange } from "../ground/theme";
import { TERMINAL_FONT, terminalFontSize, terminalTheme } from "./terminalTheme";

export type Chunk = string | Uint8Array | number[];

/** What the manager needs of an emulator; xterm's Terminal has it all. */
export interface EmulatorLike {
  readonly cols: number;
  readonly rows: number;
  options: { fontSize?: number; theme?: ITheme };
  open(parent: HTMLElement): void;
  write(data: string | Uint8Array): void;
  onData(listener: (data: string) => void): { dispose(): void };
  attachCustomKeyEventHandler(handler: (ev: KeyboardEvent) => boolean): void;
  focus(): void;
  scrollToBottom(): void;
  dispose(): void;
}

export interface FitLike {
  fit(): void;
}

export interface EmulatorParts {
  term: EmulatorLike;
  fit: FitLike;
}

export interface EmulatorEntry extends EmulatorParts {
  id: number;
  host: HTMLDivElement;
  opened: boolean;
  channel: OutputChannel;
  input: { dispose(): void };
}

function xtermParts(): EmulatorParts {
  const term = new Terminal({
    fontFamily: TERMINAL_FONT,
    fontSize: terminalFontSize(contentZoom()),
    cursorBlink: true,
    scrollback: 10_000,
    allowProposedApi: false,
    theme: terminalTheme(),
    linkHandler: {
      allowNonHttpProtocols: true,
      // Every scheme goes through the guarded opener, which asks before anything unusual.
      activate: (_ev, text) => void openExternal(text),
    },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  return { term, fit };
}

let makeParts: () => EmulatorParts = xtermParts;

/** For tests: what a new emulator is made of. */
export function setEmulatorFactory(factory: (() => EmulatorParts) | null): void {
  makeParts = factory ?? xtermParts;
}

const emulators = new Map<number, EmulatorEntry>();

export function emulatorOf(id: number): EmulatorEntry | undefined {
  return emulators.get(id);
}

export function emulatorIds(): number[] {
  return [...emulators.keys()];
}

function toData(chunk: Chunk): string | Uint8Array {
  return typeof chunk === "string" || chunk instanceof Uint8Array ? chunk : Uint8Array.from(chunk);
}

function backlogOf(answer: unknown): Chunk | null {
  if (typeof answer === "string" || answer instanceof Uint8Array || Array.isArray(answer)) return answer as Chunk;
  if (answer && typeof answer === "object" && "backlog" in answer) return backlogOf((answer as { backlog: unknown }).backlog);
  return null;
}

/** Streams a session's output: chunks that come during the attach wait behind the backlog. */
function attach(id: number, term: EmulatorLike): OutputChannel {
  let held: Chunk[] | null = [];
  const channel = openChannel<Chunk>((chunk) => {
    if (held) held.push(chunk);
    else term.write(toData(chunk));
  });
  void call("terminal_attach", { id, output: channel.arg }, { onError: "log" }).then((answer) => {
    const backlog = backlogOf(answer);
    if (backlog !== null && backlog.length > 0) term.write(toData(backlog));
    const queued = held ?? [];
    held = null;
    for (const chunk of queued) term.write(toData(chunk));
  });
  return channel;
}

function create(id: number): EmulatorEntry {
  const { term, fit } = makeParts();
  const host = document.createElement("div");
  // Sized inline: the fit reads the host's own box, whatever style sheet the page has.
  host.style.width = "100%";
  host.style.height = "100%";
  host.setAttribute("data-ql-terminal-session", String(id));
  term.attachCustomKeyEventHandler((ev) => routeTerminalKey(ev) === "pty");
  const input = term.onData((data) => void call("terminal_write", { id, data }, { onError: "log" }));
  const channel = attach(id, term);
  return { id, term, fit, host, opened: false, channel, input };
}

function dispose(entry: EmulatorEntry): void {
  entry.channel.close();
  entry.input.dispose();
  entry.term.dispose();
  entry.host.remove();
  emulators.delete(entry.id);
}

/** Disposes the emulators of sessions no longer listed and makes one for each new session. */
export function syncEmulators(ids: readonly number[]): void {
  const keep = new Set(ids);
  for (const entry of [...emulators.values()]) if (!keep.has(entry.id)) dispose(entry);
  for (const id of ids) if (!emulators.has(id)) emulators.set(id, create(id));
}

/** Fits an open emulator on the page to its host and tells the terminal server the size. */
export function fitEmulator(entry: EmulatorEntry): void {
  if (!entry.opened || !entry.host.isConnected) return;
  try {
    entry.fit.fit();
  } catch {
    return;
  }
  void call("terminal_resize", { id: entry.id, cols: entry.term.cols, rows: entry.term.rows }, { onError: "log" });
}

/** Puts a session's host into a viewport, opening the emulator the first time. */
export function showEmulator(entry: EmulatorEntry, viewport: HTMLElement): void {
  if (entry.host.parentElement !== viewport) viewport.append(entry.host);
  if (!entry.opened) {
    entry.term.open(entry.host);
    entry.opened = true;
  }
  fitEmulator(entry);
}

let pendingFocus: number | null = null;

export function focusEmulator(id: number, reveal: boolean): void {
  const entry = emulators.get(id);
  if (entry && reveal) entry.term.scrollToBottom();
  if (entry && entry.opened && entry.host.isConnected) {
    pendingFocus = null;
    entry.term.focus();
  } else pendingFocus = id;
}

/** Focuses a just-shown emulator when a focus request was waiting for it. */
export function takePendingFocus(entry: EmulatorEntry): void {
  if (pendingFocus !== entry.id) return;
  pendingFocus = null;
  entry.term.focus();
}

/** Follows the theme and the content zoom for every emulator; answers the remover. */
export function followAppearance(): () => void {
  const stopTheme = onEffectiveThemeChange(() => {
    const theme = terminalTheme();
    for (const e of emulators.values()) e.term.options.theme = theme;
  });
  const stopZoom = onContentZoomChange((zoom) => {
    for (const e of emulators.values()) {
      e.term.options.fontSize = terminalFontSize(zoom);
      fitEmulator(e);
    }
  });
  return () => {
    stopTheme();
    stopZoom();
  };
}

/** For tests: no emulators. */
export function disposeAllEmulators(): void {
  for (const entry of [...emulators.values()]) dispose(entry);
  pendingFocus = null;
}
