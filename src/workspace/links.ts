// Where the workspace meets its neighbours: the document store, the editor host's parked states
// and the window shell's panel model. Each is reached only through this module.
import { readPref, UI_PREF_KEYS } from "../shell/prefs";

// Document store -----------------------------------------------------------------------------

export interface DocumentLink {
  path(): string | null;
  flush(): Promise<void>;
  openFile(path: string, options?: { initialCursor?: string }): Promise<unknown>;
  clear(): void;
  discard(): void;
  /** Calls back whenever the open document's path changes; answers the unsubscriber. */
  onPathChange(fn: (path: string | null) => void): () => void;
}

const noDocument: DocumentLink = {
  path: () => null,
  flush: () => Promise.resolve(),
  openFile: () => Promise.resolve(""),
  clear: () => {},
  discard: () => {},
  onPathChange: () => () => {},
};

let documentLink: DocumentLink = noDocument;

export function documents(): DocumentLink {
  return documentLink;
}

export function setDocumentLink(link: DocumentLink | null): void {
  documentLink = link ?? noDocument;
}

// Parked editor states -----------------------------------------------------------------------

export interface ParkingLink {
  drop(path: string, reason: "close" | "delete"): void;
  rekey(from: string, to: string): void;
}

let parkingLink: ParkingLink = { drop: () => {}, rekey: () => {} };

export function parking(): ParkingLink {
  return parkingLink;
}

export function setParkingLink(link: ParkingLink): void {
  parkingLink = link;
}

// Panel model --------------------------------------------------------------------------------

export type Side = "left" | "right";

export interface RegionState {
  docked: boolean;
  open: string[];
}

export interface PanelRegions {
  left: RegionState;
  right: RegionState;
  folded: string[];
}

export const SIDEBAR_DEFAULT_WIDTH = 224;
export const RIGHT_DEFAULT_WIDTH = 320;

interface PanelTraits {
  id: string;
  side: Side;
  defaultOpen: boolean;
  defaultFolded?: boolean;
  foldScope?: "window" | "home";
}

const PANELS: PanelTraits[] = [
  { id: "home", side: "left", defaultOpen: true, defaultFolded: true, foldScope: "window" },
  { id: "files", side: "left", defaultOpen: true },
  { id: "outline", side: "left", defaultOpen: true },
  { id: "intercom", side: "right", defaultOpen: false },
  { id: "viewer", side: "right", defaultOpen: false },
  { id: "terminal", side: "right", defaultOpen: false },
];

const panel = (id: string) => PANELS.find((p) => p.id === id);
const inOrder = (ids: Iterable<string>) => PANELS.map((p) => p.id).filter((id) => new Set(ids).has(id));

export function emptyRegions(): PanelRegions {
  return { left: { docked: false, open: [] }, right: { docked: false, open: [] }, folded: [] };
}

function normalizeSide(side: Side, r: RegionState): RegionState {
  const open = inOrder(r.open.filter((id) => panel(id)?.side === side));
  const docked = side === "right" ? open.length > 0 : r.docked && open.length > 0;
  return { docked, open };
}

export function defaultRegions(_ctx?: { homeRoot: string }): PanelRegions {
  return {
    left: { docked: false, open: PANELS.filter((p) => p.side === "left" && p.defaultOpen).map((p) => p.id) },
    right: { docked: false, open: PANELS.filter((p) => p.side === "right" && p.defaultOpen).map((p) => p.id) },
    folded: [],
  };
}

function validSide(v: unknown): v is RegionState {
  return typeof v === "object" && v !== null && typeof (v as RegionState).docked === "boolean" && Array.isArray((v as RegionState).open);
}

