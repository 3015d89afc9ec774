// The panel, agent, viewer, tab, palette, mode, window, view and application commands.
import { call, logError } from "../../call/call";
import { translate, type MessageKey } from "../../i18n";
import { opensAs } from "../../lib/opensAs";
import { setThemePreference, toggleTheme } from "../../ground/theme";
import { patchSettings } from "../../ground/settings";
import { dismissTopLayer, isModalOpen } from "../../ground/controls/dismiss";
import { currentEditor, nextMode, type EditorMode } from "../../editor/core/state";
import { zoomIn, zoomOut, zoomReset } from "../../editor/core/theme";
import { isAvailable, panelById, panelsOf, type PanelMeta, type Side } from "../../ground/panelModel";
import {
  alwaysOnTopUnavailable,
  closePanel,
  leftRegionToggle,
  miniWindowUnavailable,
  openFeedbackComposer,
  openSettings,
  revealAgentSidebar,
  toggleAlwaysOnTop,
  toggleMiniWindow,
  togglePanel,
  togglePanelFold,
  togglePanelMaximize,
  toggleSettings,
} from "../shellCommands";
import { AGENT, runCommand, runCommandAsync, type CommandContext, type CommandDef } from "../../commands/framework";
import {
  bridgeAvailable,
  currentTabPath,
  hasDocument,
  hasTabs,
  inShell,
  tabOf,
  tabPathOf,
  terminalOf,
} from "../../commands/context";
import { sessionOf } from "../../agents/commandSession";
import { jumpToLine } from "../../editor/live/blockWidgets";
import { signpostJump, useSignposts } from "../../editor/editing/signposts";
import { useIntercomStore } from "../../ground/intercomStore";
import { ensureShell, launchAgent, resolveLaunchProfile, revealSession, revealTerminal, selectSession } from "../../agents/launch";
import { closeTerminalSession } from "../../agents/terminalClose";
import { useTerminalStore } from "../../agents/terminalStore";
import { showWhatsNew } from "../../updates/cards";
import { downloadManually, hasFailNotice, isUpdateReady, restartForUpdate } from "../../updates/updater";
import { currentEditorView, documentStore, workspace } from "../../commands/sources";
import { currentPlatform, type Platform } from "../../commands/keys";
import { useCheatSheetStore, usePaletteStore, useViewerZoom } from "../../commands/stores";

export interface SoloMode {
  setSoloMode(mode: EditorMode): void;
  getSoloMode(): string;
}

const t = (key: MessageKey) => () => translate(key);

/**
 * The previous- and next-tab keys. Outside macOS Ctrl+Alt+arrows switch the desktop's workspace
 * (GNOME, KDE), so there the tab strip takes Ctrl+PageUp/PageDown, as browsers and terminals do.
 */
export const TAB_KEYS: Readonly<Record<Platform, { next: string[]; prev: string[] }>> = {
  mac: { next: ["ctrl+tab", "mod+alt+arrowright"], prev: ["ctrl+shift+tab", "mod+alt+arrowleft"] },
  other: { next: ["ctrl+tab", "ctrl+pagedown"], prev: ["ctrl+shift+tab", "ctrl+pageup"] },
};
const fixed = (text: string) => () => text;

const panelOn = (side: Side, ctx: CommandContext): PanelMeta | null => {
  const p = typeof ctx.panel === "string" ? panelById(ctx.panel) : undefined;
  return p && p.region === side ? p : null;
};

/** The viewer's image for the context: its path, else the active one, if the viewer holds it. */
export function viewerTarget(ctx: CommandContext): string | null {
  const viewer = workspace()?.viewer;
  if (!viewer) return null;
  const path = ctx.path ?? viewer.active;
  return path !== null && viewer.images.includes(path) ? path : null;
}

function setMode(solo: SoloMode, mode: EditorMode): void {
  const path = currentTabPath();
  if (path !== null) workspace().setTabMode(path, mode);
  else solo.setSoloMode(mode);
}

/** Flushes the pending save, completes the edit sessions and closes the window. */
async function closeWindow(): Promise<void> {
  try {
    await documentStore()?.flush();
  } catch (e) {
    logError("flush before close", e);
  }
  workspace()?.completeAllSessions("done");
  await call("plugin:window|close", {}, { onError: "throw" });
}

