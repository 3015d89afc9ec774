// What each slice of the workspace store is built with: the store's own set and get, and the steps
// every slice shares (saving the home, changing tabs, regions and the closed stack, opening a
// document).
import type { PanelRegions } from "./links";
import type { ClosedItem, Tab, WorkspaceActions, WorkspaceState } from "./storeState";

export interface SliceKit {
  set(partial: Partial<WorkspaceState> | ((s: WorkspaceState) => Partial<WorkspaceState>)): void;
  get(): WorkspaceState;
  /** Saves the entered home's record (under `current` when given: the home being left). */
  persist(current?: string): void;
  /** Tells the home lists to read the homes again. */
  bumpList(): void;
  setTabs(tabs: Tab[]): void;
  /** The closed stack with `item` on top, at most MAX_CLOSED long. */
  withClosed(item: ClosedItem): ClosedItem[];
  /** Whether the regions changed. */
  setRegions(regions: PanelRegions): boolean;
  openDocument(path: string, initialCursor?: string): Promise<void>;
  /** Opens a tab's document; a failure is reported and answers false. */
  tryOpen(path: string): Promise<boolean>;
}

/** A slice: the actions named by `K`, built on the kit. */
export type Slice<K extends keyof WorkspaceActions> = (kit: SliceKit) => Pick<WorkspaceActions, K>;

export function raise(v: number): number {
  return v + 1;
}