export function restoreRegions(
  stored: unknown,
  legacy: { sidebarOpen?: boolean; agentOpen?: boolean },
  ctx?: { homeRoot: string },
): PanelRegions {
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  const defaults = defaultRegions(ctx);
  const foldedIn = Array.isArray(s.folded)
    ? inOrder((s.folded as unknown[]).filter((id): id is string => typeof id === "string" && panel(id)?.side === "left" && panel(id)?.foldScope !== "window"))
    : [];
  if (validSide(s.left) && validSide(s.right)) {
    const sideOf = (side: Side, r: RegionState): RegionState => {
      const kept = r.open.filter((id) => typeof id === "string" && panel(id)?.side === side && side === "right");
      const fixed = side === "left" ? defaults.left.open : [];
      return normalizeSide(side, { docked: r.docked, open: [...kept, ...fixed] });
    };
    return { left: sideOf("left", s.left), right: sideOf("right", s.right), folded: foldedIn };
  }
  return {
    left: normalizeSide("left", { docked: legacy.sidebarOpen === true, open: defaults.left.open }),
    right: normalizeSide("right", { docked: legacy.agentOpen === true, open: legacy.agentOpen ? ["intercom"] : [] }),
    folded: foldedIn,
  };
}

export function withPanelOpen(regions: PanelRegions, id: string, open: boolean): PanelRegions {
  const p = panel(id);
  if (!p) return regions;
  const r = regions[p.side];
  if (p.side === "left") {
    if (!open || !r.open.includes(id) || r.docked) return regions;
    return { ...regions, left: normalizeSide("left", { docked: true, open: r.open }) };
  }
  const next = open
    ? normalizeSide("right", { docked: true, open: [...r.open, id] })
    : normalizeSide("right", { docked: r.docked, open: r.open.filter((x) => x !== id) });
  if (next.docked === r.docked && next.open.join() === r.open.join()) return regions;
  return { ...regions, right: next };
}

export function withLeftDocked(regions: PanelRegions, docked: boolean): PanelRegions {
  const left = normalizeSide("left", { docked, open: regions.left.open });
  if (left.docked === regions.left.docked) return regions;
  return { ...regions, left };
}

export function withPanelFolded(
  pair: { regions: PanelRegions; window: string[] },
  id: string,
  folded: boolean,
): { regions: PanelRegions; window: string[] } {
  const p = panel(id);
  if (!p || p.side !== "left") return pair;
  const change = (list: string[]) => {
    if (list.includes(id) === folded) return list;
    return folded ? inOrder([...list, id]) : list.filter((x) => x !== id);
  };
  if (p.foldScope === "window") {
    const window = change(pair.window);
    return window === pair.window ? pair : { regions: pair.regions, window };
  }
  const f = change(pair.regions.folded);
  return f === pair.regions.folded ? pair : { regions: { ...pair.regions, folded: f }, window: pair.window };
}

export function effectiveFoldedIds(home: readonly string[], window: readonly string[]): string[] {
  return inOrder([...home, ...window]);
}

export function storedWindowFolded(): string[] {
  const v = readPref<unknown>(UI_PREF_KEYS.windowFolded, null);
  if (!Array.isArray(v)) return PANELS.filter((p) => p.side === "left" && p.foldScope === "window" && p.defaultFolded).map((p) => p.id);
  return inOrder(v.filter((id): id is string => typeof id === "string" && panel(id)?.side === "left" && panel(id)?.foldScope === "window"));
}

export function panelSide(id: string): Side | null {
  return panel(id)?.side ?? null;
}

/** Only panels with a tab head (the right side) can be maximised. */
export function canMaximize(id: string): boolean {
  return panel(id)?.side === "right";
}

export function regionWidths(): { left: number; right: number } {
  const v = readPref<{ regionWidth?: { left?: unknown; right?: unknown } } | null>(UI_PREF_KEYS.panelLayout, null);
  const w = v?.regionWidth;
  return {
    left: typeof w?.left === "number" ? w.left : SIDEBAR_DEFAULT_WIDTH,
    right: typeof w?.right === "number" ? w.right : RIGHT_DEFAULT_WIDTH,
  };
}
