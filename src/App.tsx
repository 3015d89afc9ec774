import { useEffect } from "react";
import { BannerStrip } from "./call/BannerStrip";
import { installPendingReveal } from "./editor/EditorHost";
import { MainEditor } from "./editor/MainEditor";
import { initContentZoom } from "./editor/theme";
import { NoticeStack } from "./call/NoticeStack";
import { watchWindowTheme } from "./settings/theme";
import { PendingConfirm } from "./shell/controls/Confirm";
import { installTooltips } from "./shell/controls/tooltips";
import { preloadLazyChunks } from "./shell/lazy";
import { markPerf, reportStartupTrace } from "./shell/perf";

/** The window root; the window shell's regions come in here around the editor area. */
export function App() {
  useEffect(() => installTooltips(document), []);
  useEffect(() => watchWindowTheme(), []);
  useEffect(() => {
    initContentZoom();
    return installPendingReveal();
  }, []);
  useEffect(() => {
    markPerf("app-mounted");
    const frame = requestAnimationFrame(() => {
      markPerf("content-visible");
      reportStartupTrace();
      preloadLazyChunks();
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <main data-ql-root="" className="flex h-full flex-col bg-background text-foreground">
      <BannerStrip />
      <div data-ql-editor-area="" className="relative min-h-0 flex-1">
        <MainEditor />
        <NoticeStack />
      </div>
      <PendingConfirm />
    </main>
  );
}

export default App;