export function panelRows(): CommandDef[] {
  return [
    {
      id: "view.toggleLeftRegion",
      title: t("cmd.toggleLeftRegion"),
      group: "view",
      agent: AGENT.chrome,
      keys: ["mod+\\"],
      run: (ctx) => leftRegionToggle(ctx.shown),
    },
    ...panelsOf("right").map(
      (p): CommandDef => ({
        id: "panel.toggle." + p.id,
        title: () => translate("cmd.togglePanel", { name: p.title() }),
        group: "view",
        agent: AGENT.chrome,
        keys: p.shortcut?.mode === "toggle" ? p.shortcut.keys : undefined,
        palette: p.shortcut?.mode === "reveal" ? false : undefined,
        when: () => isAvailable(p),
        run: () => {
          if (isAvailable(p)) togglePanel(p.id, (id) => runCommand(id));
        },
      }),
    ),
    {
      id: "view.revealAgentSidebar",
      title: t("cmd.revealAgentSidebar"),
      group: "view",
      agent: AGENT.chrome,
      keys: ["mod+shift+a"],
      when: bridgeAvailable,
      run: () => {
        if (bridgeAvailable()) revealAgentSidebar((id) => runCommand(id));
      },
    },
    {
      id: "panel.close",
      title: t("panel.close"),
      group: "view",
      agent: AGENT.chrome,
      palette: false,
      when: (ctx) => panelOn("right", ctx) !== null,
      run: (ctx) => closePanel(ctx.panel),
    },
    {
      id: "panel.toggleMaximize",
      title: t("panel.maximize"),
      group: "view",
      agent: AGENT.chrome,
      palette: false,
      when: (ctx) => panelOn("right", ctx) !== null,
      run: (ctx) => togglePanelMaximize(ctx.panel),
    },
    {
      id: "panel.toggleFold",
      title: t("panel.fold"),
      group: "view",
      agent: AGENT.chrome,
      palette: false,
      when: (ctx) => panelOn("left", ctx) !== null,
      run: (ctx) => togglePanelFold(ctx.panel),
    },
  ];
}

export function agentRows(): CommandDef[] {
  return [
    {
      id: "agent.launch",
      title: t("cmd.agentLaunch"),
      label: (ctx) => resolveLaunchProfile(ctx)?.name,
      group: "agent",
      agent: AGENT.userOnly,
      when: bridgeAvailable,
      disabledReason: (ctx) => {
        const profile = resolveLaunchProfile(ctx);
        if (!profile) return translate("terminal.noAgent");
        if (!profile.installed) return translate("agent.notInstalled");
        if (profile.id !== "shell" && !useIntercomStore.getState().cliInstalled) return translate("agent.status.missingCli");
        return null;
      },
      run: (ctx) => launchAgent(ctx),
    },
    {
      id: "terminal.reveal",
      title: t("cmd.terminalReveal"),
      group: "view",
      agent: AGENT.chrome,
      when: bridgeAvailable,
      run: () => revealTerminal(),
    },
    {
      id: "terminal.ensureShell",
      title: t("cmd.terminalReveal"),
      group: "view",
      agent: AGENT.chrome,
      palette: false,
      when: bridgeAvailable,
      run: () => ensureShell(),
    },
    {
      id: "terminal.revealSession",
      title: t("cmd.terminalRevealSession"),
      group: "view",
      agent: AGENT.chrome,
      palette: false,
      when: (ctx) => bridgeAvailable() && ctx.session !== undefined && sessionOf(ctx) !== null,
      run: (ctx) => {
        const session = sessionOf(ctx);
        return session ? revealSession(session) : undefined;
      },
    },
    {
      id: "terminal.select",
      title: t("cmd.terminalSelect"),
      group: "view",
      agent: AGENT.gesture,
      palette: false,
      when: (ctx) => ctx.session !== undefined && sessionOf(ctx) !== null,
      run: (ctx) => {
        const session = sessionOf(ctx);
        if (session) selectSession(session, ctx.focus);
      },
    },
    {
      id: "terminal.closeSession",
      title: t("terminal.closeSession"),
      group: "view",
      agent: AGENT.userOnly,
      palette: false,
      when: (ctx) => sessionOf(ctx) !== null,
      run: (ctx) => {
        const session = sessionOf(ctx);
        return session ? closeTerminalSession(session) : undefined;
      },
    },
    {
      id: "terminal.dismissRow",
      title: t("terminal.dismissRow"),
      group: "view",
      agent: AGENT.gesture,
      palette: false,
      when: (ctx) => typeof ctx.path === "string" && typeof ctx.value === "string",
      run: (ctx) => useTerminalStore.getState().dismissRow(ctx.path!, { profile: ctx.value!, name: ctx.name || undefined }),
    },
    {
      id: "app.quit",
      title: t("cmd.quit"),
      group: "app",
      agent: AGENT.userOnly,
      keys: ["mod+q"],
      keyScope: "native",
      modalSafe: true,
      run: () => call("app_quit", {}, { onError: "notify" }),
    },
  ];
}

