// Tables edited cell by cell and front matter edited as a form in the real
// window, each read back from the file after autosave.
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { makeDirs, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

async function open(text: string, shown: string): Promise<{ app: Quillory; file: string }> {
  const dirs = makeDirs();
  const file = path.join(dirs.home, "note.md");
  writeFileSync(file, text);
  const a = await startQuillory({ args: [file], dirs });
  app = a;
  await a.waitForBoot();
  for (const deadline = Date.now() + 15000; ; ) {
    const found = await a.browser.execute((sel) => document.querySelector(sel) !== null, shown);
    if (found) break;
    if (Date.now() > deadline) throw new Error(`${shown} never showed`);
    await new Promise((r) => setTimeout(r, 100));
  }
  // The store takes the document's path a moment after the text shows.
  await new Promise((r) => setTimeout(r, 1000));
  return { app: a, file };
}

const saved = (file: string, want: string) =>
  until(() => readFileSync(file, "utf8") === want, `the file to read ${JSON.stringify(want)}; it reads ${JSON.stringify(readFileSync(file, "utf8"))}`);

const cell = (row: number, col: number) => `.ql-table [data-ql-row="${row}"][data-ql-col="${col}"]`;
const prop = (index: number, part: "key" | "value") => `.ql-props [data-ql-prop="${index}"] .ql-prop-${part}`;

/** Waits for the cell editor to hold the focus. */
async function editing(a: Quillory): Promise<void> {
  for (const deadline = Date.now() + 5000; ; ) {
    const focused = await a.browser.execute(() => !!document.activeElement?.closest(".ql-part-editor"));
    if (focused) return;
    if (Date.now() > deadline) throw new Error("the cell editor never took the focus");
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function click(a: Quillory, selector: string): Promise<void> {
  await (await a.browser.$(selector)).click();
}

const FILE1 = "|a|b|\n|-|-|\n|1|2|\n\nend";

describe("the table widget in the window", () => {
  it.each<[string, string, string]>([
    ["ASCII", FILE1, "| a   | b   |\n| --- | --- |\n| 1   | 23  |\n\nend"],
    ["wide characters", "|名前|b|\n|-|-|\n|1|2|\n\nend", "| 名前 | b   |\n| ---- | --- |\n| 1    | 23  |\n\nend"],
  ])("types into a cell unaligned and formats on Escape by display width (%s)", async (_name, text, formatted) => {
    const o = await open(text, ".ql-table");
    await click(o.app, cell(1, 1));
    await editing(o.app);
    await o.app.browser.keys("3");
    await saved(o.file, text.replace("|2|", "|23|"));
    await o.app.browser.keys(["Escape"]);
    await saved(o.file, formatted);
    expect(await o.app.browser.execute(() => document.querySelector(".ql-part-editor"))).toBeNull();
  });

  it("Tab past the last cell adds a row and edits its first cell", async () => {
    const o = await open(FILE1, ".ql-table");
    await click(o.app, cell(1, 1));
    await editing(o.app);
    await o.app.browser.keys(["Tab"]);
    await o.app.browser.keys("z");
    await o.app.browser.keys(["Escape"]);
    await saved(o.file, "| a   | b   |\n| --- | --- |\n| 1   | 2   |\n| z   |     |\n\nend");
  });

  it("Shift-Tab goes back a cell", async () => {
    const o = await open(FILE1, ".ql-table");
    await click(o.app, cell(1, 1));
    await editing(o.app);
    await o.app.browser.keys(["Shift", "Tab", "Shift"]);
    await o.app.browser.keys("w");
    await o.app.browser.keys(["Escape"]);
    await saved(o.file, "| a   | b   |\n| --- | --- |\n| 1w  | 2   |\n\nend");
  });

  it("a typed pipe stays inside its cell", async () => {
    const o = await open(FILE1, ".ql-table");
    await click(o.app, cell(1, 1));
    await editing(o.app);
    await o.app.browser.keys(["Backspace"]);
    await o.app.browser.keys("x|y");
    await o.app.browser.keys(["Escape"]);
    await saved(o.file, "| a   | b    |\n| --- | ---- |\n| 1   | x\\|y |\n\nend");
    const cols = await o.app.browser.execute(() => document.querySelectorAll(".ql-table tr:last-child td").length);
    expect(cols).toBe(2);
  });

  it("spaces typed in a row without pipes are written as typed, and find's next match leaves the cell for the main editor", async () => {
    const o = await open("a | b\n-|-\n1 | 2\n\nend", ".ql-table");
    await click(o.app, cell(1, 1));
    await editing(o.app);
    await o.app.browser.keys(" x ");
    await saved(o.file, "a | b\n-|-\n1 | 2 x \n\nend");
    await o.app.browser.keys("y");
    await saved(o.file, "a | b\n-|-\n1 | 2 x y\n\nend");
    await o.app.browser.keys(["Control", "f", "Control"]);
    for (const deadline = Date.now() + 5000; !(await o.app.browser.execute(() => !!document.activeElement?.closest(".cm-panels"))); ) {
      if (Date.now() > deadline) throw new Error("the find field never took the focus");
      await new Promise((r) => setTimeout(r, 50));
    }
    await o.app.browser.keys("end");
    await o.app.browser.keys(["Enter"]);
    await saved(o.file, "| a   | b     |\n| --- | ----- |\n| 1   | 2 x y |\n\nend");
    expect(await o.app.browser.execute(() => document.querySelector(".ql-part-editor"))).toBeNull();
  });

  it("ArrowDown from the line above enters the column nearest the cursor, and leaves below the last row", async () => {
    const o = await open("# A heading above\n|a|b|\n|-|-|\n|1|2|\n\nend", ".ql-table");
    await o.app.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    await o.app.browser.keys(["Control", "Home"]);
    await o.app.browser.keys(["End"]);
    await o.app.browser.keys(["ArrowDown"]);
    await editing(o.app);
    await o.app.browser.keys("Q");
    await saved(o.file, "# A heading above\n|a|bQ|\n|-|-|\n|1|2|\n\nend");
    await o.app.browser.keys(["ArrowDown"]);
    await editing(o.app);
    await o.app.browser.keys(["ArrowDown"]);
    await o.app.browser.keys("!");
    await saved(o.file, "# A heading above\n| a   | bQ  |\n| --- | --- |\n| 1   | 2   |\n!\nend");
  });
});

describe("a tall table in the window", () => {
  const rows = ["| id | name |", "|---|---|", ...Array.from({ length: 200 }, (_, i) => `| ${i} | row ${i} |`)];
  const TALL = `Above.\n\n${rows.join("\n")}\n\nBelow.\n`;

  it.each<[string, string[], string[]]>([
    ["typed in a cell", [], ["x"]],
    // A table is formatted on leaving only when a cell changed: one is typed into first.
    ["formatted by Escape", ["x"], ["Escape"]],
  ])("%s keeps the height the view measured for it, before the view measures it again", async (_name, first, keys) => {
    const o = await open(TALL, ".ql-table");
    await o.app.browser.execute((sel: string) => document.querySelector(sel)!.scrollIntoView({ block: "center" }), cell(100, 1));
    await click(o.app, cell(100, 1));
    await editing(o.app);
    if (first.length) await o.app.browser.keys(first);
    await new Promise((r) => setTimeout(r, 500));
    type View = import("@codemirror/view").EditorView;
    type Auto = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: View } | null }> } };
    // At the end of the update that changes the text: the height the view gives the table's lines, and the table's own.
    await o.app.browser.executeAsync((done: () => void) => {
      void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => {
        const view = currentEditor()!.view;
        const w = window as unknown as { __heights?: number[] };
        const update = view.update;
        view.update = function (this: View, trs) {
          const before = view.state.doc;
          update.call(this, trs);
          if (view.state.doc === before || w.__heights) return;
          const wrap = view.contentDOM.querySelector(".ql-table-wrap")!.parentElement!;
          const from = view.posAtDOM(wrap, 0);
          w.__heights = [view.lineBlockAt(from).height, wrap.getBoundingClientRect().height];
        };
        done();
      });
    });
    await o.app.browser.keys(keys);
    let heights: number[] | undefined;
    for (const deadline = Date.now() + 5000; !heights && Date.now() < deadline; await new Promise((r) => setTimeout(r, 50))) {
      heights = await o.app.browser.execute(() => (window as unknown as { __heights?: number[] }).__heights);
    }
    expect(heights).toBeDefined();
    const [estimated, drawn] = heights!;
    expect(drawn).toBeGreaterThan(1000);
    expect(Math.abs(estimated - drawn)).toBeLessThan(2);
  });

  it("keys that widen a cell measure its text without laying out a line of their own", async () => {
    const o = await open(TALL, ".ql-table");
    await o.app.browser.execute((sel: string) => document.querySelector(sel)!.scrollIntoView({ block: "center" }), cell(100, 1));
    await click(o.app, cell(100, 1));
    await editing(o.app);
    // Past 20 characters the line is too long to measure the text's size by.
    for (let i = 0; i < 15; i++) await o.app.browser.keys("W");
    await new Promise((r) => setTimeout(r, 300));
    // Elements put in the cell editor's content besides its own line (a line laid out to measure text by).
    await o.app.browser.execute(() => {
      const w = window as unknown as { __added: string[] };
      w.__added = [];
      const content = document.querySelector(".ql-part-editor .cm-content")!;
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) w.__added.push((n as Element).outerHTML ?? String(n.textContent));
      }).observe(content, { childList: true });
    });
    // Each a wide letter, the cell growing by more than the average width of a character.
    for (let i = 0; i < 10; i++) await o.app.browser.keys("W");
    await new Promise((r) => setTimeout(r, 300));
    expect(await o.app.browser.execute(() => document.querySelector(".ql-part-editor .cm-line")?.textContent)).toBe(`row 99${"W".repeat(25)}`);
    expect(await o.app.browser.execute(() => (window as unknown as { __added: string[] }).__added)).toEqual([]);
  });

  it("a cell typed into has the size the table gives its text, as it widens, wraps and narrows again", async () => {
    const o = await open(TALL, ".ql-table");
    await o.app.browser.execute((sel: string) => document.querySelector(sel)!.scrollIntoView({ block: "center" }), cell(100, 1));
    await click(o.app, cell(100, 1));
    await editing(o.app);
    await new Promise((r) => setTimeout(r, 300));
    const long = "wider than any name ".repeat(4);
    const back = (n: number) => Array<string>(n).fill("Backspace");
    for (const keys of ["x", " and wider", long, back(long.length), back(11)]) {
      await o.app.browser.keys(keys);
      await new Promise((r) => setTimeout(r, 300));
      // The table as typed in, and a copy of it beside it laid out afresh, its cell editor sized by the table alone.
      const [typed, fresh] = await o.app.browser.execute(() => {
        const wrap = document.querySelector<HTMLElement>(".ql-table-wrap")!;
        const copy = wrap.cloneNode(true) as HTMLElement;
        for (const el of copy.querySelectorAll<HTMLElement>(".ql-part-editor, .ql-part-editor .cm-editor")) {
          for (const name of ["contain", "width", "height", "min-width", "max-width"]) el.style.removeProperty(name);
        }
        wrap.after(copy);
        const sizes = (w: HTMLElement) => {
          const edited = w.querySelector(".ql-table-cell-editing")!.getBoundingClientRect();
          const table = w.querySelector(".ql-table")!.getBoundingClientRect();
          return [edited.width, edited.height, table.width, table.height].map((n) => Math.round(n * 4) / 4);
        };
        const out = [sizes(wrap), sizes(copy)];
        copy.remove();
        return out;
      });
      expect(typed, `after ${JSON.stringify(keys).slice(0, 40)}`).toEqual(fresh);
    }
  });

  it("the cursor drawn in a cell stands at the end of what was typed, key after key", async () => {
    const o = await open(TALL, ".ql-table");
    await o.app.browser.execute((sel: string) => document.querySelector(sel)!.scrollIntoView({ block: "center" }), cell(100, 1));
    await click(o.app, cell(100, 1));
    await editing(o.app);
    for (const [keys, text] of [
      ["w", "w"],
      ["ide", "wide"],
      [" and wider", "wide and wider"],
    ]) {
      await o.app.browser.keys(keys);
      await new Promise((r) => setTimeout(r, 300));
      const at = await o.app.browser.execute(() => {
        const line = document.querySelector(".ql-part-editor .cm-line")!;
        const range = document.createRange();
        range.selectNodeContents(line);
        const end = range.getBoundingClientRect();
        const cursor = document.querySelector(".ql-part-editor .cm-cursor-primary")?.getBoundingClientRect();
        return { text: line.textContent, end: end.right, top: end.top, bottom: end.bottom, cursor: cursor && { left: cursor.left, top: cursor.top, bottom: cursor.bottom } };
      });
      expect(at.text).toBe(`row 99${text}`);
      expect(at.cursor).toBeDefined();
      expect(Math.abs(at.cursor!.left - at.end)).toBeLessThan(3);
      expect(at.cursor!.top).toBeLessThan(at.bottom);
      expect(at.cursor!.bottom).toBeGreaterThan(at.top);
    }
  });
});

