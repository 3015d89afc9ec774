// Editor commands in the real window, run by hand: bench/editor-commands/window (BUILD=build).
// Copy as plain text of a whole 1 MB document, from the command to the clipboard written (the X
// clipboard then checked to hold all of it converted); the find count of "the" there, from the
// query typed to the count drawn (120 ms of it the panel's wait after typing); Tab on item 1000 of
// a 2,000-item ordered list, from the keydown to the frame after the editor redrew, and how much of
// its keydown is the command and how much the transaction it dispatches.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startQuillory, type Browser, type Quillory } from "../../e2e/harness";
import { installKeyProbe, takeKeyLatencies } from "../keyLatency";
import { bigDocument, orderedList } from "./doc";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Automation {
  runCommand(id: string, ctx: unknown): Promise<boolean>;
  editorState(): Promise<typeof import("../../src/editor/core/state")>;
}

async function openIn(file: string, text: string): Promise<Quillory> {
  writeFileSync(file, text);
  const app = await startQuillory({ args: [file] });
  await app.waitForBoot(30000);
  await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector(".cm-content")), { timeout: 30000 });
  // Let the opening's own work settle, as a writer would before a command.
  await sleep(2000);
  return app;
}

/** Puts the selection on `anchor`..`head` (clamped) in the current editor and focuses it. */
async function select(browser: Browser, anchor: number, head: number | null): Promise<void> {
  await browser.execute(async (a, h) => {
    const auto = (window as unknown as { __qlAutomation: Automation }).__qlAutomation;
    const view = (await auto.editorState()).currentEditor()!.view;
    const end = view.state.doc.length;
    view.dispatch({ selection: { anchor: Math.min(a, end), head: Math.min(h ?? end, end) }, scrollIntoView: true });
    view.focus();
  }, anchor, head);
}

function clipboard(app: Quillory): string {
  return execFileSync("xclip", ["-selection", "clipboard", "-o"], {
    env: { ...process.env, DISPLAY: app.env.DISPLAY ?? process.env.DISPLAY },
    maxBuffer: 64 << 20,
    timeout: 10000,
  }).toString();
}

async function copyAndFind(dir: string): Promise<void> {
  const app = await openIn(path.join(dir, "big.md"), bigDocument(1 << 20));
  try {
    for (let run = 1; run <= 3; run++) {
      await select(app.browser, 0, null);
      const ms = await app.browser.execute(async () => {
        const auto = (window as unknown as { __qlAutomation: Automation }).__qlAutomation;
        const t0 = performance.now();
        await auto.runCommand("edit.copyAsPlainText", {});
        return performance.now() - t0;
      });
      const text = clipboard(app);
      const whole = !text.includes("**") && !text.includes("- [x]") && text.trimEnd().endsWith("| 1   | 2   |");
      console.log(`copy as plain text, whole 1 MB document, run ${run}: ${ms.toFixed(0)} ms; ${text.length} characters, ${whole ? "all converted" : "NOT all converted"}`);
    }
    await select(app.browser, 0, 0);
    await app.browser.keys(["Control", "f"]);
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector(".ql-find-input")), { timeout: 10000 });
    for (const query of ["the", "section", "the"]) {
      const got = await app.browser.execute(async (q) => {
        const input = document.querySelector(".ql-find-input") as HTMLInputElement;
        const count = () => document.querySelector(".ql-find-count")?.textContent ?? "";
        input.value = "";
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await new Promise((r) => setTimeout(r, 300));
        const before = count();
        const t0 = performance.now();
        input.value = q;
        input.dispatchEvent(new Event("input", { bubbles: true }));
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          const now = count();
          if (now !== before && /\/[1-9]/.test(now)) return { ms: performance.now() - t0, count: now };
          if (performance.now() - t0 > 10000) return { ms: NaN, count: now };
        }
      }, query);
      console.log(`find count of "${query}": drawn ${got.ms.toFixed(0)} ms after the query (120 ms of it the wait), ${got.count}`);
    }
  } finally {
    await app.stop();
    app.cleanup();
  }
}

const firstAndMedian = (times: number[]) => {
  const rest = times.slice(1).sort((a, b) => a - b);
  return `first ${times[0]?.toFixed(1)} ms, then median ${rest[rest.length >> 1]?.toFixed(1)} ms`;
};

/**
 * Splits each key's handling in the page: the whole keydown, and within it the transaction that
 * changes the text (its state fields and the view's update); the rest is the command itself.
 */
async function installHandlingProbe(browser: Browser): Promise<void> {
  await browser.execute(async () => {
    const auto = (window as unknown as { __qlAutomation: Automation }).__qlAutomation;
    const view = (await auto.editorState()).currentEditor()!.view;
    const w = window as unknown as { __handling: { start: number; change: number; total: number }[] };
    w.__handling = [];
    const dispatch = view.dispatch.bind(view);
    view.dispatch = ((...args: Parameters<typeof view.dispatch>) => {
      const t0 = performance.now();
      dispatch(...args);
      const key = w.__handling[w.__handling.length - 1];
      const tr = args[0] as { changes?: unknown; docChanged?: boolean };
      if (key && key.total < 0 && (tr.changes || tr.docChanged)) key.change += performance.now() - t0;
    }) as typeof view.dispatch;
    window.addEventListener("keydown", () => w.__handling.push({ start: performance.now(), change: 0, total: -1 }), true);
    window.addEventListener("keydown", () => {
      const key = w.__handling[w.__handling.length - 1];
      if (key) key.total = performance.now() - key.start;
    });
  });
}

async function tab(dir: string): Promise<void> {
  const list = orderedList(2000);
  const app = await openIn(path.join(dir, "list.md"), list);
  try {
    const at = list.indexOf("\n1001. ");
    await select(app.browser, at, at);
    await installKeyProbe(app.browser);
    await installHandlingProbe(app.browser);
    const times: number[] = [];
    for (let i = 0; i < 6; i++) {
      await app.browser.keys(["Tab"]);
      await sleep(400);
      times.push(...(await takeKeyLatencies(app.browser)));
      await app.browser.keys(["Shift", "Tab"]);
      await sleep(400);
      await takeKeyLatencies(app.browser);
    }
    console.log(`Tab on item 1000 of 2,000: ${firstAndMedian(times)} (${times.length} keys)`);
    // Tab and Shift-Tab alternate; the Shift key's own keydown changes nothing.
    const handled = await app.browser.execute(() =>
      (window as unknown as { __handling: { change: number; total: number }[] }).__handling.filter((k) => k.change > 0),
    );
    const tabs = handled.filter((_, i) => i % 2 === 0);
    console.log(`  in the page: keydown handled ${firstAndMedian(tabs.map((k) => k.total))}`);
    console.log(`  of which the text's transaction ${firstAndMedian(tabs.map((k) => k.change))}`);
    console.log(`  and the command ${firstAndMedian(tabs.map((k) => k.total - k.change))}`);
  } finally {
    await app.stop();
    app.cleanup();
  }
}

const dir = mkdtempSync(path.join(os.tmpdir(), "ql-bench-commands-"));
try {
  console.log(`load: ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  await copyAndFind(dir);
  await tab(dir);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