export function viewerRows(): CommandDef[] {
  return [
    {
      id: "viewer.open",
      title: t("cmd.viewerOpen"),
      group: "view",
      agent: AGENT.tool("open_file"),
      palette: false,
      when: (ctx) => typeof ctx.path === "string" && opensAs(ctx.path) === "image",
      run: (ctx) => workspace().openPath(ctx.path!),
    },
    {
      id: "viewer.select",
      title: t("cmd.viewerSelect"),
      group: "view",
      agent: AGENT.gesture,
      palette: false,
      when: (ctx) => typeof ctx.path === "string" && viewerTarget(ctx) !== null,
      run: (ctx) => {
        const path = viewerTarget(ctx);
        if (path !== null) workspace().selectImage(path);
      },
    },
    {
      id: "viewer.close",
      title: t("viewer.close"),
      group: "view",
      agent: AGENT.execute,
      palette: false,
      when: (ctx) => viewerTarget(ctx) !== null,
      run: (ctx) => {
        const path = viewerTarget(ctx);
        if (path !== null) workspace().closeImage(path);
      },
    },
    {
      id: "viewer.toggleActualSize",
      title: t("cmd.viewerToggleActualSize"),
      group: "view",
      agent: AGENT.chrome,
      when: () => workspace().regions.right.open.includes("viewer") && viewerTarget({}) !== null,
      run: () => {
        const path = viewerTarget({});
        if (path !== null) useViewerZoom.getState().toggle(path);
      },
    },
  ];
}

function tabGoto(n: number): CommandDef {
  return {
    id: "tab.goto" + n,
    title: fixed("Go to Tab " + n),
    group: "tab",
    agent: AGENT.gesture,
    keys: ["mod+" + n],
    palette: false,
    when: hasTabs,
    run: () => {
      const ws = workspace();
      return ws.activateTabAt(n === 9 ? ws.tabs.length - 1 : n - 1);
    },
  };
}

function sessionTab(): string | null {
  const path = currentTabPath();
  return path !== null && tabOf(path)?.session ? path : null;
}

export function tabRows(): Record<string, CommandDef> {
  const rows: CommandDef[] = [
    {
      id: "tab.close",
      title: fixed("Close Tab"),
      label: t("tab.close"),
      group: "tab",
      agent: AGENT.execute,
      palette: false,
      when: (ctx) => terminalOf(ctx) !== null || tabPathOf(ctx) !== null,
      run: async (ctx) => {
        const session = terminalOf(ctx);
        if (session !== null) {
          await runCommandAsync("terminal.closeSession", { session });
          return;
        }
        const path = tabPathOf(ctx);
        if (path !== null) await workspace().closeTab(path);
      },
    },
    {
      id: "tab.closeOthers",
      title: t("tab.closeOthers"),
      group: "tab",
      agent: AGENT.execute,
      palette: false,
      when: (ctx) => tabPathOf(ctx) !== null && (workspace()?.tabs.length ?? 0) >= 2,
      run: async (ctx) => {
        const path = tabPathOf(ctx);
        if (path !== null) await workspace().closeOtherTabs(path);
      },
    },
    {
      id: "tab.activate",
      title: fixed("Activate Tab"),
      group: "tab",
      agent: AGENT.tool("open_file"),
      palette: false,
      when: (ctx) => typeof ctx.path === "string" && tabOf(ctx.path) !== null,
      run: async (ctx) => {
        if (ctx.path !== undefined && tabOf(ctx.path)) await workspace().openTab(ctx.path);
      },
    },
    {
      id: "tab.togglePin",
      title: t("tab.pin"),
      label: (ctx) => translate(tabOf(tabPathOf(ctx))?.pinned ? "tab.unpin" : "tab.pin"),
      group: "tab",
      agent: AGENT.gesture,
      palette: false,
      when: (ctx) => tabPathOf(ctx) !== null,
      run: (ctx) => {
        const tab = tabOf(tabPathOf(ctx));
        if (tab) workspace().setTabPinned(tab.path, !tab.pinned);
      },
    },
    {
      id: "tab.pin",
      title: t("tab.pin"),
      group: "tab",
      agent: AGENT.execute,
      palette: false,
      when: (ctx) => tabPathOf(ctx) !== null,
      run: (ctx) => {
        const path = tabPathOf(ctx);
        if (path !== null) workspace().pinTab(path);
      },
    },
    {
      id: "tab.revealInSidebar",
      title: t("tab.revealInSidebar"),
      group: "tab",
      agent: AGENT.chrome,
      palette: false,
      when: (ctx) => tabPathOf(ctx) !== null,
      run: (ctx) => {
        const path = tabPathOf(ctx);
        if (path !== null) workspace().revealInSidebar(path);
      },
    },
    {
      id: "tab.next",
      title: t("cmd.nextTab"),
      group: "tab",
      agent: AGENT.gesture,
      keys: TAB_KEYS[currentPlatform()].next,
      palette: false,
      when: hasTabs,
      run: () => workspace().activateAdjacentTab(1),
    },
    {
      id: "tab.prev",
      title: t("cmd.prevTab"),
      group: "tab",
      agent: AGENT.gesture,
      keys: TAB_KEYS[currentPlatform()].prev,
      palette: false,
      when: hasTabs,
      run: () => workspace().activateAdjacentTab(-1),
    },
    ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map(tabGoto),
    {
      id: "tab.reopenClosed",
      title: t("cmd.reopenTab"),
      group: "tab",
      agent: AGENT.gesture,
      keys: ["mod+shift+t"],
      palette: false,
      run: () => workspace().reopenClosed(),
    },
    {
      id: "session.complete",
      title: t("cmd.completeSession"),
      group: "session",
      agent: AGENT.userOnly,
      keys: ["mod+enter"],
      palette: false,
      passthrough: true,
      when: () => sessionTab() !== null,
      run: async () => {
        const path = sessionTab();
        if (path !== null) await workspace().closeTab(path, { outcome: "done" });
      },
    },
    {
      id: "session.discard",
      title: fixed("Discard Edit Session"),
      group: "session",
      agent: AGENT.userOnly,
      palette: false,
      when: () => sessionTab() !== null,
      run: async () => {
        const path = sessionTab();
        if (path !== null) await workspace().closeTab(path, { outcome: "discarded" });
      },
    },
  ];
  return Object.fromEntries(rows.map((r) => [r.id, r]));
}

