// The panel model: the six panels, the per-home record of open, docked and folded panels, and the
// arithmetic that decides from the window's width how each side region shows. No React here.
import { translate } from "../i18n";
import type { IconName } from "./controls/Icon";
import { agentBridgeAvailable } from "./agentBridge";

export type Side = "left" | "right";
export type RegionMode = "docked" | "floating" | "hidden";
export type HeadKind = "titled" | "tabs";

export const SIDES: readonly Side[] = ["left", "right"];

export const REGION_LIMITS: Record<Side, { min: number; max: number; default: number }> = {
  left: { min: 180, max: 480, default: 224 },
  right: { min: 260, max: 560, default: 320 },
};
export const SIDEBAR_DEFAULT_WIDTH = REGION_LIMITS.left.default;
export const MIN_CONTENT_WIDTH = 480;
export const COMPACT_TOP_BAR_WIDTH = 800;

export const REGION_TRAITS: Record<Side, { closable: boolean; head: HeadKind }> = {
  left: { closable: false, head: "titled" },
  right: { closable: true, head: "tabs" },
};

export interface PanelContextInput {
  homeRoot: string;
}

export interface PanelShortcut {
  keys: string[];
  mode: "toggle" | "reveal";
}

export interface PanelMeta {
  id: string;
  region: Side;
  order: number;
  icon: IconName;
  title: () => string;
  defaultOpen: (ctx: PanelContextInput) => boolean;
  defaultFolded?: boolean;
  foldScope?: "window" | "home";
  summary?: (ctx: PanelContextInput) => string;
  minHeight: number;
  ownHead?: boolean;
  shortcut?: PanelShortcut;
  command?: { id: string; title: string };
  available?: () => boolean;
  onUserOpen?: string;
  focus?: () => void;
}

export interface RegionState {
  docked: boolean;
  open: string[];
}

export interface PanelRegions {
  left: RegionState;
  right: RegionState;
  folded: string[];
}

export type MaximizedPanels = Partial<Record<Side, string>>;

export { agentBridgeAvailable, setAgentBridgeAvailable } from "./agentBridge";

/** The last path segment of a home root, a trailing "/" ignored. */
export function homeDisplayName(root: string): string {
  const trimmed = root.endsWith("/") ? root.slice(0, -1) : root;
  const at = trimmed.lastIndexOf("/");
  return at < 0 ? trimmed : trimmed.slice(at + 1);
}

export const PANEL_META: readonly PanelMeta[] = [
  {
    id: "home",
    region: "left",
    order: 0,
    icon: "homes",
    title: () => translate("panel.home"),
    defaultOpen: () => true,
    defaultFolded: true,
    foldScope: "window",
    summary: (ctx) => homeDisplayName(ctx.homeRoot),
    minHeight: 72,
  },
  { id: "files", region: "left", order: 1, icon: "fileTree", title: () => translate("panel.files"), defaultOpen: () => true, minHeight: 96, ownHead: true },
  { id: "outline", region: "left", order: 2, icon: "outline", title: () => translate("outline.title"), defaultOpen: () => true, minHeight: 72 },
  {
    id: "intercom",
    region: "right",
    order: 0,
    icon: "intercom",
    title: () => translate("panel.intercom"),
    defaultOpen: () => false,
    shortcut: { keys: ["mod+shift+a"], mode: "reveal" },
    command: { id: "view.revealAgentSidebar", title: "cmd.revealAgentSidebar" },
    available: agentBridgeAvailable,
    // Brings the sidebar's composer forward; loaded when asked, as the agent stores build on this model.
    focus: () => void import("./intercomStore").then((m) => m.useIntercomStore.getState().reveal()),
    minHeight: 200,
    ownHead: true,
  },
  { id: "viewer", region: "right", order: 1, icon: "viewer", title: () => translate("panel.viewer"), defaultOpen: () => false, minHeight: 160, ownHead: true },
  {
    id: "terminal",
    region: "right",
    order: 2,
    icon: "terminal",
    title: () => translate("panel.terminal"),
    defaultOpen: () => false,
    shortcut: { keys: ["ctrl+`"], mode: "toggle" },
    available: agentBridgeAvailable,
    onUserOpen: "terminal.ensureShell",
    minHeight: 160,
    ownHead: true,
  },
];

const byId = new Map(PANEL_META.map((p) => [p.id, p]));

export function panelById(id: string): PanelMeta | undefined {
  return byId.get(id);
}

export function panelsOf(side: Side): PanelMeta[] {
  return PANEL_META.filter((p) => p.region === side).sort((a, b) => a.order - b.order);
}

const ORDER = [...panelsOf("left"), ...panelsOf("right")].map((p) => p.id);

