import { create } from "zustand";
import { call, errorMessage, handle } from "../call";
import { runCommandAsync } from "../commands";
import { useDocumentStore } from "../documents";
import { getUiLanguage, translate } from "../i18n";
import { toUiPath } from "../lib/paths";
import { getSettings, onSettingsChanged, patchSettings, type Settings } from "../ground/settings";
import { joinList, type AgentEditorStatus, type CliStatus, type DefaultAppStatus, type VisualStatus } from "./rows";
import type { ThemePreference } from "../ground/theme";

export type RowMessageKey = "cli" | "agentEditor" | "visual" | "defaultApp";

export interface SettingsPanelState {
  copy: Settings | null;
  version: string;
  agentBridge: boolean;
  /** The language the current choice would bring; starts as the running one at each opening. */
  resolvedLanguage: string;
  relaunchMessage: string | null;
  cli: CliStatus | null;
  visual: VisualStatus | null;
  agentEditor: AgentEditorStatus[] | null;
  defaultApp: DefaultAppStatus | null;
  messages: Record<RowMessageKey, string | null>;
}

const NO_MESSAGES: Record<RowMessageKey, string | null> = { cli: null, agentEditor: null, visual: null, defaultApp: null };

function initial(): SettingsPanelState {
  return {
    copy: null,
    version: "",
    agentBridge: true,
    resolvedLanguage: getUiLanguage(),
    relaunchMessage: null,
    cli: null,
    visual: null,
    agentEditor: null,
    defaultApp: null,
    messages: { ...NO_MESSAGES },
  };
}

export const useSettingsPanel = create<SettingsPanelState>(() => initial());

// Each opening gets its own number; answers that arrive after the panel closed are dropped.
let opening = 0;
let stopListening: (() => void) | null = null;

function setIfOpen(token: number, patch: Partial<SettingsPanelState>): void {
  if (token === opening) useSettingsPanel.setState(patch);
}

function setMessage(key: RowMessageKey, text: string | null): void {
  useSettingsPanel.setState((s) => ({ messages: { ...s.messages, [key]: text } }));
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null;
}

/** Starts an opening: everything is read afresh; answers the function that ends it. */
export function openSettingsPanel(): () => void {
  const token = ++opening;
  useSettingsPanel.setState(initial(), true);
  void handle(getSettings(), { onError: "notify" }, "read settings", null).then((s) => {
    if (s) setIfOpen(token, { copy: s });
  });
  void handle(call<unknown>("plugin:app|version", {}, { onError: "throw" }), { onError: "log" }, "app version", null).then(
    (v) => {
      if (typeof v === "string") setIfOpen(token, { version: v });
    },
  );
  void call<unknown, null>("capabilities", {}, { onError: "log" }, null).then((c) => {
    if (isObject(c)) setIfOpen(token, { agentBridge: c.agentBridge === true });
  });
  void call<DefaultAppStatus, null>("default_app_status", {}, { onError: "log" }, null).then((d) => {
    if (d) setIfOpen(token, { defaultApp: d });
  });
  stopListening?.();
  stopListening = onSettingsChanged((s) => setIfOpen(token, { copy: s }));
  // The bridge counts as there until capabilities answers, so these run once at every opening.
  if (useSettingsPanel.getState().agentBridge) {
    readCliStatus(token);
    void call<AgentEditorStatus[], null>("agent_editor_status", {}, { onError: "log" }, null).then((a) => {
      if (Array.isArray(a)) setIfOpen(token, { agentEditor: a });
    });
  }
  return () => {
    if (token !== opening) return;
    opening++;
    stopListening?.();
    stopListening = null;
  };
}

function readCliStatus(token = opening): void {
  void call<CliStatus, null>("cli_status", {}, { onError: "log" }, null).then((c) => {
    if (!c || token !== opening) return;
    useSettingsPanel.setState({ cli: c });
    readVisualStatus(token);
  });
}

function readVisualStatus(token = opening): void {
  void call<VisualStatus, null>("visual_status", {}, { onError: "log" }, null).then((v) => {
    if (v) setIfOpen(token, { visual: v });
  });
}

async function reread(token: number): Promise<void> {
  const s = await handle(getSettings(), { onError: "log" }, "re-read settings", null);
  if (s) setIfOpen(token, { copy: s });
}

/** Merges at once, then writes; a failure has been shown and the copy is read again. Answers success. */
export async function writeSettings(partial: Partial<Settings>): Promise<boolean> {
  const token = opening;
  const copy = useSettingsPanel.getState().copy;
  if (!copy) return false;
  useSettingsPanel.setState({ copy: { ...copy, ...partial } });
  const answer = await handle(patchSettings(partial), { onError: "notify" }, "write settings", null);
  if (answer) {
    setIfOpen(token, { copy: answer });
    return true;
  }
  await reread(token);
  return false;
}