describe("the properties widget in the window", () => {
  it("adds a property by its button, then quotes a value typed key by key when Enter leaves it", async () => {
    const o = await open("---\ntitle: Hello\n---\nBody", ".ql-props");
    await click(o.app, ".ql-props-add");
    await editing(o.app);
    await o.app.browser.keys("author");
    await o.app.browser.keys(["Tab"]);
    // The driver drops a repeated key sent in one go.
    for (const ch of "Ann") await o.app.browser.keys(ch);
    await o.app.browser.keys(["Escape"]);
    await saved(o.file, "---\ntitle: Hello\nauthor: Ann\n---\nBody");
    await click(o.app, prop(0, "value"));
    await editing(o.app);
    for (let i = 0; i < 5; i++) await o.app.browser.keys(["Backspace"]);
    for (const ch of "a: b") await o.app.browser.keys(ch);
    await o.app.browser.keys(["Enter"]);
    await saved(o.file, '---\ntitle: "a: b"\nauthor: Ann\n---\nBody');
  });

  it("a final backslash inside quotes keeps the value whole, and entering and leaving again changes nothing", async () => {
    const o = await open('---\npath: "v"\nnext: 1\n---\nBody', ".ql-props");
    await click(o.app, prop(0, "value"));
    await editing(o.app);
    await o.app.browser.keys(["Backspace"]);
    await o.app.browser.keys("C:\\dir\\");
    await o.app.browser.keys(["Tab"]);
    const want = '---\npath: "C:\\dir\\\\"\nnext: 1\n---\nBody';
    await saved(o.file, want);
    expect(await o.app.browser.execute(() => document.querySelectorAll(".ql-props .ql-prop-row").length)).toBe(2);
    await click(o.app, prop(0, "value"));
    await editing(o.app);
    await o.app.browser.keys(["Tab"]);
    await o.app.browser.keys(["Escape"]);
    await new Promise((r) => setTimeout(r, 2500));
    expect(readFileSync(o.file, "utf8")).toBe(want);
  });
});