/** Left panels by order, then right ones; unknown ids dropped, each id once. */
export function panelOrder(ids: readonly string[]): string[] {
  const set = new Set(ids);
  return ORDER.filter((id) => set.has(id));
}

export function closablePanels(): PanelMeta[] {
  return PANEL_META.filter((p) => REGION_TRAITS[p.region].closable).sort(
    (a, b) => ORDER.indexOf(a.id) - ORDER.indexOf(b.id),
  );
}

export function headKind(p: PanelMeta): HeadKind {
  return REGION_TRAITS[p.region].head;
}

export function isAvailable(p: PanelMeta): boolean {
  return p.available ? p.available() : true;
}

export type PanelAction = "add" | "maximize" | "close";

export function panelActions(p: PanelMeta, opts: { add?: boolean } = {}): PanelAction[] {
  const out: PanelAction[] = [];
  const kind = headKind(p);
  if (opts.add && kind === "tabs") out.push("add");
  if (kind !== "titled") out.push("maximize");
  if (REGION_TRAITS[p.region].closable) out.push("close");
  return out;
}

function isTitledWithScope(id: string, scope: "window" | "home"): boolean {
  const p = byId.get(id);
  return !!p && headKind(p) === "titled" && (p.foldScope ?? "home") === scope;
}

// ---- the per-home record ----

export const EMPTY_REGIONS: PanelRegions = {
  left: { docked: false, open: [] },
  right: { docked: false, open: [] },
  folded: [],
};

