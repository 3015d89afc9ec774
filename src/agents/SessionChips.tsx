// Session chips: a session's agent mark, name and state, shared by the terminal panel and the intercom.
import type { ReactNode } from "react";
import { translate } from "../i18n";
import { cx } from "../ground/controls/cx";
import { useAgentStateStore } from "../ground/agentState";
import { useIntercomStore } from "../ground/intercomStore";
import { useTerminalStore } from "./terminalStore";
import type { RememberedRun } from "../workspace/homeMemory";

/** "listening", "busy", …; the empty text for no or an unknown state. */
export function agentStateText(state: string | null | undefined, exitCode: number | null | undefined): string {
  switch (state) {
    case "listening":
    case "busy":
    case "starting":
    case "disconnected":
      return translate(`agent.state.${state}`);
    case "exited":
      return translate("agent.state.exited", { code: exitCode == null ? "?" : String(exitCode) });
    default:
      return "";
  }
}

export function sessionTitle(name: string, state: string | null | undefined, exitCode: number | null | undefined): string {
  const text = agentStateText(state, exitCode);
  return text ? name + " — " + text : name;
}

function chipNote(state: string | null | undefined, exitCode: number | null | undefined): string {
  if (state === "disconnected") return translate("session.state.disconnected");
  if (state === "exited") return translate("session.state.exited", { code: exitCode == null ? "?" : String(exitCode) });
  return "";
}

const MARKS: Record<string, { letter: string; colour: string }> = {
  claude: { letter: "C", colour: "oklch(62% .15 45)" },
  codex: { letter: "X", colour: "oklch(45% .02 270)" },
  gemini: { letter: "G", colour: "oklch(58% .16 260)" },
  opencode: { letter: "O", colour: "oklch(50% .05 160)" },
};

/** A small mark per agent: its initial on the agent's colour. */
export function AgentMark({ profile, size = 12, className }: { profile: string; size?: number; className?: string }) {
  const mark = MARKS[profile] ?? { letter: (profile[0] ?? "?").toUpperCase(), colour: "var(--muted-foreground)" };
  return (
    <span
      aria-hidden="true"
      data-ql-agent-mark={profile}
      className={cx("inline-flex shrink-0 items-center justify-center rounded-[3px] font-semibold text-white", className)}
      style={{ width: size, height: size, fontSize: Math.round(size * 0.7), lineHeight: 1, background: mark.colour }}
    >
      {mark.letter}
    </span>
  );
}

// A quarter of the circumference of r = 7.25.
const ARC = (2 * Math.PI * 7.25) / 4;

export function SessionIcon({ profile, state }: { profile: string; state?: string | null }) {
  if (profile === "shell") return null;
  const grey = state === "disconnected" || state === "exited";
  return (
    <span data-ql-session-icon={profile} className="relative inline-flex size-4 shrink-0 items-center justify-center">
      <AgentMark profile={profile} className={cx(state === "starting" && "ql-agent-blink", grey && "ql-agent-grey")} />
      {state === "busy" ? (
        <svg data-ql-session-arc="" className="ql-agent-orbit absolute inset-0" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
          <circle
            cx="8"
            cy="8"
            r="7.25"
            fill="none"
            stroke="var(--agent)"
            strokeWidth="1.5"
            strokeLinecap="round"
            strokeDasharray={`${ARC} ${4 * ARC}`}
            transform="rotate(-90 8 8)"
          />
        </svg>
      ) : null}
    </span>
  );
}

function Chip({
  profile,
  name,
  title,
  state,
  note,
  trailing,
}: {
  profile: string;
  name: string;
  title: string;
  state: string;
  note: string;
  trailing?: ReactNode;
}) {
  return (
    <span
      data-ql-session-chip={name}
      data-ql-agent-state={state}
      data-tip={title}
      aria-description={title}
      className="inline-flex min-w-0 items-center gap-1"
    >
      <SessionIcon profile={profile} state={state || null} />
      <span data-ql-session-name="" className="truncate whitespace-nowrap">
        {name}
      </span>
      {note ? <span className="shrink-0 text-[11px] text-muted-foreground">{note}</span> : null}
      {trailing}
    </span>
  );
}

export function SessionChip({ session, trailing }: { session: number; trailing?: ReactNode }) {
  const s = useTerminalStore((st) => st.sessions.find((x) => x.id === session));
  const agent = useAgentStateStore((st) => st.byTerminal[session]);
  if (!s) return null;
  const name = agent?.fullName || s.fullName || s.name;
  const state = agent?.state ?? null;
  const exitCode = agent?.exitCode ?? s.exitCode;
  return (
    <Chip
      profile={s.profile}
      name={name}
      title={sessionTitle(name, state, exitCode)}
      state={state ?? ""}
      note={chipNote(state, exitCode)}
      trailing={trailing}
    />
  );
}

export function RememberedChip({ entry }: { entry: RememberedRun }) {
  const profileName = useIntercomStore((st) => st.profiles.find((p) => p.id === entry.profile)?.name);
  const name = entry.name || profileName || entry.profile;
  return <Chip profile={entry.profile} name={name} title={entry.fullName || name} state="" note="" />;
}
