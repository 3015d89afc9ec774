import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { buildCommandMenu, currentPlatform, keyBindingText, runCommand } from "../commands";
import { getUiLanguage, languageNames, translate, uiLanguages, type MessageKey } from "../i18n";
import { Button, ContextMenu, cx, Icon, IconButton, menuAnchorBelow, ModalFrame, Toggle, tooltipProps } from "../ground/controls";
import { useWorkspaceStore } from "../workspace/store";
import {
  chooseLanguage, chooseScratchFolder, chooseTheme, flipDefaultApp, openSettingsPanel, relaunchToApply,
  resetScratchFolder, setAgentEditor, setCliInstalled, setVisual, useSettingsPanel, writeSettings,
} from "./panelStore";
import {
  agentEditorRow, agentEditorStatusText, agentEditorToggle, agentName, cliRow, cliStatusText, cliToggle,
  defaultAgentRow, defaultAppRow, defaultAppToggle, spellingRow, usableProfiles, visualRow, visualStatusText,
  visualToggle, type AgentProfile, type RowState, type ToggleDesc,
} from "./rows";
import { themeChoices } from "../ground/theme";
import { useIntercomStore } from "../ground/intercomStore";
import { useDesktopFeatures } from "../ground/desktopFeatures";

const THEME_LABELS: Record<string, MessageKey> = {
  "view.themeSystem": "settings.themeSystem",
  "view.themeLight": "settings.themeLight",
  "view.themeDark": "settings.themeDark",
};

export default function SettingsPanel({ onClose }: { onClose: () => void }) {
  const profiles = useIntercomStore((s) => s.profiles);
  // The reads start before the first frame is painted, so the copy can arrive by the next one.
  useLayoutEffect(() => openSettingsPanel(), []);
  return (
    <ModalFrame onScrimPress={onClose} onDismiss={onClose} width="min(32rem, 90vw)">
      <div data-ql-settings="" className="flex min-h-0 flex-col">
        <div className="flex shrink-0 items-center gap-3 border-b border-border px-4 py-3">
          <h2 className="min-w-0 flex-1 text-sm font-semibold">{translate("settings.title")}</h2>
          <IconButton icon="close" title={translate("tab.close")} onClick={onClose} />
        </div>
        <div data-ql-settings-scroll="" className="min-h-0 flex-1 overflow-y-auto px-4 [scrollbar-gutter:stable]">
          <SettingsBody onClose={onClose} profiles={profiles} />
        </div>
      </div>
    </ModalFrame>
  );
}

