import { useEffect, useRef, useState, type ReactNode } from "react";
import { buildCommandMenu, runCommand, type MenuEntry } from "../commands";
import { translate } from "../i18n";
import { useDocumentStore } from "../documents/store";
import { useWorkspaceStore } from "../workspace/store";
import { getAppInfo, isDevChannel } from "../ground/appInfo";
import { insideShell } from "../call/bridge";
import { firstBindingText } from "../ground/commandHost";
import { Button, IconButton } from "../ground/controls/Button";
import { cx } from "../ground/controls/cx";
import type { IconName } from "../ground/controls/Icon";
import { KeyHint } from "../ground/controls/Kbd";
import { ContextMenu } from "../ground/controls/Menu";
import { splitRegionSwitches } from "../ground/layoutMath";
import { useRegionWidthStyle, useSwitchBudget } from "./liveWidths";
import { closablePanels, homeDisplayName, isAvailable, panelById, type PanelMeta } from "../ground/panelModel";
import { fileNameOf } from "../ground/tabMath";
import { useWindowStore } from "../ground/windowStore";
import { useDesktopFeatures } from "../ground/desktopFeatures";
import { alwaysOnTopUnavailable } from "./windowOps";

const DRAG = { "data-ql-drag-region": "" };

/** Inside the shell on macOS the traffic lights need room; elsewhere a plain gutter. */
export function topBarLeftReserve(): number {
  return insideShell() && typeof navigator !== "undefined" && navigator.platform.startsWith("Mac") ? 76 : 12;
}

export interface TopBarProps {
  leftReserve: number;
  left: ReactNode;
  /** The left part is as wide as the docked left region. */
  leftDocked: boolean;
  content: ReactNode;
  contentGutter?: { left: number; right: number };
  trailing: ReactNode;
  /** The end part is at least as wide as the docked right region. */
  rightDocked: boolean;
}

export function TopBar({ leftReserve, left, leftDocked, content, contentGutter, trailing, rightDocked }: TopBarProps) {
  const leftPart = useRegionWidthStyle<HTMLDivElement>("left", "width", leftDocked);
  const endPart = useRegionWidthStyle<HTMLDivElement>("right", "minWidth", rightDocked);
  return (
    <header data-ql-top-bar="" {...DRAG} className="flex h-10 w-full shrink-0 items-stretch border-b border-border select-none">
      <div
        ref={leftPart.ref}
        data-ql-top-bar-left=""
        {...DRAG}
        className="flex shrink-0 items-center"
        style={leftPart.style}
      >
        <div {...DRAG} className="h-full shrink-0" style={{ width: leftReserve }} />
        {left}
      </div>
      <div
        data-ql-top-bar-content=""
        {...DRAG}
        className="flex min-w-0 flex-1 items-center gap-1"
        style={{ paddingLeft: contentGutter?.left ?? 12, paddingRight: contentGutter?.right ?? 12 }}
      >
        {content}
      </div>
      <div
        ref={endPart.ref}
        data-ql-top-bar-end=""
        {...DRAG}
        className="flex shrink-0 items-center justify-end gap-0.5 pl-1 pr-3"
        style={endPart.style}
      >
        {trailing}
      </div>
    </header>
  );
}

/** The open file's name, else the entered home's, else the product name. */
export function captionText(docPath: string | null, entered: boolean, root: string): string {
  if (docPath) return fileNameOf(docPath);
  if (entered && root) return homeDisplayName(root);
  return "Quillory";
}

export function TopBarCaption() {
  const docPath = useDocumentStore((s) => s.path);
  const entered = useWorkspaceStore((s) => s.entered);
  const root = useWorkspaceStore((s) => s.home.root);
  return (
    <span data-ql-caption="" {...DRAG} className="min-w-0 flex-1 truncate text-sm text-muted-foreground select-none">
      {captionText(docPath, entered, root)}
    </span>
  );
}

export function regionSwitchTitle(p: PanelMeta, shown: boolean): string {
  const text = translate(shown ? "panel.hide" : "panel.show", { name: p.title() });
  const key = p.shortcut?.keys[0];
  if (!key || (shown && p.shortcut?.mode === "reveal")) return text;
  const shownKey = firstBindingText("panel.toggle." + p.id) ?? (p.shortcut?.mode === "reveal" ? firstBindingText(p.command?.id ?? "") : null);
  return shownKey ? text + " " + shownKey : text;
}

export interface FoldedItem {
  id: string;
  label: string;
  icon: IconName;
  ctx?: Record<string, unknown>;
}

/** Without a `budget`, the window's width less the docked left region's gives it, read as they change. */
export function RegionSwitches({ budget, leftDocked = false, folded = [] }: { budget?: number; leftDocked?: boolean; folded?: FoldedItem[] }) {
  const openRight = useWorkspaceStore((s) => s.regions.right.open);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const candidates = closablePanels().filter(isAvailable);
  const live = useSwitchBudget(leftDocked, candidates.length);
  const { shown, overflow } = splitRegionSwitches(candidates, budget ?? live);
  const isOpen = (p: PanelMeta) => openRight.includes(p.id);
  const showMore = overflow.length > 0 || folded.length > 0;
  const items = () =>
    buildCommandMenu(
      [
        folded.map((f): MenuEntry => ({ id: f.id, label: f.label, icon: f.icon, ctx: f.ctx })),
        overflow.map((p): MenuEntry => ({ id: "panel.toggle." + p.id, label: p.title(), icon: p.icon, active: isOpen(p) })),
      ],
      { source: "ui" },
    );
  return (
    <>
      {shown.map((p) => (
        <IconButton
          key={p.id}
          icon={p.icon}
          size="lg"
          active={isOpen(p)}
          title={regionSwitchTitle(p, isOpen(p))}
          data-ql-region-switch={p.id}
          onClick={() => runCommand("panel.toggle." + p.id, {}, { source: "ui" })}
        />
      ))}
      {showMore ? (
        <IconButton
          ref={moreRef}
          icon="more"
          size="lg"
          title={translate(folded.length > 0 ? "app.moreTools" : "panel.moreSwitches")}
          aria-haspopup="menu"
          aria-expanded={menu !== null}
          data-ql-region-switch="more"
          onClick={(e) => {
            if (menu) return setMenu(null);
            const r = e.currentTarget.getBoundingClientRect();
            setMenu({ x: r.right - 200, y: r.bottom + 4 });
          }}
        />
      ) : null}
      {menu ? <ContextMenu x={menu.x} y={menu.y} trigger={moreRef.current} onClose={() => setMenu(null)} items={items()} /> : null}
    </>
  );
}

