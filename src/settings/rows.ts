import { translate } from "../i18n";
import { agentEditorToggle, type AgentEditorStatus, type ToggleDesc } from "../ground/agentEditor";

export { agentEditorToggle, type AgentEditorStatus, type AgentEditorToggle, type ToggleDesc } from "../ground/agentEditor";

/** How a settings row shows: its control, its control held by a reason, only a reason, or not at all. */
export type RowState =
  | { kind: "available" }
  | { kind: "blocked"; reason: string }
  | { kind: "unavailable"; reason: string }
  | { kind: "hidden"; note: string };

export const AVAILABLE: RowState = { kind: "available" };

export function blocked(reason: string | null | undefined): RowState {
  if (!reason) throw new Error("a blocked settings row must carry a reason");
  return { kind: "blocked", reason };
}

export function hidden(note: string): RowState {
  return { kind: "hidden", note };
}

export interface CliStatus {
  installed: boolean;
  paths: string[];
}

export interface VisualStatus {
  state: "configured" | "not_configured" | "occupied" | (string & {});
  paths: string[];
}

export interface DefaultAppStatus {
  is_default: boolean;
  has_previous: boolean;
}

export function cliToggle(status: CliStatus | null | undefined): ToggleDesc {
  return { checked: status?.installed === true, disabled: !status };
}

export function visualToggle(status: VisualStatus | null | undefined, cliInstalled: boolean): ToggleDesc {
  return {
    checked: status?.state === "configured",
    disabled: !status || !cliInstalled || status.state === "occupied",
  };
}

export function defaultAppToggle(status: DefaultAppStatus | null | undefined): ToggleDesc {
  if (!status) return { checked: false, disabled: true };
  if (status.is_default) {
    return status.has_previous ? { checked: true, disabled: false, action: "revert" } : { checked: true, disabled: true };
  }
  return { checked: false, disabled: false, action: "set" };
}

export function toggleRowState(toggle: ToggleDesc, reason: string | null | undefined): RowState {
  if (!toggle.disabled) return AVAILABLE;
  if (!reason) throw new Error("a disabled settings row must carry a reason");
  return blocked(reason);
}

const AGENT_NAMES: Record<string, string> = {
  claude: "Claude Code",
  codex: "Codex",
  gemini: "Gemini CLI",
  opencode: "opencode",
};

export function agentName(id: string): string {
  return Object.prototype.hasOwnProperty.call(AGENT_NAMES, id) ? AGENT_NAMES[id] : id;
}

/** Names and paths are listed with the same mark in every language. */
export function joinList(items: readonly string[]): string {
  return items.join("、");
}

export type Platform = "mac" | "other";

/** The address a user without an agent is pointed to. */
export const CONNECT_AGENT_URL = "https://quillory.invalid/agents";

export interface AgentProfile {
  id: string;
  name: string;
  kind: string;
  installed: boolean;
}

/** The profiles the user could pick as the default agent: installed agents, not the shell. */
export function usableProfiles(profiles: readonly AgentProfile[]): AgentProfile[] {
  return profiles.filter((p) => p.installed && p.kind !== "shell");
}

export interface RowInputs {
  platform: Platform;
  agentBridge: boolean;
  cli: CliStatus | null;
  visual: VisualStatus | null;
  agentEditor: AgentEditorStatus[] | null;
  defaultApp: DefaultAppStatus | null;
  usable: readonly AgentProfile[];
}

export function spellingRow(i: Pick<RowInputs, "platform">): RowState {
  return i.platform === "mac" ? AVAILABLE : hidden("spell checking exists on macOS only");
}

export function defaultAgentRow(i: Pick<RowInputs, "agentBridge" | "usable">): RowState {
  if (!i.agentBridge) return { kind: "unavailable", reason: translate("settings.agentComingSoon") };
  if (i.usable.length > 0) return AVAILABLE;
  return blocked(translate("settings.defaultAgentNoneFound") + CONNECT_AGENT_URL);
}

export function cliRow(i: Pick<RowInputs, "agentBridge" | "cli">): RowState {
  if (!i.agentBridge) return hidden("no agent bridge");
  return toggleRowState(cliToggle(i.cli), translate("settings.detecting"));
}

export function agentEditorRow(i: Pick<RowInputs, "agentBridge" | "agentEditor">): RowState {
  if (!i.agentBridge) return hidden("no agent bridge");
  let reason: string;
  if (!i.agentEditor) reason = translate("settings.detecting");
  else if (i.agentEditor.some((s) => s.state === "occupied" && s.reason === "app_path")) {
    reason = translate("settings.agentEditorAppPath");
  } else reason = translate("settings.agentEditorNone");
  return toggleRowState(agentEditorToggle(i.agentEditor), reason);
}

export function visualRow(i: Pick<RowInputs, "agentBridge" | "cli" | "visual">): RowState {
  if (!i.agentBridge) return hidden("no agent bridge");
  const installed = i.cli?.installed === true;
  let reason: string;
  if (!i.cli || !i.visual) reason = translate("settings.detecting");
  else if (installed) reason = translate("settings.visualOccupied", { paths: joinList(i.visual.paths) });
  else reason = translate("settings.visualNeedsCli");
  return toggleRowState(visualToggle(i.visual, installed), reason);
}

export function defaultAppRow(i: Pick<RowInputs, "platform" | "defaultApp">): RowState {
  if (i.platform !== "mac") return hidden("the default app is chosen this way on macOS only");
  const reason = i.defaultApp ? translate("settings.defaultAppAlready") : translate("settings.detecting");
  return toggleRowState(defaultAppToggle(i.defaultApp), reason);
}

/** The status line of the command-line tool row while no message stands in for it. */
export function cliStatusText(cli: CliStatus | null): string | null {
  if (!cli) return null;
  if (cli.installed) return translate("settings.cliInstalledAt", { paths: joinList(cli.paths) });
  return translate("settings.cliMissingFact") + " " + translate("settings.cliInstallTo", { path: "/usr/local/bin/qlr" });
}

export function agentEditorStatusText(list: AgentEditorStatus[] | null): string | null {
  if (!list) return null;
  const t = agentEditorToggle(list);
  const parts: string[] = [];
  if (t.configured.length > 0) {
    parts.push(translate("settings.agentEditorConfigured", { agents: joinList(t.configured.map(agentName)) }));
  } else if (t.pending.length > 0) {
    parts.push(translate("settings.agentEditorWillWrite", { agents: joinList(t.pending.map(agentName)) }));
  }
  const occupied = t.occupied.filter((s) => s.reason !== "app_path").map((s) => agentName(s.id));
  if (occupied.length > 0) parts.push(translate("settings.agentEditorOccupied", { agents: joinList(occupied) }));
  return parts.length > 0 ? parts.join(" · ") : null;
}

export function visualStatusText(visual: VisualStatus | null): string | null {
  if (!visual) return null;
  if (visual.state === "configured") return translate("settings.visualConfiguredAt", { paths: joinList(visual.paths) });
  return translate("settings.visualInstallTo", { path: "~/.zshrc" });
}