export function SettingsBody({ onClose, profiles }: { onClose: () => void; profiles: readonly AgentProfile[] }) {
  const s = useSettingsPanel();
  const copy = s.copy;
  const platform = currentPlatform();
  const usable = usableProfiles(profiles);
  const overlay = useWorkspaceStore((w) => w.outlineOverlayEnabled);
  const trayHost = useDesktopFeatures((d) => d.trayHost);
  const inputs = { platform, agentBridge: s.agentBridge, cli: s.cli, visual: s.visual, agentEditor: s.agentEditor, defaultApp: s.defaultApp, usable };
  const theme = copy?.theme ?? null;
  const cli = cliToggle(s.cli);
  const editor = agentEditorToggle(s.agentEditor);
  const visual = visualToggle(s.visual, s.cli?.installed === true);
  const defaultApp = defaultAppToggle(s.defaultApp);
  const shortcutKey = keyBindingText("help.shortcuts");
  const leave = (command: string) => () => {
    onClose();
    runCommand(command, {}, { source: "ui" });
  };

  return (
    <>
      <Group title="settings.groupAppearance" first>
        <Row id="theme" label={translate("settings.appearance")}>
          <div className="ql-joined-x flex">
            {themeChoices.map((c) => (
              <Button
                key={c.id}
                weight="outline"
                aria-pressed={theme === c.pref}
                disabled={!copy}
                onClick={() => void chooseTheme(c.id, c.pref)}
              >
                {translate(THEME_LABELS[c.id])}
              </Button>
            ))}
          </div>
        </Row>
        <Row
          id="language"
          label={translate("settings.language")}
          status={s.relaunchMessage}
          control={
            <div className="flex items-center gap-2">
              {s.resolvedLanguage !== getUiLanguage() ? (
                <Button weight="solid" onClick={() => void relaunchToApply()}>
                  {translate("settings.relaunch")}
                </Button>
              ) : null}
              <span className="relative inline-flex items-center">
                <select
                  aria-label={translate("settings.language")}
                  className="ql-field h-6 appearance-none bg-background pr-6 pl-2 text-xs text-foreground disabled:opacity-40"
                  value={copy?.language ?? "system"}
                  disabled={!copy}
                  onChange={(e) => void chooseLanguage(e.target.value)}
                >
                  <option value="system">{translate("settings.langSystem")}</option>
                  {uiLanguages.map((code) => (
                    <option key={code} value={code}>
                      {languageNames[code]}
                    </option>
                  ))}
                </select>
                <Icon name="chevronDown" className="pointer-events-none absolute right-1.5 text-muted-foreground" />
              </span>
            </div>
          }
        />
        <Row id="outline" label={translate("settings.outlineOverlay")} hint={translate("settings.outlineOverlayDesc")}>
          <Toggle
            checked={overlay}
            ariaLabel={translate("settings.outlineOverlay")}
            onChange={() => runCommand("view.toggleOutlineOverlay", {}, { source: "ui" })}
          />
        </Row>
        <Row id="spelling" state={spellingRow(inputs)} label={translate("settings.checkSpelling")} hint={translate("settings.checkSpellingDesc")}>
          <Toggle
            checked={copy?.check_spelling ?? false}
            disabled={!copy}
            ariaLabel={translate("settings.checkSpelling")}
            onChange={(v) => void writeSettings({ check_spelling: v })}
          />
        </Row>
      </Group>

      <Group title="settings.groupFiles">
        <Row
          id="scratch"
          label={translate("settings.scratchDir")}
          status={copy ? scratchText(copy.scratch_dir) : null}
          control={
            <div className="flex items-center gap-1">
              {copy?.scratch_dir ? (
                <Button weight="ghost" onClick={() => void resetScratchFolder()}>
                  {translate("settings.scratchDirReset")}
                </Button>
              ) : null}
              <Button weight="outline" disabled={!copy} onClick={() => void chooseScratchFolder()}>
                {translate("settings.scratchDirChoose")}
              </Button>
            </div>
          }
        />
      </Group>

      <Group title="settings.groupAgent">
        <Row id="defaultAgent" state={defaultAgentRow(inputs)} label={translate("settings.defaultAgentLabel")} hint={translate("settings.defaultAgentHint")}>
          <DefaultAgentButton usable={usable} preferred={copy?.preferred_agent ?? null} disabled={!copy || usable.length === 0} />
        </Row>
      </Group>

      <Group title="settings.groupSystem">
        <Row
          id="resident"
          label={translate("settings.resident")}
          hint={translate("settings.residentDesc")}
          status={trayHost === false ? translate("settings.residentNoTray") : undefined}
        >
          <Toggle
            checked={copy?.resident ?? true}
            disabled={!copy}
            ariaLabel={translate("settings.resident")}
            onChange={(v) => void writeSettings({ resident: v })}
          />
        </Row>
        <ToggleRow id="cli" state={cliRow(inputs)} label="settings.cliLabel" status={s.messages.cli ?? cliStatusText(s.cli)} toggle={cli} onChange={setCliInstalled} />
        <ToggleRow
          id="agentEditor"
          state={agentEditorRow(inputs)}
          label="settings.agentEditorLabel"
          hint="settings.agentEditorDesc"
          status={s.messages.agentEditor ?? agentEditorStatusText(s.agentEditor)}
          toggle={editor}
          onChange={setAgentEditor}
        />
        <ToggleRow
          id="visual"
          state={visualRow(inputs)}
          label="settings.visualLabel"
          hint="settings.visualDesc"
          status={s.messages.visual ?? visualStatusText(s.visual)}
          toggle={visual}
          onChange={setVisual}
        />
        <ToggleRow
          id="defaultApp"
          state={defaultAppRow(inputs)}
          label="settings.defaultAppLabel"
          status={s.messages.defaultApp}
          toggle={defaultApp}
          onChange={() => flipDefaultApp(defaultApp.action)}
        />
      </Group>

      <Group title="settings.groupHelp">
        <div className="flex flex-col">
          <LinkRow id="shortcuts" label={translate("settings.shortcuts")} trailing={shortcutKey} onClick={leave("help.shortcuts")} />
          <LinkRow id="welcome" label={translate("settings.openWelcome")} onClick={leave("file.openWelcome")} />
          <LinkRow id="feedback" label={translate("settings.sendFeedback")} onClick={leave("help.sendFeedback")} />
        </div>
        <About version={s.version} />
      </Group>
    </>
  );
}

function scratchText(dir: string | null): string {
  return dir ? translate("settings.scratchDirAt", { path: dir }) : translate("settings.scratchDirDefault", { path: "~/Quillory" });
}

function Group({ title, first, children }: { title: MessageKey; first?: boolean; children?: ReactNode }) {
  return (
    <section data-ql-settings-group="" className={cx("py-3 last:pb-4", !first && "border-t border-border")}>
      <h3 className="mb-2 text-[11px] font-medium uppercase tracking-wide text-muted-foreground">{translate(title)}</h3>
      <div className="flex flex-col gap-3">{children}</div>
    </section>
  );
}

interface RowProps {
  id: string;
  label: string;
  hint?: string;
  state?: RowState;
  /** The row's own status text, shown while it is available. */
  status?: string | null;
  control?: ReactNode;
  children?: ReactNode;
}