/** Keeps a side's ids to its own panels, each once in panel order; docking follows the rules. */
export function normalizeRegion(side: Side, r: RegionState): RegionState {
  const mine = new Set(r.open.filter((id) => byId.get(id)?.region === side));
  const open = ORDER.filter((id) => mine.has(id));
  const docked = side === "right" ? open.length > 0 : r.docked && open.length > 0;
  return { docked, open };
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

function sameRegion(a: RegionState, b: RegionState): boolean {
  return a.docked === b.docked && sameList(a.open, b.open);
}

export function defaultRegions(ctx: PanelContextInput): PanelRegions {
  const openOf = (side: Side) => panelsOf(side).filter((p) => p.defaultOpen(ctx)).map((p) => p.id);
  return {
    left: normalizeRegion("left", { docked: false, open: openOf("left") }),
    right: normalizeRegion("right", { docked: false, open: openOf("right") }),
    folded: PANEL_META.filter((p) => p.defaultFolded && isTitledWithScope(p.id, "home")).map((p) => p.id),
  };
}

function validSide(v: unknown): v is { docked: boolean; open: unknown[] } {
  if (typeof v !== "object" || v === null) return false;
  const o = v as Record<string, unknown>;
  return typeof o.docked === "boolean" && Array.isArray(o.open);
}

export interface LegacyRegions {
  sidebarOpen?: unknown;
  agentOpen?: unknown;
}

/** A home's record as stored, made valid; older homes come from their sidebar flags. */
export function restoreRegions(stored: unknown, legacy: LegacyRegions | null | undefined, ctx: PanelContextInput): PanelRegions {
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  const folded = Array.isArray(s.folded)
    ? panelOrder(s.folded.filter((id): id is string => typeof id === "string" && isTitledWithScope(id, "home")))
    : defaultRegions(ctx).folded;
  const restoreSide = (side: Side, v: { docked: boolean; open: unknown[] }): RegionState => {
    const kept = v.open.filter(
      (id): id is string => typeof id === "string" && byId.get(id)?.region === side && REGION_TRAITS[side].closable,
    );
    const fixed = panelsOf(side).filter((p) => !REGION_TRAITS[side].closable && p.defaultOpen(ctx)).map((p) => p.id);
    return normalizeRegion(side, { docked: v.docked, open: [...kept, ...fixed] });
  };
  if (validSide(s.left) && validSide(s.right)) {
    return { left: restoreSide("left", s.left), right: restoreSide("right", s.right), folded };
  }
  const leftOpen = panelsOf("left").filter((p) => p.defaultOpen(ctx)).map((p) => p.id);
  const agent = legacy?.agentOpen === true;
  return {
    left: normalizeRegion("left", { docked: legacy?.sidebarOpen === true, open: leftOpen }),
    right: normalizeRegion("right", { docked: agent, open: agent ? ["intercom"] : [] }),
    folded,
  };
}

/** Opens or closes one panel; the left side's panels cannot close. */
export function withPanelOpen(regions: PanelRegions, id: string, open: boolean): PanelRegions {
  const p = byId.get(id);
  if (!p) return regions;
  const side = p.region;
  const r = regions[side];
  if (!REGION_TRAITS[side].closable) {
    if (open && r.open.includes(id) && !r.docked) {
      return { ...regions, [side]: normalizeRegion(side, { docked: true, open: r.open }) };
    }
    return regions;
  }
  const next = open
    ? normalizeRegion(side, { docked: true, open: [...r.open, id] })
    : normalizeRegion(side, { docked: r.docked, open: r.open.filter((x) => x !== id) });
  return sameRegion(next, r) ? regions : { ...regions, [side]: next };
}

export function withLeftDocked(regions: PanelRegions, docked: boolean): PanelRegions {
  const next = normalizeRegion("left", { docked, open: regions.left.open });
  return sameRegion(next, regions.left) ? regions : { ...regions, left: next };
}

export interface FoldLists {
  regions: PanelRegions;
  window: string[];
}

function toggled(list: string[], id: string, on: boolean): string[] {
  const has = list.includes(id);
  if (has === on) return list;
  return on ? panelOrder([...list, id]) : list.filter((x) => x !== id);
}

/** Folds or unfolds a titled panel in the list of its scope; unchanged lists are the same arrays. */
export function withPanelFolded(lists: FoldLists, id: string, folded: boolean): FoldLists {
  const p = byId.get(id);
  if (!p || headKind(p) !== "titled") return lists;
  if ((p.foldScope ?? "home") === "window") {
    const window = toggled(lists.window, id, folded);
    return window === lists.window ? lists : { regions: lists.regions, window };
  }
  const homeFolded = toggled(lists.regions.folded, id, folded);
  return homeFolded === lists.regions.folded ? lists : { regions: { ...lists.regions, folded: homeFolded }, window: lists.window };
}

export function effectiveFoldedIds(home: readonly string[], window: readonly string[]): string[] {
  return panelOrder([...home, ...window]);
}

/** `ql.ui.windowFolded` as read: titled window-scope ids; a non-array gives the default-folded ones. */
export function readWindowFolded(value: unknown): string[] {
  if (!Array.isArray(value)) {
    return PANEL_META.filter((p) => p.defaultFolded && isTitledWithScope(p.id, "window")).map((p) => p.id);
  }
  return panelOrder(value.filter((id): id is string => typeof id === "string" && isTitledWithScope(id, "window")));
}

// ---- layout for the window ----

export function clampRegionWidth(side: Side, w: number): number {
  const lim = REGION_LIMITS[side];
  if (!Number.isFinite(w)) return lim.default;
  return Math.min(lim.max, Math.max(lim.min, Math.round(w)));
}

/** Each side's docked width or null; the left side gives way first, exactly 480 px of content is enough. */
export function regionModes(
  windowWidth: number,
  widths: { left: number | null; right: number | null },
): Record<Side, RegionMode> {
  const modes: Record<Side, RegionMode> = {
    left: widths.left === null ? "hidden" : "docked",
    right: widths.right === null ? "hidden" : "docked",
  };
  const content = () =>
    windowWidth - (modes.left === "docked" ? widths.left! : 0) - (modes.right === "docked" ? widths.right! : 0);
  if (content() < MIN_CONTENT_WIDTH && modes.left === "docked") modes.left = "floating";
  if (content() < MIN_CONTENT_WIDTH && modes.right === "docked") modes.right = "floating";
  return modes;
}

export interface PanelLayout {
  left: RegionMode;
  right: RegionMode;
  windowWidth: number;
  shown: Record<Side, string[]>;
}

export function panelLayoutFor(
  windowWidth: number,
  regions: PanelRegions,
  regionWidth: Record<Side, number>,
): PanelLayout {
  const shownOf = (side: Side) =>
    regions[side].open.filter((id) => {
      const p = byId.get(id);
      return !!p && isAvailable(p);
    });
  const shown = { left: shownOf("left"), right: shownOf("right") };
  const value = (side: Side) => (regions[side].docked && shown[side].length > 0 ? regionWidth[side] : null);
  const modes = regionModes(windowWidth, { left: value("left"), right: value("right") });
  return { left: modes.left, right: modes.right, windowWidth, shown };
}

export function wouldLeftDock(windowWidth: number, leftWidth: number, rightDockedWidth: number): boolean {
  return regionModes(windowWidth, { left: leftWidth, right: rightDockedWidth === 0 ? null : rightDockedWidth }).left === "docked";
}

export type LeftToggleAction = "collapse" | "dock" | "unpin" | "pin";

export function leftToggleAction(shown: boolean, wouldDock: boolean, pinned: boolean): LeftToggleAction {
  if (shown) return "collapse";
  if (wouldDock) return "dock";
  return pinned ? "unpin" : "pin";
}
