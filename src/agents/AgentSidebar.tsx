// The intercom: talk to the agent running in a terminal of the current home, with the place the
// user is looking at attached to each message.
import { Fragment, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { buildCommandMenu, runCommand, type MenuEntry } from "../commands/framework";
import { copyText } from "../ground/clipboard";
import { headingIndexOf } from "../editor/syntax/headingIndex";
import { headingAt } from "../editor/syntax/headingResolve";
import { currentEditor } from "../editor/core/state";
import { useDocumentStore } from "../documents/store";
import { translate } from "../i18n";
import { PanelEmpty, PanelHead, type EmptyChoice } from "../parts/PanelParts";
import { Button, IconButton } from "../ground/controls/Button";
import { cx } from "../ground/controls/cx";
import { Icon } from "../ground/controls/Icon";
import { ContextMenu, menuAnchorBelow } from "../ground/controls/Menu";
import { tooltipProps } from "../ground/controls/tooltips";
import { useWorkspaceStore } from "../workspace/store";
import { useAgentStateStore, useWorkingMarker } from "../ground/agentState";
import { environmentOf, setupStepOf, useIntercomStore, type AgentProfileInfo, type Message, type MessageContext } from "../ground/intercomStore";
import { AgentMark, SessionChip, SessionIcon, sessionTitle, agentStateText } from "./SessionChips";
import { agentPickerRows, messageContextLabel, renderMessageText, revealsOnClick, setupPromptKey, sidebarKeyAction, type PickerRow } from "./sidebar";
import { agentSessionsOf, facedSession, useTerminalStore, type TerminalSession } from "./terminalStore";

const homeOf = () => {
  const ws = useWorkspaceStore.getState();
  return ws.entered && ws.home.root !== "" ? ws.home.root : null;
};

/** Where the user is: the file, the heading above the cursor and the selected lines. */
export function currentPosition(): MessageContext | null {
  const ctx: MessageContext = {};
  const path = useDocumentStore.getState().path;
  if (path) ctx.path = path;
  const editor = currentEditor();
  if (editor) {
    const { state } = editor.view;
    const sel = state.selection.main;
    const line = state.doc.lineAt(sel.head);
    const anchor = headingAt(headingIndexOf(state), line.from)?.anchor;
    if (anchor) ctx.heading = anchor;
    if (!sel.empty) {
      ctx.fromLine = state.doc.lineAt(sel.from).number;
      ctx.toLine = state.doc.lineAt(sel.to).number;
    }
  }
  return Object.keys(ctx).length > 0 ? ctx : null;
}

/** The profile a launch without a choice would start, as the launch resolves it. */
function resolvedProfile(profiles: readonly AgentProfileInfo[]): AgentProfileInfo | null {
  return profiles.length === 0 ? { id: "claude", name: "claude", kind: "agent", installed: true, resumable: false, command: "claude", setup: null } : null;
}

/** An agent's mark in a 16 px box, greyed when it cannot start. */
function ChoiceMark({ profile, dim }: { profile: string; dim: boolean }) {
  return (
    <span className="inline-flex size-4 shrink-0 items-center justify-center">
      <AgentMark profile={profile} className={cx(dim && "ql-agent-grey")} />
    </span>
  );
}

function nameOf(s: TerminalSession, agents: Record<number, { fullName?: string }>): string {
  return agents[s.id]?.fullName || s.fullName || s.name;
}

function SessionMenu({ home, faced, rows, onClose, at }: { home: string; faced: TerminalSession; rows: PickerRow[]; onClose: () => void; at: { x: number; y: number } }) {
  const agents = useAgentStateStore.getState().byTerminal;
  const profiles = useIntercomStore.getState().profiles;
  const sessions: MenuEntry[] = agentSessionsOf(home).map((s) => ({
    id: "terminal.select",
    ctx: { session: s.id },
    label: nameOf(s, agents),
    mark: <SessionIcon profile={s.profile} state={agents[s.id]?.state ?? null} />,
    trailing: agentStateText(agents[s.id]?.state, agents[s.id]?.exitCode ?? s.exitCode) || undefined,
    active: s.id === faced.id,
  }));
  const fallback = rows.length === 0 ? resolvedProfile(profiles) : null;
  const launches: MenuEntry[] = (rows.length > 0 ? rows.map((r) => r.profile) : fallback ? [fallback] : []).map((p, i) => ({
    id: "agent.launch",
    ctx: { value: p.id, consent: true },
    label: translate(i === 0 ? "agent.launchAnother" : "agent.launchOther", { name: p.name }),
    mark: <ChoiceMark profile={p.id} dim={!p.installed} />,
    trailing: setupStepOf(p) ? translate("agent.setup.tag") : undefined,
  }));
  const items = buildCommandMenu(
    [[{ id: "terminal.revealSession", ctx: { session: faced.id }, label: translate("agent.showInTerminal", { name: nameOf(faced, agents) }) }], sessions, launches],
    { source: "ui" },
  );
  return <ContextMenu x={at.x} y={at.y} items={items} onClose={onClose} className="ql-agent-menu min-w-56" />;
}

function Head({ home, faced, rows }: { home: string | null; faced: TerminalSession | undefined; rows: PickerRow[] }) {
  const env = useIntercomStore((s) => environmentOf(s));
  const agent = useAgentStateStore((s) => (faced ? s.byTerminal[faced.id] : undefined));
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  if (!faced || home === null) {
    const key = env === "missingCli" ? "agent.status.missingCli" : env === "missingAgent" ? "agent.status.missingAgent" : "agent.status.noSession";
    return <PanelHead subject={<span className="truncate text-xs text-muted-foreground">{translate(key)}</span>} />;
  }
  const title = sessionTitle(agent?.fullName || faced.fullName || faced.name, agent?.state, agent?.exitCode ?? faced.exitCode);
  return (
    <PanelHead
      subject={
        <>
          <button
            ref={trigger}
            type="button"
            data-ql-agent-title=""
            data-ql-agent-picker=""
            aria-haspopup="menu"
            aria-expanded={menu !== null}
            aria-label={title + " — " + translate("agent.pickSession")}
            className="ql-state flex h-6 min-w-0 items-center gap-1 rounded px-1.5 text-xs"
            {...tooltipProps(title)}
            onClick={(e) => {
              if (menu) return setMenu(null);
              setMenu(menuAnchorBelow(e.currentTarget.getBoundingClientRect()));
            }}
          >
            <SessionChip session={faced.id} />
            <Icon name="chevronDown" tier="inline" className="shrink-0 text-muted-foreground" />
          </button>
          {menu ? <SessionMenu home={home} faced={faced} rows={rows} at={menu} onClose={() => setMenu(null)} /> : null}
        </>
      }
    />
  );
}

function Runs({ text }: { text: string }) {
  return (
    <>
      {renderMessageText(text).map((r, i) =>
        r.kind === "break" ? (
          <br key={i} />
        ) : r.kind === "code" ? (
          <code key={i} className="rounded bg-muted px-1 font-mono text-[11px]">
            {r.text}
          </code>
        ) : (
          <Fragment key={i}>{r.text}</Fragment>
        ),
      )}
    </>
  );
}

function MessageView({ m, terminal }: { m: Message; terminal: number }) {
  const user = m.author === "user";
  const pending = m.delivery === "pending";
  const label = messageContextLabel(m.context);
  const delivery = m.delivery === "sent" ? "agent.sent" : pending ? "agent.queued" : m.delivery === "undelivered" ? "agent.notDelivered" : null;
  return (
    <div
      data-ql-message={m.author}
      className={cx(
        "group border-l-2 py-0.5 pl-2 text-sm",
        user ? "border-primary" : "border-agent",
        pending && "border-dashed opacity-60",
      )}
      onClick={(e) => {
        if (user) return;
        if (revealsOnClick(e.target as Element, window.getSelection()?.toString() ?? "")) {
          runCommand("terminal.revealSession", { session: terminal }, { source: "ui" });
        }
      }}
    >
      <div className="break-words whitespace-normal">
        <Runs text={m.text} />
      </div>
      {label ? <div className="truncate text-[11px] text-muted-foreground">{label}</div> : null}
      <div className="flex items-center gap-1 text-[11px] text-muted-foreground">
        {user && delivery ? <span className="min-w-0 flex-1">{translate(delivery)}</span> : null}
        {user && pending ? (
          <IconButton icon="close" size="sm" title={translate("agent.withdraw")} onClick={() => useIntercomStore.getState().withdraw(terminal, [m.id])} />
        ) : null}
        {!user ? (
          <Button
            size="sm"
            data-ql-insert-reply=""
            className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
            onClick={() => runCommand("edit.insertAgentReply", { text: m.text }, { source: "ui" })}
          >
            {translate("agent.insert")}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

function SetupBlock({ rows, compact }: { rows: PickerRow[]; compact: boolean }) {
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const needing = rows.filter((r) => !r.disabled && setupStepOf(r.profile));
  return (
    <div className="flex flex-col gap-1 text-[11px] text-muted-foreground">
      <p>{translate(compact ? "agent.setup.tagExplain" : "agent.setup.summary")}</p>
      {needing.length > 0 ? (
        <button type="button" data-ql-setup-toggle="" className="self-center underline" onClick={() => setShown(!shown)}>
          {translate(shown ? "agent.setup.hide" : "agent.setup.show")}
        </button>
      ) : null}
      {shown ? (
        <div data-ql-setup-runs="" className="flex flex-col gap-2 text-left">
          <p>{translate("agent.setup.intro")}</p>
          {needing.map(({ profile }) => (
            <div key={profile.id} data-ql-setup-host={profile.id} className="flex flex-col gap-0.5">
              <div className="flex items-center gap-1">
                <span className="flex-1 text-foreground">{profile.name}</span>
                <Button
                  size="sm"
                  weight="outline"
                  onClick={() => {
                    void copyText((profile.setup?.commands ?? []).join("\n")).then(() => setCopied(profile.id));
                  }}
                >
                  {translate(copied === profile.id ? "agent.setup.copied" : "agent.setup.copy")}
                </Button>
              </div>
              {(profile.setup?.commands ?? []).map((c, i) => (
                <code key={i} data-ql-setup-command="" className="font-mono break-all">
                  {c}
                </code>
              ))}
              {profile.setup?.undo ? (
                <span>
                  {translate("agent.setup.undo")} <code className="font-mono break-all">{profile.setup.undo}</code>
                </span>
              ) : null}
            </div>
          ))}
          <p>{translate("agent.setup.diy")}</p>
        </div>
      ) : null}
    </div>
  );
}

function EmptyState({ home, rows }: { home: string; rows: PickerRow[] }) {
  const env = useIntercomStore((s) => environmentOf(s));
  const profiles = useIntercomStore((s) => s.profiles);
  const enabled = rows.filter((r) => !r.disabled);
  const disabled = rows.filter((r) => r.disabled);
  const fallback = resolvedProfile(profiles);
  const shown: PickerRow[] =
    enabled.length > 0 ? enabled : disabled.length > 0 ? [disabled[0]] : fallback ? [{ profile: fallback, isDefault: true, lastUsed: false, disabled: false }] : [];
  const choices: EmptyChoice[] = shown.map((r) => {
    const prompt = setupPromptKey(r.profile);
    return {
      key: r.profile.id,
      label: r.profile.name,
      mark: <ChoiceMark profile={r.profile.id} dim={env !== "ok" || r.disabled} />,
      startLabel: translate("agent.launchDefault", { name: r.profile.name }),
      tag: r.lastUsed ? translate("agent.lastUsed") : undefined,
      note: prompt ? translate(prompt, { name: r.profile.name }) : r.disabled ? translate("agent.notInstalled") : undefined,
      shortNote: setupStepOf(r.profile) ? translate("agent.setup.tag") : undefined,
      disabled: env !== "ok" || r.disabled,
      onChoose: () => void runCommand("agent.launch", { value: r.profile.id, consent: true }, { source: "ui" }),
    };
  });
  const prompts = enabled.some((r) => setupPromptKey(r.profile) !== null);
  const secondary = (full: boolean) =>
    env !== "ok" ? (
      <div data-ql-agent-blocked="" className="flex flex-col items-center gap-1 text-[11px] text-muted-foreground">
        <p>{translate(env === "missingCli" ? "agent.missingCli.hint" : "agent.missingAgent.hint")}</p>
        <Button size="sm" weight="outline" onClick={() => runCommand("app.openSettings", {}, { source: "ui" })}>
          {translate("agent.openSettings")}
        </Button>
      </div>
    ) : prompts || (enabled.length > 0 && disabled.length > 0) ? (
      <div className="flex flex-col gap-1">
        {prompts ? <SetupBlock rows={enabled} compact={!full} /> : null}
        {enabled.length > 0 && disabled.length > 0 ? (
          <p data-ql-agent-absent="" className="text-[11px] text-muted-foreground">
            {translate("agent.notInstalledLine", { names: disabled.map((r) => r.profile.name).join(" · ") })}
          </p>
        ) : null}
      </div>
    ) : undefined;
  return (
    <PanelEmpty
      title={translate("agent.none")}
      hint={{
        text: translate("agent.launch.cwd") + " " + home,
        compactText: translate("agent.pickIn", { dir: home.slice(home.lastIndexOf("/") + 1) || home }),
        keepEnd: true,
      }}
      choicesLabel={translate("agent.pick")}
      choices={choices}
      secondary={secondary}
    />
  );
}

function Composer({ faced }: { faced: TerminalSession | undefined }) {
  const [text, setText] = useState("");
  const [position, setPosition] = useState<MessageContext | null>(() => currentPosition());
  const dropped = useIntercomStore((s) => s.contextDropped);
  const focusRequest = useIntercomStore((s) => s.focusRequest);
  const docPath = useDocumentStore((s) => s.path);
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => setPosition(currentPosition()), [docPath]);
  useEffect(() => {
    if (focusRequest === 0) return;
    setPosition(currentPosition());
    field.current?.focus();
  }, [focusRequest]);
  const carrying = position !== null && !dropped;
  const send = () => {
    if (!faced || text.trim() === "") return;
    setText("");
    void useIntercomStore.getState().send(text, dropped ? null : currentPosition(), faced.id);
  };
  const label = position ? messageContextLabel(position) : translate("agent.contextNone");
  return (
    <div className="flex shrink-0 flex-col gap-1 border-t border-border p-2">
      <button
        type="button"
        data-ql-agent-context=""
        disabled={position === null}
        aria-pressed={carrying}
        className="ql-state flex min-w-0 items-center gap-1 self-start rounded px-1 text-[11px] text-muted-foreground disabled:opacity-50"
        {...tooltipProps(translate(carrying ? "agent.contextOn" : "agent.contextOff"))}
        onClick={() => (dropped ? useIntercomStore.getState().restoreContext() : useIntercomStore.getState().dropContext())}
      >
        <Icon name={carrying ? "watching" : "notWatching"} tier="inline" className="shrink-0" />
        <span className="truncate">{label}</span>
      </button>
      <div className="flex items-end gap-1">
        <textarea
          ref={field}
          rows={2}
          value={text}
          disabled={!faced}
          placeholder={translate(faced ? "agent.input.placeholder" : "agent.input.noSession")}
          className="ql-field min-w-0 flex-1 resize-none text-sm"
          onFocus={() => setPosition(currentPosition())}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              currentEditor()?.view.focus();
              return;
            }
            if (sidebarKeyAction(e.nativeEvent) === "send") {
              e.preventDefault();
              send();
            }
          }}
        />
        <IconButton icon="send" title={translate("agent.send")} disabled={!faced || text.trim() === ""} onClick={send} />
      </div>
    </div>
  );
}

function Body({ home, faced, rows }: { home: string | null; faced: TerminalSession | undefined; rows: PickerRow[] }) {
  const messages = useIntercomStore(useShallow((s) => (faced ? (s.threads[faced.id] ?? []) : [])));
  const owesNote = useIntercomStore((s) => s.owesTransientNote());
  const state = useAgentStateStore((s) => (faced ? s.byTerminal[faced.id]?.state : undefined));
  const marker = useWorkingMarker(faced?.id);
  const scroller = useRef<HTMLDivElement>(null);
  const showNote = !!faced && messages.length === 0 && owesNote;
  useEffect(() => {
    if (showNote) useIntercomStore.getState().noteTransientShown();
  }, [showNote]);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages.length, faced?.id]);
  return (
    <div ref={scroller} className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-2">
      {!faced && home !== null ? <EmptyState home={home} rows={rows} /> : null}
      {showNote ? <p className="text-[11px] text-muted-foreground">{translate("agent.emptyThread")}</p> : null}
      {faced ? messages.map((m) => <MessageView key={m.id} m={m} terminal={faced.id} />) : null}
      {faced && state === "busy" && marker ? (
        <p className="text-[11px] text-muted-foreground">
          {marker.where ? translate("agent.busy", { where: marker.where }) : translate("agent.working")}
        </p>
      ) : null}
    </div>
  );
}

export default function AgentSidebar(_props: Record<string, unknown>) {
  const home = useWorkspaceStore((s) => (s.entered && s.home.root !== "" ? s.home.root : null));
  useEffect(() => useIntercomStore.getState().setWorkspace(homeOf()), [home]);
  // Re-read when the home's sessions, agent states or the faced choice change.
  useTerminalStore((s) => s.sessions);
  useTerminalStore((s) => (home ? s.selectedAgent[home] : undefined));
  useAgentStateStore((s) => s.byTerminal);
  const faced = home ? facedSession(home) : undefined;
  const profiles = useIntercomStore((s) => s.profiles);
  const preferred = useIntercomStore((s) => s.preferredAgent);
  const rows = agentPickerRows(profiles, preferred);
  return (
    <div data-ql-agent-sidebar="" className="flex h-full min-h-0 flex-col">
      <Head home={home} faced={faced} rows={rows} />
      <Body home={home} faced={faced} rows={rows} />
      <Composer faced={faced} />
    </div>
  );
}