function Row({ id, label, hint, state = { kind: "available" }, status, control, children }: RowProps) {
  if (state.kind === "hidden") return null;
  const line = state.kind === "available" ? status : state.reason;
  const shown = state.kind === "unavailable" ? null : (control ?? children);
  return (
    <div data-ql-setting={id}>
      <div className="flex min-h-6 items-center gap-3">
        <div className="flex min-w-0 flex-1 items-center gap-1">
          <span className="text-sm font-medium">{label}</span>
          {hint ? (
            <span data-ql-setting-hint="" tabIndex={0} className="inline-flex text-muted-foreground" {...tooltipProps(hint, { name: true })}>
              <Icon name="hint" />
            </span>
          ) : null}
        </div>
        {shown ? <div data-ql-setting-control="" className="flex shrink-0 items-center">{shown}</div> : null}
      </div>
      {line ? <p data-ql-setting-status="" className="mt-1 border-l-2 border-border pl-2 text-xs text-muted-foreground">{line}</p> : null}
    </div>
  );
}

/** A row whose control is a toggle run by a native action. */
function ToggleRow({ label, hint, toggle, onChange, ...rest }: Omit<RowProps, "label" | "hint" | "control" | "children"> & {
  label: MessageKey;
  hint?: MessageKey;
  toggle: ToggleDesc;
  onChange: (on: boolean) => Promise<void>;
}) {
  return (
    <Row label={translate(label)} hint={hint ? translate(hint) : undefined} {...rest}>
      <Toggle checked={toggle.checked} disabled={toggle.disabled} ariaLabel={translate(label)} onChange={(v) => void onChange(v)} />
    </Row>
  );
}

function LinkRow({ id, label, trailing, onClick }: { id: string; label: string; trailing?: string | null; onClick: () => void }) {
  return (
    <button
      type="button"
      data-ql-setting-link={id}
      className="ql-state -mx-2 flex w-[calc(100%+1rem)] items-center gap-2 px-2 py-1.5 text-left text-sm"
      onClick={onClick}
    >
      <span className="min-w-0 flex-1 font-medium">{label}</span>
      {trailing ? <span className="text-[11px] text-muted-foreground">{trailing}</span> : null}
      <Icon name="openElsewhere" className="text-muted-foreground" />
    </button>
  );
}

function About({ version }: { version: string }) {
  return (
    <div data-ql-settings-about="" className="mt-2 flex items-center gap-3">
      <ProductGlyph />
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2">
          <span className="text-sm font-semibold">Quillory</span>
          {version ? (
            <button
              type="button"
              data-ql-settings-version=""
              className="cursor-pointer text-xs text-muted-foreground underline-offset-2 hover:underline"
              title={translate("cmd.whatsNew")}
              onClick={() => runCommand("app.whatsNew", {}, { source: "ui" })}
            >
              {translate("settings.version", { version })}
            </button>
          ) : null}
        </div>
        <p className="text-xs text-muted-foreground">{translate("settings.about")}</p>
      </div>
    </div>
  );
}

// A quill over a page; the dark variant reverses the tile.
function ProductGlyph() {
  const drawing = (tile: string, fill: string, stroke: string) => (
    <>
      <rect x="1" y="1" width="30" height="30" rx="7" className={tile} />
      <path d="M9 23c4-1 7-4 9.5-8.5L23 8c-3 .5-6.5 3-9 7-1.6 2.6-3 5.4-5 8z" className={fill} />
      <path d="M9 25h14" strokeWidth="1.6" strokeLinecap="round" className={stroke} />
    </>
  );
  return (
    <span aria-hidden="true" className="shrink-0">
      <svg viewBox="0 0 32 32" width="32" height="32" className="block dark:hidden">
        {drawing("fill-foreground", "fill-background", "stroke-background")}
      </svg>
      <svg viewBox="0 0 32 32" width="32" height="32" className="hidden dark:block">
        {drawing("fill-muted", "fill-foreground", "stroke-foreground")}
      </svg>
    </span>
  );
}

function DefaultAgentButton({ usable, preferred, disabled }: { usable: AgentProfile[]; preferred: string | null; disabled: boolean }) {
  const ref = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const chosen = usable.find((p) => p.id === preferred);
  const items = at
    ? buildCommandMenu(
        [usable.map((p) => ({ id: "agent.setDefault", ctx: { value: p.id }, label: p.name || agentName(p.id), icon: "intercom" as const, active: p.id === preferred }))],
        { source: "ui" },
      )
    : [];
  return (
    <>
      <Button
        ref={ref}
        weight="outline"
        disabled={disabled}
        aria-haspopup="menu"
        aria-expanded={at !== null}
        onClick={() => setAt((open) => (open ? null : menuAnchorBelow(ref.current!.getBoundingClientRect())))}
      >
        {chosen ? <Icon name="intercom" /> : null}
        <span>{chosen ? chosen.name || agentName(chosen.id) : translate("settings.defaultAgentNone")}</span>
        <Icon name="chevronDown" />
      </Button>
      {at ? <ContextMenu items={items} x={at.x} y={at.y} trigger={ref.current} onClose={() => setAt(null)} /> : null}
    </>
  );
}
