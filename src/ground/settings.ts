import { call } from "../call/call";
import { listenShell } from "../call/bridge";

/** The settings record as the native side writes it (eleven keys in file order). */
export interface Settings {
  resident: boolean;
  language: string | null;
  theme: string | null;
  scratch_dir: string | null;
  welcome_seed_rev: number;
  preferred_agent: string | null;
  check_spelling: boolean;
  last_seen_version: string | null;
  setup_card_rev: number;
  update_source_memory: unknown;
  update_fail_notice: unknown;
}

export const SETTINGS_CHANGED_EVENT = "ql:settings-changed";

export function getSettings(): Promise<Settings> {
  return call<Settings>("get_settings", {}, { onError: "throw" }) as Promise<Settings>;
}

/** Applies a partial record whole or not at all; rejects with the CmdError. */
export function patchSettings(patch: Partial<Settings>): Promise<Settings> {
  return call<Settings>("patch_settings", { patch }, { onError: "throw" }) as Promise<Settings>;
}

export function onSettingsChanged(callback: (settings: Settings) => void): () => void {
  return listenShell<Settings>(SETTINGS_CHANGED_EVENT, callback);
}