/**
 * Shows the choice at once and runs the theme command. The command's failure only notifies, so
 * the copy is read again once it has run: a failed change never stays on show.
 */
export async function chooseTheme(command: string, pref: ThemePreference): Promise<void> {
  const token = opening;
  const copy = useSettingsPanel.getState().copy;
  if (!copy) return;
  useSettingsPanel.setState({ copy: { ...copy, theme: pref } });
  if (await runCommandAsync(command, {}, { source: "ui" })) await reread(token);
}

export async function chooseLanguage(value: string): Promise<void> {
  const token = opening;
  const pref = value === "system" ? null : value;
  if (!(await writeSettings({ language: pref }))) return;
  // Only a stored choice can come into effect, so only then is its language asked for.
  const lang = await call<unknown, null>("resolve_language", { pref }, { onError: "log" }, null);
  if (typeof lang === "string") setIfOpen(token, { resolvedLanguage: lang });
}

export async function relaunchToApply(): Promise<void> {
  const token = opening;
  setIfOpen(token, { relaunchMessage: null });
  const docs = useDocumentStore.getState();
  await docs.flush();
  const saveError = useDocumentStore.getState().saveError;
  if (saveError !== null) {
    setIfOpen(token, { relaunchMessage: translate("settings.relaunchFailed", { detail: saveError }) });
    return;
  }
  try {
    await call("relaunch", {}, { onError: "throw" });
  } catch (e) {
    setIfOpen(token, { relaunchMessage: errorMessage(e) });
  }
}

export async function chooseScratchFolder(): Promise<void> {
  const token = opening;
  const picked = await handle(
    call<unknown>("plugin:dialog|open", { directory: true, multiple: false }, { onError: "throw" }),
    { onError: "notify" },
    "folder picker",
    null,
  );
  if (typeof picked !== "string" || token !== opening) return;
  const folder = toUiPath(picked);
  if (folder === useSettingsPanel.getState().copy?.scratch_dir) return;
  await writeSettings({ scratch_dir: folder });
}

export function resetScratchFolder(): Promise<boolean> {
  return writeSettings({ scratch_dir: null });
}

// ---- the rows that exist with the agent bridge, or on macOS ----

export async function setCliInstalled(on: boolean): Promise<void> {
  const token = opening;
  try {
    if (on) {
      const r = await call<{ needs_path_hint?: boolean }>("install_cli", {}, { onError: "throw" });
      if (token !== opening) return;
      setMessage("cli", r?.needs_path_hint ? translate("settings.cliPathHint") : null);
    } else {
      const r = await call<{ removed?: string[]; skipped?: string[] }>("uninstall_cli", {}, { onError: "throw" });
      if (token !== opening) return;
      const skipped = r?.skipped ?? [];
      if (skipped.length > 0) setMessage("cli", translate("settings.cliUninstallSkipped", { paths: joinList(skipped) }));
      else if ((r?.removed ?? []).length > 0) setMessage("cli", null);
      else setMessage("cli", translate("settings.cliNotInstalled"));
    }
  } catch (e) {
    if (token === opening) setMessage("cli", errorMessage(e));
  }
  if (token === opening) readCliStatus(token);
}

export async function setAgentEditor(on: boolean): Promise<void> {
  const token = opening;
  try {
    const r = await call<AgentEditorStatus[]>(on ? "agent_editor_enable" : "agent_editor_disable", {}, { onError: "throw" });
    if (token !== opening) return;
    useSettingsPanel.setState({ agentEditor: Array.isArray(r) ? r : null });
    setMessage("agentEditor", null);
  } catch (e) {
    if (token === opening) setMessage("agentEditor", errorMessage(e));
  }
}

export async function setVisual(on: boolean): Promise<void> {
  const token = opening;
  try {
    if (on) {
      await call("install_visual", {}, { onError: "throw" });
      if (token === opening) setMessage("visual", null);
    } else {
      const r = await call<unknown[]>("uninstall_visual", {}, { onError: "throw" });
      if (token === opening) setMessage("visual", Array.isArray(r) && r.length > 0 ? null : translate("settings.visualNotConfigured"));
    }
  } catch (e) {
    if (token === opening) setMessage("visual", errorMessage(e));
  }
  if (token === opening) readVisualStatus(token);
}

export async function flipDefaultApp(action: "set" | "revert" | undefined): Promise<void> {
  const token = opening;
  try {
    const r = await call<DefaultAppStatus>(action === "revert" ? "revert_default_app" : "set_default_app", {}, {
      onError: "throw",
    });
    if (token !== opening) return;
    useSettingsPanel.setState({ defaultApp: r });
    setMessage("defaultApp", null);
  } catch (e) {
    if (token === opening) setMessage("defaultApp", errorMessage(e));
  }
}
