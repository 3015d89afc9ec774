// The editor in the real window: documents swapped and parked, remembered positions across a
// restart, the content zoom, reading mode, and a file rewritten by another program.
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { makeDirs, startQuillory, type Quillory } from "./harness";
import { largeDocument, LARGE_FIRST_HEADING } from "./largeDocument";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function open(args: string[], files: Record<string, string>): Promise<{ app: Quillory; paths: string[] }> {
  const dirs = makeDirs();
  const paths = Object.entries(files).map(([name, text]) => {
    const p = path.join(dirs.home, name);
    writeFileSync(p, text);
    return p;
  });
  const started = await startQuillory({ args: args.map((a) => path.join(dirs.home, a)), dirs });
  await started.waitForBoot();
  return { app: started, paths };
}

/** The editor's text, line by line as CodeMirror draws it. */
async function editorText(a: Quillory): Promise<string> {
  return a.browser.execute(() =>
    [...document.querySelectorAll(".cm-content > .cm-line")].map((l) => l.textContent ?? "").join("\n"),
  );
}

async function waitForText(a: Quillory, test: (text: string) => boolean, what: string): Promise<string> {
  const deadline = Date.now() + 15000;
  for (;;) {
    const text = await editorText(a);
    if (test(text)) return text;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; the editor shows ${JSON.stringify(text)}`);
    await sleep(100);
  }
}

async function run(a: Quillory, id: string, ctx: Record<string, unknown> = {}): Promise<boolean> {
  return a.browser.execute(
    (id, ctx) =>
      (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation.runCommand(id, ctx),
    id,
    ctx,
  );
}

async function focusEditor(a: Quillory): Promise<void> {
  await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
}

async function storedPositions(a: Quillory): Promise<Record<string, { anchor: number; head: number; top: number }>> {
  return a.browser.execute(() => {
    const root = localStorage.getItem("ql.home.active");
    const record = JSON.parse(localStorage.getItem("ql.home:" + root) ?? "{}");
    return record.positions ?? {};
  });
}

describe("the editor in the window", () => {
  it("returning to a document restores its undo history and its cursor", async () => {
    const o = await open(["a.md"], { "a.md": "alpha\n", "b.md": "beta\n" });
    app = o.app;
    await waitForText(app, (t) => t.startsWith("alpha"), "a.md");
    await focusEditor(app);
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["End"]);
    await app.browser.keys(" typed");
    await waitForText(app, (t) => t.startsWith("alpha typed"), "the typing");
    expect(await run(app, "file.openPath", { path: o.paths[1] })).toBe(true);
    await waitForText(app, (t) => t.startsWith("beta"), "b.md");
    expect(await run(app, "file.openPath", { path: o.paths[0] })).toBe(true);
    await waitForText(app, (t) => t.startsWith("alpha typed"), "a.md again");
    await focusEditor(app);
    await sleep(600);
    await app.browser.keys("Z");
    await waitForText(app, (t) => t.startsWith("alpha typedZ"), "typing at the restored cursor");
    await app.browser.keys(["Control", "z"]);
    await app.browser.keys(["Control", "z"]);
    await waitForText(app, (t) => t.startsWith("alpha") && !t.includes("typed"), "both undone");
  });

  it("remembers the cursor a second after it moved, and a restart opens the document there", async () => {
    const o = await open(["a.md"], { "a.md": "first line\nsecond line\nthird line\n" });
    app = o.app;
    await waitForText(app, (t) => t.startsWith("first"), "a.md");
    await focusEditor(app);
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["ArrowDown"]);
    await app.browser.keys(["End"]);
    await sleep(1200);
    const positions = await storedPositions(app);
    expect(positions[o.paths[0]!]).toMatchObject({ anchor: 22, head: 22 });
    app = await app.restart({ args: [o.paths[0]!] });
    await app.waitForBoot();
    await waitForText(app, (t) => t.startsWith("first"), "a.md after the restart");
    await focusEditor(app);
    await app.browser.keys("Q");
    await waitForText(app, (t) => t.split("\n")[1] === "second lineQ", "typing at the remembered cursor");
  });

  it("zooms the text with Ctrl+= and resets it with Ctrl+0", async () => {
    const o = await open(["a.md"], { "a.md": "text\n" });
    app = o.app;
    await waitForText(app, (t) => t.startsWith("text"), "a.md");
    await focusEditor(app);
    await app.browser.keys(["Control", "="]);
    await app.browser.keys(["Control", "="]);
    const zoomed = await app.browser.execute(() => ({
      stored: localStorage.getItem("ql.ui.zoom"),
      font: getComputedStyle(document.querySelector(".cm-editor")!).fontSize,
    }));
    expect(zoomed.stored).toBe("1.2");
    expect(parseFloat(zoomed.font)).toBeCloseTo(19.2, 3);
    await app.browser.keys(["Control", "0"]);
    expect(await app.browser.execute(() => localStorage.getItem("ql.ui.zoom"))).toBe("1");
  });

  it("in reading mode typing leaves the file unchanged", async () => {
    const o = await open(["a.md"], { "a.md": "read only\n" });
    app = o.app;
    await waitForText(app, (t) => t.startsWith("read only"), "a.md");
    expect(await run(app, "mode.reading")).toBe(true);
    await app.browser.$(".cm-content").click();
    await app.browser.keys("typed");
    await app.browser.keys(["Enter"]);
    await sleep(2500);
    expect(readFileSync(o.paths[0]!, "utf8")).toBe("read only\n");
    expect(await editorText(app)).toBe("read only\n");
    expect(await app.browser.execute(() => document.querySelector(".cm-content")!.getAttribute("contenteditable"))).toBe("false");
  });

  it("a parked document rewritten by another program shows the disk text; only the agent undo takes it back", async () => {
    const o = await open(["a.md"], { "a.md": "one\n", "b.md": "beta\n" });
    app = o.app;
    await waitForText(app, (t) => t.startsWith("one"), "a.md");
    expect(await run(app, "file.openPath", { path: o.paths[1] })).toBe(true);
    await waitForText(app, (t) => t.startsWith("beta"), "b.md");
    writeFileSync(o.paths[0]!, "one\ntwo from elsewhere\n");
    expect(await run(app, "file.openPath", { path: o.paths[0] })).toBe(true);
    await waitForText(app, (t) => t.includes("two from elsewhere"), "the disk text");
    await focusEditor(app);
    await app.browser.keys(["Control", "z"]);
    await sleep(300);
    expect(await editorText(app)).toContain("two from elsewhere");
    expect(await run(app, "edit.undoAgentEdit")).toBe(true);
    await waitForText(app, (t) => !t.includes("two from elsewhere"), "the agent edit undone");
    expect(await run(app, "edit.undoAgentEdit")).toBe(false);
  });

  it("a right click in the text opens the editor's menu, which Escape closes", async () => {
    const o = await open(["a.md"], { "a.md": "some words here\n" });
    app = o.app;
    await waitForText(app, (t) => t.startsWith("some"), "a.md");
    await app.browser.$(".cm-line").click({ button: "right" });
    const menu = app.browser.$("[data-ql-menu]");
    await menu.waitForExist({ timeout: 5000 });
    const rows = await app.browser.execute(() =>
      [...document.querySelectorAll("[data-ql-menu] [role=menuitem], [data-ql-menu] [role=separator]")].map((r) =>
        r.getAttribute("role") === "separator" ? "—" : (r.textContent ?? ""),
      ),
    );
    expect(rows.length).toBeGreaterThan(2);
    expect(rows[0]).not.toBe("—");
    expect(rows.at(-1)).not.toBe("—");
    await app.browser.keys(["Escape"]);
    await menu.waitForExist({ timeout: 5000, reverse: true });
  });
});

describe("typing in a long document", () => {
  it("keys near its top all land, and the editor's tree ends as a fresh parse of the text", async () => {
    const o = await open(["long.md"], { "long.md": largeDocument() });
    app = o.app;
    await waitForText(app, (t) => t.includes("A quote with"), "the document's end");
    await focusEditor(app);
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["End"]);
    // Each key's parse starts from the previous tree; Enter and "- " start blocks of their own.
    const typed = ["x", "y", " ", "Enter", "Enter", "-", " ", "i", "t", "Enter", "z"];
    for (const key of typed) await app.browser.keys([key]);
    const expected = largeDocument().replace(`# ${LARGE_FIRST_HEADING}`, `# ${LARGE_FIRST_HEADING}xy \n\n- it\n- z`);
    const head = () =>
      app!.browser.execute(async () => {
        const auto = (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: { state: { doc: { sliceString(a: number, b: number): string } } } } | null }> } }).__qlAutomation;
        return (await auto.editorState()).currentEditor()!.view.state.doc.sliceString(0, 40);
      });
    await app.browser.waitUntil(async () => (await head()).startsWith(`# ${LARGE_FIRST_HEADING}xy \n\n- it\n- z\n`), {
      timeout: 15000,
      timeoutMsg: "the typing",
    });
    const compared = await app.browser.executeAsync((done: (r: unknown) => void) => {
      type Node = { name: string; from: number; to: number; next(): boolean };
      type Tree = { length: number; cursor(): Node };
      const auto = (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: { state: { values: unknown[]; doc: { length: number; toString(): string } } } } | null }> } }).__qlAutomation;
      void auto.editorState().then(({ currentEditor }) => {
        const nodes = (tree: Tree) => {
          const out: string[] = [];
          const c = tree.cursor();
          do out.push(`${c.name} ${c.from}-${c.to}`);
          while (c.next());
          return out;
        };
        // The language field, found by its shape as the benchmarks find it.
        type Field = { context: { treeLen: number; tree: Tree; parser: { parse(text: string): Tree }; work(ms: number): boolean } };
        const state = currentEditor()!.view.state;
        const { context } = state.values.find((x) => typeof (x as Field | null)?.context?.treeLen === "number") as Field;
        // On from the trees the keys left, to the end, as ensureSyntaxTree goes on.
        context.work(1e9);
        const text = state.doc.toString();
        const kept = nodes(context.tree);
        const fresh = nodes(context.parser.parse(text));
        const first = kept.findIndex((n, i) => n !== fresh[i]);
        done({ complete: context.treeLen === text.length, nodes: kept.length, same: first < 0 && kept.length === fresh.length, at: [kept[first], fresh[first]] });
      });
    });
    expect(compared).toMatchObject({ complete: true, same: true });
    expect((compared as { nodes: number }).nodes).toBeGreaterThan(50_000);
    await app.browser.waitUntil(() => readFileSync(o.paths[0]!, "utf8") === expected, { timeout: 15000, timeoutMsg: "the typing saved" });
  });
});
