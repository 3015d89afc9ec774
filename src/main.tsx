// The entry module: the message tables, the call layer and the shared helpers come with it,
// so they are ready before the application module loads.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { call, installPageErrorLog, installRejectionLogger } from "./call/call";
import type { RunSource } from "./commands/framework";
import { setUiLanguage } from "./i18n";
import { insideShell } from "./call/bridge";
import { markPerf } from "./ground/perf";


// Only a page driven by WebDriver (the end-to-end tests) gets this handle on the call layer and
// the command registry; the registry is loaded when first asked, not with the entry module.
function exposeToAutomation(): void {
  if (navigator.webdriver !== true) return;
  const commands = () => import("./commands/framework");
  watchFirstText();
  Object.assign(window, {
    __qlAutomation: {
      call,
      async runCommand(id: string, ctx?: Record<string, unknown>, source?: string) {
        const { runCommandAsync } = await commands();
        return runCommandAsync(id, ctx ?? {}, { source: (source ?? "ui") as RunSource });
      },
      async commandState(id: string, ctx?: Record<string, unknown>) {
        const { commandState, getCommand } = await commands();
        const cmd = getCommand(id);
        return cmd ? commandState(cmd, ctx ?? {}) : null;
      },
      // The page's document and editor modules, for benchmarks that time them in place.
      documents: () => import("./documents"),
      editorState: () => import("./editor/core/state"),
      frameSummary,
    },
  });
}

// What the window's frame shows around the editor: its tabs, panels, outline and file tree rows, regions.
function frameSummary(): Record<string, unknown> {
  const all = (sel: string, attr?: string) => [...document.querySelectorAll(sel)].map((e) => (attr ? e.getAttribute(attr) : e.textContent));
  return {
    tabs: all("[data-ql-doc-tab]"),
    caption: all("[data-ql-caption]"),
    regions: all("[data-ql-region]", "data-ql-region-state"),
    panels: all("[data-ql-panel]", "data-ql-panel"),
    outline: all("[data-ql-outline]"),
    treeRows: all("[data-ql-tree-row]", "data-ql-tree-row"),
    overlay: all("[data-ql-outline-overlay] button"),
    topBar: document.querySelectorAll("[data-ql-top-bar] button").length,
  };
}

// For the start-up benchmark: the page time of the first frame whose editor holds text, in
// `__qlFirstText` (the frame's own time stamp, so the frame's paint follows it); for the tests,
// what that frame showed around the editor, in `__qlFirstTextFrame`.
function watchFirstText(): void {
  let asked = false;
  const seen = new MutationObserver(() => {
    if (asked) return;
    asked = true;
    requestAnimationFrame((at) => {
      asked = false;
      if (!document.querySelector(".cm-content")?.textContent) return;
      seen.disconnect();
      Object.assign(window, { __qlFirstText: at, __qlFirstTextFrame: frameSummary() });
    });
  });
  seen.observe(document, { childList: true, subtree: true, characterData: true });
}

async function boot(): Promise<void> {
  markPerf("main-start");
  installRejectionLogger();
  installPageErrorLog();
  exposeToAutomation();
  // The application module loads while the language is asked for and its messages load: neither
  // waits for the other.
  const app = import("./App");
  const lang = insideShell() ? await call<unknown>("get_language", {}, { onError: "log" }) : undefined;
  await setUiLanguage(lang);
  const { App } = await app;
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  markPerf("react-render-called");
}

// A failure here is left to the rejection logger; the page then stays empty.
void boot();
