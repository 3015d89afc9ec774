// The terminal emulator's colours and font, read from the style sheet's --term-* properties.
import { MONO_FONT } from "../editor/core/theme";

const NUM = String.raw`([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)`;
const OKLCH = new RegExp(
  String.raw`^oklch\(\s*${NUM}(%?)\s+${NUM}\s+${NUM}(?:deg)?\s*(?:\/\s*${NUM}(%?)\s*)?\)$`,
  "i",
);

function hex2(v: number): string {
  return Math.round(Math.min(1, Math.max(0, v)) * 255)
    .toString(16)
    .padStart(2, "0");
}

function encode(linear: number): number {
  const c = Math.min(1, Math.max(0, linear));
  return c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055;
}

/** An oklch() value as a hex colour (eight digits with an alpha); any other value trimmed. */
export function termColour(value: string): string {
  const v = value.trim();
  const m = OKLCH.exec(v);
  if (!m) return v;
  const L = Number(m[1]) / (m[2] ? 100 : 1);
  const C = Number(m[3]);
  const h = (Number(m[4]) * Math.PI) / 180;
  const a = C * Math.cos(h);
  const b = C * Math.sin(h);
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const mm = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const r = 4.0767416621 * l - 3.3077115913 * mm + 0.2309699292 * s;
  const g = -1.2684380046 * l + 2.6097574011 * mm - 0.3413193965 * s;
  const bl = -0.0041960863 * l - 0.7034186147 * mm + 1.707614701 * s;
  let out = "#" + hex2(encode(r)) + hex2(encode(g)) + hex2(encode(bl));
  if (m[5] !== undefined) out += hex2(Number(m[5]) / (m[6] ? 100 : 1));
  return out;
}

export const ANSI_NAMES = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
] as const;

export type TerminalTheme = Record<string, string>;

/** The emulator theme from the root element's custom properties as they stand now. */
export function terminalTheme(root: Element = document.documentElement): TerminalTheme {
  const css = getComputedStyle(root);
  const read = (name: string) => termColour(css.getPropertyValue(name));
  const theme: TerminalTheme = {
    foreground: read("--term-fg"),
    background: read("--term-bg"),
    cursor: read("--term-cursor"),
    cursorAccent: read("--term-bg"),
    selectionBackground: read("--term-selection"),
  };
  ANSI_NAMES.forEach((name, i) => (theme[name] = read(`--term-ansi-${i}`)));
  return theme;
}

/** 12 px at zoom 1, to one decimal. */
export function terminalFontSize(zoom: number): number {
  return Math.round(12 * zoom * 10) / 10;
}

export const TERMINAL_FONT = MONO_FONT;
