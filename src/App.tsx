import { memo, startTransition, useEffect, useRef, useState } from "react";
import { report } from "./call/call";
import { BannerStrip } from "./frame/BannerStrip";
import { NoticeStack } from "./frame/NoticeStack";
import { usePaletteStore, useCheatSheetStore } from "./commands";
import { useDocumentStore } from "./documents/store";
import { nextMode, onEditorFault } from "./editor/core/state";
import { useWorkspaceStore } from "./workspace/store";
import { insideShell } from "./call/bridge";
import { PendingConfirm } from "./ground/controls/Confirm";
import { CardHost } from "./updates/CardHost";
import { CheatSheet, CommandPalette, FeedbackComposer, SettingsPanel, TabBar } from "./frame/lazyChunks";
import { afterFirstText } from "./frame/afterFirstText";
import { frameModulesLoaded, startFrameModules } from "./frame/firstFrame";
import { preloadLazyChunks } from "./ground/lazy";
import { useShellFrame } from "./frame/liveWidths";
import { markPerf, reportStartupTrace } from "./ground/perf";
import { LeftRegionToggle, Region } from "./frame/Region";
import { RegionBoundary } from "./ground/RegionBoundary";
import {
  attachPendingReveal,
  browserServices,
  cardsFirst,
  checkStartupCards,
  drainTrayActions,
  EditorArea,
  flushOnBlur,
  installServices,
  installSplitServices,
  runStartup,
  shellServices,
  soloMode,
  useSoloMode,
} from "./frame/services";
import { DevBadge, EmptyHintRow, TopBar, TopBarCaption, TrailingControls, topBarLeftReserve } from "./frame/TopBar";
import { useFeedbackComposer, useSettingsDialog } from "./ground/windowStore";

// The tab bar's module loads beside this one's first render and the start-up's routing.
startFrameModules();

// Re-rendered only by its own stores, not by every width change of the window root.
const Editor = memo(EditorArea);

/** The same array as last time while its ids are the same, so the stacks below can skip renders. */
function useStableIds(ids: string[]): string[] {
  const last = useRef(ids);
  if (last.current.length !== ids.length || last.current.some((id, i) => id !== ids[i])) last.current = ids;
  return last.current;
}

function useMountServices(setEditorShown: (v: boolean) => void): void {
  useEffect(() => {
    markPerf("app-mounted");
    const detachReveal = attachPendingReveal();
    if (!insideShell()) {
      reportStartupTrace();
      preloadLazyChunks();
      const remove = installServices(browserServices());
      return () => {
        remove();
        detachReveal();
      };
    }
    let live = true;
    let stopWaiting = () => {};
    // The routing's first call goes out ahead of the services' own.
    const routed = runStartup();
    const services = installSplitServices(shellServices(soloMode));
    void routed
      .catch((e) => report(e, { onError: "notify" }, "startup routing"))
      // The tab bar and the shown panels come in the editor's first frame, not after it.
      .then(() => frameModulesLoaded())
      .then(() => {
        if (!live) return;
        // A card due at start-up is drawn first: the editor's first mount, a long task, would
        // otherwise hold it off screen. Other starts show the editor at once.
        if (cardsFirst()) startTransition(() => setEditorShown(true));
        else setEditorShown(true);
        markPerf("content-visible");
        stopWaiting = afterFirstText(() => {
          services.installLate();
          reportStartupTrace();
          preloadLazyChunks();
        });
        drainTrayActions();
        checkStartupCards();
      });
    return () => {
      live = false;
      stopWaiting();
      services.remove();
      detachReveal();
    };
  }, [setEditorShown]);

  useEffect(() => {
    const onBlur = () => void flushOnBlur();
    // The web view's own menu never opens; the program's menus open from their own handlers.
    const noMenu = (e: Event) => e.preventDefault();
    window.addEventListener("blur", onBlur);
    window.addEventListener("contextmenu", noMenu, true);
    return () => {
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("contextmenu", noMenu, true);
    };
  }, []);
}

/**
 * The window root: top bar, the two side regions around the editor, and the overlays. It renders
 * when a region's mode changes, not with each pixel of a drag or a resize: the widths themselves
 * are written to the regions' and top bar's styles as they change.
 */
export function App() {
  const [editorShown, setEditorShown] = useState(() => !insideShell());
  useMountServices(setEditorShown);

  const regions = useWorkspaceStore((s) => s.regions);
  const entered = useWorkspaceStore((s) => s.entered);
  const hasTabs = useWorkspaceStore((s) => s.tabs.length > 0);
  const docPath = useDocumentStore((s) => s.path);
  const docEmpty = useDocumentStore((s) => s.currentDoc.length === 0);
  const saveError = useDocumentStore((s) => s.saveError);
  const tabMode = useWorkspaceStore((s) => (docPath === null ? undefined : s.tabs.find((t) => t.path === docPath)?.mode));
  const solo = useSoloMode((s) => s.mode);
  const layout = useShellFrame(regions);
  const leftIds = useStableIds(layout.shown.left);
  const rightIds = useStableIds(layout.shown.right);
  const leftDocked = layout.left === "docked";
  const rightDocked = layout.right === "docked";
  const mode = tabMode ?? solo;

  const settingsOpen = useSettingsDialog((s) => s.open);
  const paletteOpen = usePaletteStore((s) => s.open);
  const cheatOpen = useCheatSheetStore((s) => s.open);
  const feedbackOpen = useFeedbackComposer((s) => s.open);

  const caption = <TopBarCaption />;
  return (
    <main data-ql-root="" className="flex h-full flex-col bg-background text-foreground">
      <DevBadge />
      <CommandPalette open={paletteOpen} />
      <TopBar
        leftReserve={topBarLeftReserve()}
        left={<LeftRegionToggle shown={leftDocked} peeks={!leftDocked} />}
        leftDocked={leftDocked}
        contentGutter={leftDocked ? undefined : { left: 4, right: 12 }}
        content={hasTabs ? <TabBar fallback={caption} /> : caption}
        trailing={
          <TrailingControls compact={layout.compact} mode={mode} next={nextMode(mode)} leftDocked={leftDocked} />
        }
        rightDocked={rightDocked}
      />
      <div data-ql-body="" className="relative flex min-h-0 flex-1">
        <Region side="left" show={layout.left} ids={leftIds} otherDocked={rightDocked} contentShown={editorShown} />
        <div data-ql-editor-column="" className="flex min-h-0 min-w-0 flex-1 flex-col">
          <BannerStrip saveError={saveError} onClearSaveError={useDocumentStore.getState().dismissSaveError} />
          <div data-ql-editor-area="" className="relative min-h-0 flex-1 overflow-hidden">
            {editorShown ? (
              <RegionBoundary region="editor" faults={onEditorFault} reload="document">
                <Editor />
              </RegionBoundary>
            ) : null}
            {entered && !hasTabs && docPath === null && docEmpty ? <EmptyHintRow /> : null}
            <NoticeStack />
          </div>
        </div>
        <Region side="right" show={layout.right} ids={rightIds} otherDocked={leftDocked} contentShown={editorShown} />
      </div>
      <RegionBoundary region="cards" className="fixed bottom-6 left-1/2 z-50 h-auto -translate-x-1/2 rounded-md border bg-background shadow-md">
        <CardHost />
      </RegionBoundary>
      <SettingsPanel open={settingsOpen} onClose={() => useSettingsDialog.getState().closeSettings()} />
      <CheatSheet open={cheatOpen} />
      <FeedbackComposer open={feedbackOpen} />
      <PendingConfirm />
    </main>
  );
}

export default App;