export function modeRows(solo: SoloMode): Record<string, CommandDef> {
  const mode = (id: string, title: MessageKey, value: EditorMode): CommandDef => ({
    id,
    title: t(title),
    group: "mode",
    agent: AGENT.execute,
    readsSyntax: false,
    when: hasDocument,
    run: () => setMode(solo, value),
  });
  const rows: CommandDef[] = [
    {
      id: "palette.openFiles",
      title: t("cmd.openPalette"),
      group: "palette",
      agent: AGENT.chrome,
      keys: ["mod+p"],
      palette: false,
      run: () => usePaletteStore.getState().openPalette(""),
    },
    {
      id: "palette.openCommands",
      title: t("cmd.openCommandPalette"),
      group: "palette",
      agent: AGENT.chrome,
      keys: ["mod+shift+p"],
      palette: false,
      run: () => usePaletteStore.getState().openPalette(">"),
    },
    mode("mode.live", "cmd.modeLive", "live"),
    mode("mode.source", "cmd.modeSource", "source"),
    mode("mode.reading", "cmd.modeReading", "reading"),
    {
      id: "mode.cycle",
      title: () => translate("app.switchMode", { mode: "" }),
      group: "mode",
      agent: AGENT.gesture,
      palette: false,
      readsSyntax: false,
      run: () => {
        const tab = tabOf(currentTabPath());
        setMode(solo, nextMode(tab ? tab.mode : solo.getSoloMode()));
      },
    },
    {
      id: "signpost.jump",
      title: t("signpost.jump"),
      group: "navigation",
      agent: AGENT.gesture,
      palette: false,
      when: () => useSignposts.getState().targets.length > 0 && editorShown(),
      run: () => {
        const view = currentEditorView();
        if (view) signpostJump(view);
      },
    },
    {
      id: "outline.jump",
      title: t("outline.title"),
      group: "navigation",
      agent: AGENT.tool("reveal"),
      palette: false,
      when: (ctx) => typeof ctx.pos === "number" && editorShown(),
      run: (ctx) => {
        const view = currentEditorView();
        if (view && typeof ctx.pos === "number") jumpToLine(view, ctx.pos);
      },
    },
  ];
  return Object.fromEntries(rows.map((r) => [r.id, r]));
}

function editorShown(): boolean {
  return currentEditor() !== null;
}

