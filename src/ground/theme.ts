import { call, handle, logError } from "../call/call";
import type { MessageKey } from "../i18n";
import { createEmitter } from "../lib/emitter";
import { insideShell, listenShell } from "../call/bridge";
import { patchSettings } from "./settings";

export type EffectiveTheme = "dark" | "light";
export type ThemePreference = "light" | "dark" | null;

/** Local-storage mirror of the effective theme, read by the page's pre-paint script. */
export const THEME_MIRROR_KEY = "ql.theme.effective";
/** The window's query and its change event, as the shell offers them to the page. */
export const WINDOW_THEME_COMMAND = "plugin:window|theme";
export const WINDOW_THEME_EVENT = "window:theme-changed";

const changes = createEmitter<EffectiveTheme>();

export function currentEffectiveTheme(): EffectiveTheme {
  return document.documentElement.classList.contains("dark") ? "dark" : "light";
}

export function applyEffectiveTheme(theme: EffectiveTheme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
  try {
    localStorage.setItem(THEME_MIRROR_KEY, theme);
  } catch {
    // storage unavailable: the next start shows a light first frame, nothing more
  }
  changes.emit(theme);
}

export function onEffectiveThemeChange(callback: (theme: EffectiveTheme) => void): () => void {
  return changes.subscribe(callback);
}

function themeOf(answer: unknown): EffectiveTheme {
  const t = typeof answer === "object" && answer !== null ? (answer as { theme?: unknown }).theme : answer;
  return t === "dark" ? "dark" : "light";
}

function askWindowTheme(): Promise<unknown> {
  return call(WINDOW_THEME_COMMAND, { label: "main" }, { onError: "throw" });
}

/** Reads the window's theme once and applies it; a failure is logged and changes nothing. */
export async function syncWindowTheme(): Promise<void> {
  if (!insideShell()) return;
  const answer = await handle(askWindowTheme(), { onError: "log" }, "read window theme", undefined);
  if (answer !== undefined && answer !== null) applyEffectiveTheme(themeOf(answer));
}

/** Follows the window's theme while inside the shell; answers the function that stops. */
export function watchWindowTheme(): () => void {
  if (!insideShell()) return () => {};
  void syncWindowTheme();
  return listenShell(WINDOW_THEME_EVENT, (payload) => applyEffectiveTheme(themeOf(payload)), (e) =>
    logError("subscribe theme changes", e),
  );
}

export async function setThemePreference(pref: ThemePreference): Promise<void> {
  await patchSettings({ theme: pref });
  await syncWindowTheme();
}

/** Always stores an explicit preference, also when following the system. */
export async function toggleTheme(): Promise<void> {
  const answer = await askWindowTheme().catch(() => undefined);
  await setThemePreference(themeOf(answer) === "dark" ? "light" : "dark");
}

export const themeChoices: ReadonlyArray<{ id: string; title: MessageKey; pref: ThemePreference }> = [
  { id: "view.themeSystem", title: "cmd.themeSystem", pref: null },
  { id: "view.themeLight", title: "cmd.themeLight", pref: "light" },
  { id: "view.themeDark", title: "cmd.themeDark", pref: "dark" },
];