export function PinButton() {
  const on = useWindowStore((s) => s.alwaysOnTop);
  // Read so the button follows the native side's answer.
  useDesktopFeatures((s) => s.windowPlacement);
  const unavailable = alwaysOnTopUnavailable();
  return (
    <IconButton
      icon="pin"
      size="lg"
      active={on}
      title={unavailable ?? translate(on ? "app.alwaysOnTop.on" : "app.alwaysOnTop.off")}
      // Not the disabled attribute: a disabled button gets no pointer, so its tooltip never shows.
      aria-disabled={unavailable ? true : undefined}
      data-ql-pin=""
      onClick={() => runCommand("window.toggleAlwaysOnTop", {}, { source: "ui" })}
    />
  );
}

const MODE_ICON: Record<string, IconName> = { live: "modeLive", source: "modeSource", reading: "modeReading" };

export function TrailingControls({
  compact,
  mode,
  next,
  budget,
  leftDocked = false,
}: {
  compact: boolean;
  mode: string;
  next: string;
  /** A fixed budget for the region switches; without one they follow the window (see `RegionSwitches`). */
  budget?: number;
  leftDocked?: boolean;
}) {
  const shell = insideShell();
  const modeIcon = MODE_ICON[mode] ?? "modeLive";
  const switchTip = translate("app.switchMode", { mode: translate(("mode." + next) as "mode.live") });
  if (compact) {
    const folded: FoldedItem[] = [
      { id: "palette.openFiles", label: translate("app.commandPalette"), icon: "palette" },
      { id: "mode.cycle", label: translate("app.switchMode", { mode: translate(("mode." + next) as "mode.live") }), icon: modeIcon, ctx: { mode: next } },
    ];
    if (shell) {
      folded.push({ id: "app.toggleSettings", label: translate("app.settings"), icon: "settings" });
      folded.push({ id: "window.toggleMini", label: translate("cmd.toggleMiniWindow"), icon: "miniWindow" });
    }
    return (
      <>
        {shell ? <PinButton /> : null}
        <RegionSwitches budget={0} folded={folded} />
      </>
    );
  }
  const paletteKey = firstBindingText("palette.openFiles");
  return (
    <>
      <IconButton
        icon="palette"
        size="lg"
        title={translate("app.commandPalette") + (paletteKey ? " " + paletteKey : "")}
        onClick={() => runCommand("palette.openFiles", {}, { source: "ui" })}
      />
      <IconButton icon={modeIcon} size="lg" title={switchTip} data-ql-mode-switch={mode} onClick={() => runCommand("mode.cycle", {}, { source: "ui" })} />
      {shell ? (
        <IconButton icon="settings" size="lg" title={translate("app.settings")} onClick={() => runCommand("app.toggleSettings", {}, { source: "ui" })} />
      ) : null}
      {shell ? <PinButton /> : null}
      <RegionSwitches budget={budget} leftDocked={leftDocked} />
    </>
  );
}

export function EmptyHintRow() {
  const rows: Array<[string, string]> = [
    ["empty.openFile", "file.open"],
    ["empty.openFolder", "workspace.openFolderPicker"],
    ["empty.recent", "palette.openFiles"],
  ];
  return (
    <div data-ql-empty-hint-row="" className="pointer-events-none absolute inset-0 flex items-center justify-center opacity-70">
      <div className="pointer-events-auto flex gap-1">
        {rows.map(([label, id]) => (
          <Button
            key={id}
            size="sm"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => runCommand(id, {}, { source: "ui" })}
          >
            {translate(label as "empty.openFile")}
            <KeyHint id={id} className="border-0 px-0 text-muted-foreground" />
          </Button>
        ))}
      </div>
    </div>
  );
}

export function DevBadge() {
  const [dev, setDev] = useState(false);
  useEffect(() => {
    let live = true;
    void getAppInfo().then((info) => live && setDev(isDevChannel(info.channel)));
    return () => {
      live = false;
    };
  }, []);
  if (!dev) return null;
  return (
    <>
      <div data-ql-dev-stripe="" aria-hidden="true" className="pointer-events-none fixed inset-x-0 top-0 z-[60] h-0.5 bg-dev" />
      <div
        data-ql-dev-badge=""
        aria-label="Dev channel build — separate socket/identity from the installed release"
        className={cx("pointer-events-none fixed bottom-2 left-2 z-[60] rounded border border-dev px-1.5 text-[11px] font-semibold tracking-wider text-dev uppercase opacity-70")}
      >
        Dev
      </div>
    </>
  );
}

