// The page-wide services the window root installs inside the application shell, in mount order.
// Each entry is the real module where it exists; a stand-in by its name keeps the place until then.
import { installGlobalKeyHandler } from "../commands";
import { drainPendingActions } from "./commands/trayGlue";
import { registerAppCommands } from "./commands/register";
import type { SoloMode } from "./commands/appCommands";
import { flushDocument, listenFileChanges } from "../documents";
import { afterNextPaint } from "../editor/core/afterPaint";
import { leavePrompt } from "../documents/leavePrompt";
import { installDocumentHost } from "../documents/store";
import { offerKeptTexts } from "../documents/keptTexts";
import { initContentZoom } from "../editor/core/theme";
import { installPendingReveal } from "../editor/host/EditorHost";
import { currentEditor } from "../editor/core/state";
import { stopTableCellEditing } from "../editor/widgets/tableWidget";
import { MainEditor, soloMode, useSoloMode } from "../editor/host/MainEditor";
import { followSpellSetting } from "../editor/live/spelling";
import { watchWindowTheme } from "../ground/theme";
import { checkStartupCards as checkCards, prepareStartupCards, startupCardsDue } from "../updates/startupCards";
import { startAgentBootstrap } from "../agents/bootstrap";
import { startBridgeListener } from "../agents/bridge";
import { startTerminalFeed } from "../agents/launch";
import { aliveCount } from "../agents/terminalStore";
import { startWorkspaceReport } from "../agents/workspaceReport";
import { startUpdater } from "../updates/updater";
import { followDesktopFeatures } from "../ground/desktopFeatures";
import { runStartup as workspaceStartup, installWorkspaceListeners } from "./startup";
import { installWorkspaceHost } from "../workspace/homeMemory";
import { installTooltips } from "../ground/controls/tooltips";
import { setWindowTitle } from "./windowOps";

export type Remover = () => void;
export interface Service {
  name: string;
  install: () => Remover | void;
  /** Not needed for the first frame with the document: installed after it (`installLateServices`). */
  late?: true;
}

const standIn = (name: string): Service => ({ name, install: () => {} });

/** The editor of the main area, fed from the document store. */
export const EditorArea = MainEditor;

/** The editing mode used while the open document has no tab. */
export { soloMode, useSoloMode };

/** Attached at mount, inside the shell and outside it. */
export const attachPendingReveal: () => Remover = () => installPendingReveal();

/** The start-up sequence; the editor shows once it has settled. */
export const runStartup: () => Promise<void> = workspaceStartup;

/** Saves pending edits at once, as when the window loses focus. */
export const flushOnBlur: () => Promise<void> = flushDocument;

/** Runs the pending tray actions as commands. */
export function drainTrayActions(): void {
  void drainPendingActions();
}

/** Whether a start-up card, decided ahead, is due: it is then drawn before the editor mounts. */
export const cardsFirst: () => boolean = startupCardsDue;

/** Shows the what's-new and set-up cards when due. */
export function checkStartupCards(): void {
  void checkCards();
}

/** Before a document is left: the shown editor writes back the cell or property being edited. */
function writeBackEdit(): void {
  const editor = currentEditor();
  if (editor) stopTableCellEditing(editor.view);
}

/** The services installed inside the shell, in the order they must start. */
export function shellServices(solo: SoloMode): Service[] {
  return [
    { name: "documentHost", install: () => installDocumentHost({ beforeLeave: writeBackEdit, leavePrompt }) },
    // A home that runs sessions is kept in the list even when nothing else holds it.
    { name: "workspaceHost", install: () => installWorkspaceHost({ liveSessions: aliveCount }) },
    { name: "installWorkspaceListeners", install: installWorkspaceListeners },
    { name: "onFileChanged", install: listenFileChanges },
    { name: "keptTexts", install: () => void offerKeptTexts(), late: true },
    { name: "initContentZoom", install: initContentZoom },
    { name: "watchWindowTheme", install: watchWindowTheme },
    { name: "installGlobalKeyHandler", install: () => installGlobalKeyHandler() },
    { name: "registerAppCommands", install: () => registerAppCommands(solo) },
    { name: "reportWorkspaceState", install: startWorkspaceReport, late: true },
    { name: "bridgeListener", install: startBridgeListener },
    { name: "agentBootstrap", install: startAgentBootstrap, late: true },
    { name: "terminalSync", install: startTerminalFeed },
    { name: "prepareStartupCards", install: prepareStartupCards },
    { name: "startUpdater", install: startUpdater, late: true },
    { name: "setWindowTitle", install: setWindowTitle },
    { name: "spellFollower", install: followSpellSetting },
    { name: "desktopFeatures", install: followDesktopFeatures, late: true },
    { name: "tooltips", install: () => installTooltips(document) },
  ];
}

/** Outside the shell the document store's host, with no question before leaving, and the tooltips. */
export function browserServices(): Service[] {
  return [
    { name: "documentHost", install: () => installDocumentHost({ beforeLeave: writeBackEdit }) },
    { name: "tooltips", install: () => installTooltips(document) },
  ];
}

/**
 * Installs the services in order, those marked late after the page's next frame (the first with
 * the document, once the start-up has settled); answers the remover of all, in reverse order.
 */
export function installSplitServices(services: readonly Service[]): { remove: Remover; installLate: () => void } {
  const removeEarly = installServices(services.filter((s) => !s.late));
  let removeLate: Remover | null = null;
  let cancel: Remover | null = null;
  return {
    installLate() {
      if (removeLate || cancel) return;
      cancel = afterNextPaint(() => {
        removeLate = installServices(services.filter((s) => s.late));
      });
    },
    remove() {
      cancel?.();
      removeLate?.();
      removeEarly();
    },
  };
}

/** Installs the services in order; answers the remover of all, in reverse order. */
export function installServices(services: readonly Service[]): Remover {
  const removers: Remover[] = [];
  for (const s of services) {
    const r = s.install();
    if (typeof r === "function") removers.push(r);
  }
  return () => {
    for (const r of removers.reverse()) r();
  };
}
