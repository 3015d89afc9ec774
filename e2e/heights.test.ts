// After typing in live mode near the top of a long document with many tables and formulas, the
// editor's height map has the blocks and heights of a view made afresh on the same state, and a
// key in a table cell at the end still lands in the text and is saved.
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { largeDocument } from "./largeDocument";
import { makeDirs, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

type View = import("@codemirror/view").EditorView;
type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; editorState(): Promise<{ currentEditor(): { view: View } | null }> } };

const docText = (a: Quillory) =>
  a.browser.execute(async () => {
    const view = (await (window as unknown as Auto).__qlAutomation.editorState()).currentEditor()?.view;
    return view ? view.state.doc.toString() : "";
  });

/** Waits until the shown document's parse reaches its end (it goes on by itself once the end is in view). */
async function parsedToEnd(a: Quillory): Promise<void> {
  for (const deadline = Date.now() + 90000; ; await sleep(250)) {
    const [treeLen, length] = await a.browser.execute(async () => {
      const state = (await (window as unknown as Auto).__qlAutomation.editorState()).currentEditor()!.view.state as unknown as { values: unknown[]; doc: { length: number } };
      const field = state.values.find((x) => typeof (x as { context?: { treeLen?: unknown } } | null)?.context?.treeLen === "number") as { context: { treeLen: number } };
      return [field.context.treeLen, state.doc.length];
    });
    if (treeLen >= length) return;
    if (Date.now() > deadline) throw new Error(`parsed to ${treeLen} of ${length}`);
  }
}

interface EndHeights {
  lastTop: number;
  lastBottom: number;
  contentHeight: number;
  scrollHeight: number;
  /** the last line's drawn top, from the top of the content, as the DOM has it */
  drawnTop: number;
}

/** Scrolls to the end, lets the parse get there, scrolls again until the view's heights stop moving, and reads them. */
async function heightsAtEnd(a: Quillory): Promise<EndHeights> {
  await a.browser.execute(async () => {
    const view = (await (window as unknown as Auto).__qlAutomation.editorState()).currentEditor()!.view;
    view.dispatch({ effects: (view.constructor as typeof import("@codemirror/view").EditorView).scrollIntoView(view.state.doc.length, { y: "end" }) });
  });
  await parsedToEnd(a);
  let last = "";
  for (let i = 0, same = 0; same < 3; i++) {
    if (i > 60) throw new Error(`the heights at the end never settled: ${last}`);
    const now = await a.browser.executeAsync((done: (h: EndHeights) => void) => {
      void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => {
        const view = currentEditor()!.view;
        const end = view.state.doc.length;
        view.dispatch({ effects: (view.constructor as typeof import("@codemirror/view").EditorView).scrollIntoView(end, { y: "end" }) });
        // Two frames: the view's measure, then what it drew.
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const block = view.lineBlockAt(end);
            const line = view.domAtPos(view.state.doc.lineAt(end).from).node;
            const elt = (line.nodeType === 1 ? (line as Element) : line.parentElement!).closest(".cm-line")!;
            done({
              lastTop: block.top,
              lastBottom: block.bottom,
              contentHeight: view.contentHeight,
              scrollHeight: view.scrollDOM.scrollHeight,
              drawnTop: elt.getBoundingClientRect().top - view.documentTop,
            });
          }),
        );
      });
    });
    const key = JSON.stringify(now);
    same = key === last ? same + 1 : 0;
    last = key;
    if (same < 3) await sleep(200);
  }
  return JSON.parse(last) as EndHeights;
}

interface Against {
  lines: number;
  /** the first line whose blocks differ, in both views */
  firstDiff: [string, string] | null;
  /** heights of the last lines, drawn in both views: [edited, fresh] */
  endHeights: [number, number][];
}

/**
 * Makes a view on the shown editor's state in its place, scrolls it to the end as the shown one
 * is, and compares their blocks, line by line, and the heights of the lines both have drawn.
 */