export function windowRows(): Record<string, CommandDef> {
  const theme = (id: string, title: MessageKey, pref: "light" | "dark" | null): CommandDef => ({
    id,
    title: t(title),
    group: "view",
    agent: AGENT.chrome,
    modalSafe: true,
    when: inShell,
    run: () => setThemePreference(pref),
  });
  const zoom = (id: string, title: MessageKey, keys: string[], run: () => void): CommandDef => ({
    id,
    title: t(title),
    group: "view",
    agent: AGENT.chrome,
    keys,
    palette: false,
    passthrough: true,
    modalSafe: true,
    when: inShell,
    run,
  });
  const rows: CommandDef[] = [
    {
      id: "window.toggleAlwaysOnTop",
      title: t("cmd.toggleAlwaysOnTop"),
      group: "view",
      agent: AGENT.chrome,
      keys: ["mod+alt+p"],
      modalSafe: true,
      when: inShell,
      disabledReason: alwaysOnTopUnavailable,
      explainDisabled: true,
      run: () => toggleAlwaysOnTop(),
    },
    {
      id: "window.toggleMini",
      title: t("cmd.toggleMiniWindow"),
      group: "view",
      agent: AGENT.chrome,
      keys: ["mod+alt+m"],
      modalSafe: true,
      when: inShell,
      disabledReason: miniWindowUnavailable,
      explainDisabled: true,
      run: () => toggleMiniWindow(),
    },
    {
      id: "view.toggleTheme",
      title: t("cmd.toggleTheme"),
      group: "view",
      agent: AGENT.chrome,
      modalSafe: true,
      when: inShell,
      run: () => toggleTheme(),
    },
    theme("view.themeSystem", "cmd.themeSystem", null),
    theme("view.themeLight", "cmd.themeLight", "light"),
    theme("view.themeDark", "cmd.themeDark", "dark"),
    {
      id: "view.toggleOutlineOverlay",
      title: t("cmd.toggleOutlineOverlay"),
      group: "view",
      agent: AGENT.chrome,
      modalSafe: true,
      run: () => workspace().toggleOutlineOverlay(),
    },
    zoom("view.zoomIn", "sc.view.zoomIn", ["mod+=", "mod+shift+plus"], zoomIn),
    zoom("view.zoomOut", "sc.view.zoomOut", ["mod+-"], zoomOut),
    zoom("view.zoomReset", "sc.view.zoomReset", ["mod+0"], zoomReset),
    {
      id: "help.shortcuts",
      title: t("cmd.shortcuts"),
      group: "help",
      agent: AGENT.chrome,
      keys: ["mod+/"],
      run: () => useCheatSheetStore.getState().openCheatSheet(),
    },
    {
      id: "help.sendFeedback",
      title: t("cmd.sendFeedback"),
      group: "help",
      agent: AGENT.userOnly,
      when: inShell,
      run: openFeedbackComposer,
    },
    {
      id: "app.openSettings",
      title: t("app.settings"),
      group: "app",
      agent: AGENT.chrome,
      palette: false,
      run: openSettings,
    },
    {
      id: "app.toggleSettings",
      title: t("app.settings"),
      group: "app",
      agent: AGENT.chrome,
      palette: false,
      run: toggleSettings,
    },
    {
      id: "update.restart",
      title: t("update.restart"),
      group: "app",
      agent: AGENT.userOnly,
      when: isUpdateReady,
      run: restartForUpdate,
    },
    {
      id: "update.downloadManually",
      title: t("update.downloadManually"),
      group: "app",
      agent: AGENT.userOnly,
      when: hasFailNotice,
      run: downloadManually,
    },
    {
      id: "app.whatsNew",
      title: t("cmd.whatsNew"),
      group: "app",
      agent: AGENT.chrome,
      run: showWhatsNew,
    },
    {
      id: "agent.setDefault",
      title: t("settings.defaultAgentLabel"),
      group: "agent",
      agent: AGENT.userOnly,
      palette: false,
      when: (ctx) => typeof ctx.value === "string",
      run: async (ctx) => {
        try {
          await patchSettings({ preferred_agent: ctx.value! });
        } catch (e) {
          logError("remembering the preferred agent", e);
        }
      },
    },
    {
      id: "window.closeTabOrWindow",
      title: t("sc.menu.closeTab"),
      group: "file",
      agent: AGENT.gesture,
      keys: ["mod+w"],
      palette: false,
      keyScope: "native",
      modalSafe: true,
      run: async () => {
        if (isModalOpen()) {
          dismissTopLayer();
          return;
        }
        if (!(await runCommandAsync("tab.close", {}))) await closeWindow();
      },
    },
    {
      id: "window.close",
      title: t("sc.menu.closeWindow"),
      group: "file",
      agent: AGENT.userOnly,
      keys: ["mod+shift+w"],
      palette: false,
      keyScope: "native",
      modalSafe: true,
      run: () => closeWindow(),
    },
  ];
  return Object.fromEntries(rows.map((r) => [r.id, r]));
}
