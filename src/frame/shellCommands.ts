// The bodies of the window shell's commands; the command registry registers them.
import { useWorkspaceStore } from "../workspace/store";
import { usePanelLayoutStore } from "../ground/layoutStore";
import { leftPeek } from "./leftPeek";
import { windowWidth } from "./liveWidths";
import { headKind, leftToggleAction, panelById, panelLayoutFor, wouldLeftDock } from "../ground/panelModel";
import { useFeedbackComposer, useSettingsDialog } from "../ground/windowStore";

export { alwaysOnTopUnavailable, miniWindowUnavailable, toggleAlwaysOnTop, toggleMiniWindow } from "./windowOps";

/** `view.toggleLeftRegion`: collapse, dock, or pin / unpin the floating peek when docking has no room. */
export function leftRegionToggle(shown?: boolean): void {
  const ws = useWorkspaceStore.getState();
  const { regionWidth } = usePanelLayoutStore.getState();
  const width = windowWidth.get();
  const layout = panelLayoutFor(width, ws.regions, regionWidth);
  const isShown = shown ?? layout.left === "docked";
  const rightDocked = layout.right === "docked" ? regionWidth.right : 0;
  const action = leftToggleAction(isShown, wouldLeftDock(width, regionWidth.left, rightDocked), leftPeek.pinned());
  if (action === "collapse" || action === "dock") {
    ws.toggleSidebar(isShown);
    leftPeek.reset();
  } else if (action === "pin") {
    leftPeek.pin();
  } else {
    leftPeek.reset();
    leftPeek.hold();
  }
}

/** Whether a right-side panel is open in the entered home's record. */
export function isPanelOpen(id: string): boolean {
  const p = panelById(id);
  return !!p && useWorkspaceStore.getState().regions[p.region].open.includes(id);
}

/**
 * `panel.toggle.<id>`: flips the panel; opening a closed one runs its on-open command, which the
 * caller passes in (the registry's runner).
 */
export function togglePanel(id: string, runCommand?: (id: string) => unknown): void {
  const p = panelById(id);
  if (!p) return;
  const wasClosed = !isPanelOpen(id);
  useWorkspaceStore.getState().setPanelOpen(id, wasClosed);
  if (wasClosed && p.onUserOpen) runCommand?.(p.onUserOpen);
}

/** `view.revealAgentSidebar`: opens the agent sidebar and brings it forward. */
export function revealAgentSidebar(runCommand?: (id: string) => unknown): void {
  const p = panelById("intercom");
  if (!p) return;
  useWorkspaceStore.getState().setPanelOpen("intercom", true);
  p.focus?.();
  if (p.onUserOpen) runCommand?.(p.onUserOpen);
}

const isRight = (id: string | undefined) => !!id && panelById(id)?.region === "right";
const isLeft = (id: string | undefined) => !!id && panelById(id)?.region === "left";

/** `panel.close` {panel}. */
export function closePanel(id: string | undefined): void {
  if (isRight(id)) useWorkspaceStore.getState().setPanelOpen(id!, false);
}

/** `panel.toggleMaximize` {panel}. */
export function togglePanelMaximize(id: string | undefined): void {
  if (isRight(id) && headKind(panelById(id!)!) !== "titled") useWorkspaceStore.getState().togglePanelMaximized(id!);
}

/** `panel.toggleFold` {panel}. */
export function togglePanelFold(id: string | undefined): void {
  if (isLeft(id)) useWorkspaceStore.getState().togglePanelFolded(id!);
}

export const openSettings = () => useSettingsDialog.getState().openSettings();
export const toggleSettings = () => useSettingsDialog.getState().toggleSettings();
export const openFeedbackComposer = () => useFeedbackComposer.getState().openComposer();
