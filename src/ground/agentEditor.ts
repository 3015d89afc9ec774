// What the agents' editor setting is from the agents' own states: read by the settings row and by
// the setup card alike.

export interface ToggleDesc {
  checked: boolean;
  disabled: boolean;
  action?: "set" | "revert";
}

export interface AgentEditorStatus {
  id: string;
  state: "configured" | "not_configured" | "occupied" | (string & {});
  reason?: string | null;
}

export interface AgentEditorToggle extends ToggleDesc {
  configured: string[];
  pending: string[];
  occupied: AgentEditorStatus[];
}

export function agentEditorToggle(list: AgentEditorStatus[] | null | undefined): AgentEditorToggle {
  const all = list ?? [];
  const configured = all.filter((s) => s.state === "configured").map((s) => s.id);
  const pending = all.filter((s) => s.state === "not_configured").map((s) => s.id);
  const occupied = all.filter((s) => s.state === "occupied");
  return {
    configured,
    pending,
    occupied,
    checked: configured.length > 0,
    disabled: !list || (configured.length === 0 && pending.length === 0),
  };
}