function againstFresh(a: Quillory): Promise<Against> {
  return a.browser.executeAsync((done: (r: Against) => void) => {
    void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => {
      const view = currentEditor()!.view;
      const Ctor = view.constructor as typeof import("@codemirror/view").EditorView;
      const box = view.dom.getBoundingClientRect();
      const host = document.createElement("div");
      host.style.cssText = `position: absolute; top: 0; left: 0; width: ${box.width}px; height: ${box.height}px; z-index: 10`;
      view.dom.parentElement!.appendChild(host);
      const fresh = new Ctor({ state: view.state, parent: host });
      fresh.dom.style.height = "100%";
      const end = view.state.doc.length;
      const shape = (v: typeof view, pos: number) => {
        const b = v.lineBlockAt(pos);
        const parts = Array.isArray(b.type) ? b.type.map((t) => `${t.from}-${t.to}:${t.widget ? "w" : t.type}`).join(",") : String(b.type);
        return `${b.from}-${b.to} ${parts}`;
      };
      let prev = "", same = 0, rounds = 0;
      const settle = () => {
        fresh.dispatch({ effects: Ctor.scrollIntoView(end, { y: "end" }) });
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const now = `${fresh.lineBlockAt(end).top} ${fresh.contentHeight}`;
            same = now === prev ? same + 1 : 0;
            prev = now;
            if (same < 3 && ++rounds < 60) return void setTimeout(settle, 100);
            const doc = view.state.doc;
            let firstDiff: [string, string] | null = null;
            for (let n = 1; n <= doc.lines && !firstDiff; n++) {
              const pos = doc.line(n).from;
              const [x, y] = [shape(view, pos), shape(fresh, pos)];
              if (x !== y) firstDiff = [x, y];
            }
            const endHeights: [number, number][] = [];
            for (let n = Math.max(1, doc.lines - 20); n <= doc.lines; n++) {
              const pos = doc.line(n).from;
              endHeights.push([view.lineBlockAt(pos).height, fresh.lineBlockAt(pos).height]);
            }
            fresh.destroy();
            host.remove();
            done({ lines: doc.lines, firstDiff, endHeights });
          }),
        );
      };
      settle();
    });
  });
}

it("typing in live mode near the top leaves the height map as a fresh view makes it, and a cell key at the end lands", async () => {
  const dirs = makeDirs();
  const file = path.join(dirs.home, "long.md");
  const text = largeDocument(1 << 19);
  writeFileSync(file, text);
  app = await startQuillory({ args: [file], dirs });
  await app.waitForBoot();
  for (const deadline = Date.now() + 30000; !(await docText(app)).includes("A quote with"); await sleep(200))
    if (Date.now() > deadline) throw new Error("the document never showed");
  await sleep(1000);

  // Keys at the end of the opening paragraph: words, new paragraphs, a heading and a formula.
  await app.browser.execute(async () => {
    const view = (await (window as unknown as Auto).__qlAutomation.editorState()).currentEditor()!.view;
    view.focus();
    view.dispatch({ selection: { anchor: view.state.doc.line(3).to } });
  });
  const keys = [" more words", "Enter", "Enter", "## A new heading", "Enter", "Enter", "with $x^2", "Enter", "Enter", "after"];
  for (const k of keys) {
    if (k === "Enter") await app.browser.keys(["Enter"]);
    else for (const ch of k) await app.browser.keys([ch]);
  }
  const typed = await docText(app);
  expect(typed.length).toBeGreaterThan(text.length + 35);
  expect(typed.slice(typed.indexOf("inline."), typed.indexOf("after") + 5)).toMatch(/^inline\. more words\n\n## A new heading\n\nwith \$x\^2\$?\n\nafter$/);
  await until(() => readFileSync(file, "utf8") === typed, "the typing saved", 20000);

  const edited = await heightsAtEnd(app);
  // The view's own account of its last line is where the DOM drew it.
  expect(Math.abs(edited.drawnTop - edited.lastTop)).toBeLessThanOrEqual(1);
  // Lines neither view has drawn keep estimates made at different times, so tops far down may
  // differ; the blocks and the drawn heights may not.
  const against = await againstFresh(app);
  expect(against.lines).toBeGreaterThan(10000);
  expect(against.firstDiff).toBeNull();
  for (const [mine, theirs] of against.endHeights) expect(Math.abs(mine - theirs)).toBeLessThanOrEqual(1);

  // A key in a cell of the last table, in view at the end.
  const cell = await app.browser.execute(() => {
    const cells = document.querySelectorAll('.ql-table [data-ql-row="1"][data-ql-col="1"]');
    const last = cells[cells.length - 1] as HTMLElement | undefined;
    last?.scrollIntoView({ block: "center" });
    return last?.textContent ?? null;
  });
  expect(cell).not.toBeNull();
  await sleep(300);
  const cells = await app.browser.$$('.ql-table [data-ql-row="1"][data-ql-col="1"]').getElements();
  await cells[cells.length - 1]!.click();
  for (const deadline = Date.now() + 5000; !(await app.browser.execute(() => !!document.activeElement?.closest(".ql-part-editor"))); await sleep(50))
    if (Date.now() > deadline) throw new Error("the cell editor never took the focus");
  await app.browser.keys(["7"]);
  let after = typed;
  for (const deadline = Date.now() + 10000; after === typed; await sleep(100)) {
    if (Date.now() > deadline) throw new Error("the cell key never reached the text");
    after = await docText(app);
  }
  // One "7", in the last table's first body row.
  let start = 0;
  while (typed[start] === after[start]) start++;
  expect(after.length).toBe(typed.length + 1);
  expect(after.slice(0, start) + after.slice(start + 1)).toBe(typed);
  const row = after.slice(after.lastIndexOf("\n", start) + 1, after.indexOf("\n", start));
  expect(row).toMatch(/^\| a\d+ \| \d*7\d* \|/);
  expect(start).toBeGreaterThan(typed.lastIndexOf("| name | value | note |"));
  await until(() => readFileSync(file, "utf8") === after, "the cell key saved", 20000);

}, 240000);
