// What the intercom shows, as plain functions: the agents on offer, setup prompts, the label of
// a position, what a key does in the composer and how a message's text is split into runs.
import type { MessageKey } from "../i18n";
import { defaultAgent, setupStepOf, type AgentProfileInfo, type MessageContext } from "../ground/intercomStore";

export interface PickerRow {
  profile: AgentProfileInfo;
  isDefault: boolean;
  lastUsed: boolean;
  disabled: boolean;
}

/** The default agent first, the other installed ones, then those not installed; never the shell. */
export function agentPickerRows(profiles: readonly AgentProfileInfo[], preferred: string | null | undefined): PickerRow[] {
  const agents = profiles.filter((p) => p.kind !== "shell" && p.id !== "shell");
  const def = defaultAgent(agents, preferred);
  const ordered = [
    ...(def ? [def] : []),
    ...agents.filter((p) => p.installed && p !== def),
    ...agents.filter((p) => !p.installed),
  ];
  return ordered.map((profile) => ({
    profile,
    isDefault: profile === def,
    lastUsed: profile.installed && profile.id === preferred,
    disabled: !profile.installed,
  }));
}

/** The note telling what a click does first, or null. */
export function setupPromptKey(profile: AgentProfileInfo): MessageKey | null {
  const step = setupStepOf(profile);
  if (step === "install") return profile.setup?.via === "plugin" ? "agent.setup.installPlugin" : "agent.setup.connectMcp";
  if (step === "enable") return "agent.setup.enablePlugin";
  if (profile.setup?.state === "disabled") return "agent.setup.offInHost";
  return null;
}

/** "a.md › Intro · 3–7", or as much of it as is known. */
export function messageContextLabel(context: MessageContext | null | undefined): string {
  if (!context) return "";
  const parts: string[] = [];
  if (context.path) parts.push(context.path.slice(context.path.lastIndexOf("/") + 1));
  if (context.heading) parts.push(context.heading);
  const where = parts.join(" › ");
  const { fromLine, toLine } = context;
  if (fromLine == null || toLine == null) return where;
  const lines = fromLine === toLine ? String(fromLine) : `${fromLine}–${toLine}`;
  return where ? where + " · " + lines : lines;
}

export type KeyAction = "pass" | "newline" | "send";

export function sidebarKeyAction(ev: { key: string; shiftKey?: boolean; isComposing?: boolean; keyCode?: number }): KeyAction {
  // WebKit reports keyCode 229 for the Enter that ends a composition.
  if (ev.key !== "Enter" || ev.isComposing || ev.keyCode === 229) return "pass";
  return ev.shiftKey ? "newline" : "send";
}

export type TextRun = { kind: "text"; text: string } | { kind: "code"; text: string } | { kind: "break" };

/** Plain text, line breaks and `inline code` closed on the same line with something between. */
export function renderMessageText(text: string): TextRun[] {
  const runs: TextRun[] = [];
  let plain = "";
  const pushPlain = () => {
    if (plain) runs.push({ kind: "text", text: plain });
    plain = "";
  };
  const lines = text.split("\n");
  lines.forEach((line, n) => {
    if (n > 0) {
      pushPlain();
      runs.push({ kind: "break" });
    }
    let i = 0;
    while (i < line.length) {
      const close = line[i] === "`" ? line.indexOf("`", i + 2) : -1;
      if (close > i + 1) {
        pushPlain();
        runs.push({ kind: "code", text: line.slice(i + 1, close) });
        i = close + 1;
      } else {
        plain += line[i];
        i++;
      }
    }
  });
  pushPlain();
  return runs;
}

/** A click on an agent message shows its session, unless it hit a button or selected text. */
export function revealsOnClick(target: Element | null, selection: string): boolean {
  return !target?.closest("button") && selection === "";
}
