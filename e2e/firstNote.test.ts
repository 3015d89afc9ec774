// The note the program is launched on shows in the page's first frame, before the editor's modules
// load, drawn as the editor then draws it: when the editor takes over, nothing on screen changes.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { makeDirs, startQuillory, waitForValue, type Quillory } from "./harness";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

type Box = { left: number; top: number; width: number; height: number };
type Win = Window & {
  __qlFirstNote?: { drawnAt: number };
  __qlFirstNoteDraw(text: string): boolean;
  __qlFirstNoteRemove(): void;
};

const PROSE =
  "Milk, eggs, and the bread from the corner shop, then the long way home along the river, past the " +
  "market that opens on Saturdays, where the apples come from the farm up the valley.";
const JAPANESE = "日本語の文章も、エディタが描くのと同じ場所で折り返される。段落は長く、何行にもわたって続き、全角　スペースも絵文字 🍎 も同じ。";

const NOTES: [string, string][] = [
  ["a shopping list", "# Groceries\n\nMilk, eggs, and the bread from the corner shop.\n\n- [ ] apples\n- [x] coffee\n"],
  ["every heading level", "# One\n\n## Two\n\n### Three\n\n#### Four\n\n##### Five\n\n###### Six\n"],
  ["wrapped prose, Japanese and Korean", `## 買い物\n\n${PROSE}\n${PROSE}\n\n${JAPANESE.repeat(2)}\n\n한국어 문장도 같은 곳에 그려진다.\n`],
  ["emphasis, code and links", "# Release *notes*\n\n**Note:** run `make test` before you *push*, and __never__ _skip_ it (*really*).\nSee [this note](note.md), [a missing one](gone.md) and [the site](https://example.org/a?b=1#c).\n\n- an **item** with *it* and [a link](note.md)\n- [ ] a `task` too\n\n## A *heading* with **bold**\n"],
  ["items and tasks", "- one\n+ two\n* three\n\n- [ ] open\n- [X] done\n\n- loose\n\n- items\n\n### After\n"],
];

async function launch(text: string, settings: Record<string, unknown>): Promise<Quillory> {
  const dirs = makeDirs();
  mkdirSync(path.join(dirs.config, "com.vantor.quillory"), { recursive: true });
  writeFileSync(path.join(dirs.config, "com.vantor.quillory", "settings.json"), JSON.stringify(settings));
  const file = path.join(dirs.home, "note.md");
  writeFileSync(file, text);
  const a = await startQuillory({ args: [file], dirs });
  await a.waitForBoot(30000);
  return a;
}

// The boxes of every line's text, in order, inside the editor or inside the first frame's drawing.
const lineBoxes = (a: Quillory, lines: string) =>
  a.browser.execute((lines: string) => {
    const boxes: Box[][] = [];
    for (const line of document.querySelectorAll(lines)) {
      const r = line.getBoundingClientRect();
      const rects: DOMRect[] = [];
      // The heading's fold toggle is not drawn until hovered.
      for (const node of line.childNodes) {
        if (node instanceof Element && node.classList.contains("ql-fold-toggle")) continue;
        const range = document.createRange();
        range.selectNode(node);
        rects.push(...[...range.getClientRects()].filter((b) => b.width > 0));
      }
      boxes.push([r, ...rects].map((b) => ({ left: b.left, top: b.top, width: b.width, height: b.height })));
    }
    return boxes;
  }, lines) as Promise<Box[][]>;

// How many pixels of the editor's text column two screenshots differ by.
function differing(a: string, b: string, [x, y, w, h]: number[]): number {
  const crop = (f: string) => {
    const out = f.replace(/\.png$/, "-column.png");
    execFileSync("convert", [f, "-crop", `${w}x${h}+${x}+${y}`, "+repage", out]);
    return out;
  };
  const r = spawnSync("compare", ["-metric", "AE", "-fuzz", "1%", crop(a), crop(b), "null:"], { encoding: "utf8" });
  return Number(/^[\d.e+]+/.exec(r.stderr.trim())?.[0] ?? NaN);
}

const CASES = NOTES.flatMap(([name, text]) =>
  (["light", "dark"] as const).map((theme) => [name, theme, name === "a shopping list" ? "ja" : name.includes("Korean") ? "ko" : "en", text] as const),
);

// The first frame was drawn before the entry module ran and has gone for the editor; drawn again
// over the settled editor, it covers the editor's lines exactly, to the pixel.
async function expectDrawnAsEditor(a: Quillory, text: string): Promise<void> {
  const marks = await waitForValue(
    "the editor in place of the first frame",
    () =>
      a.browser.execute(() => {
        const w = window as unknown as Win;
        const shown = document.querySelector("#root .cm-content")?.textContent ?? "";
        if (!shown || document.getElementById("ql-first-note-view")) return null;
        return { drawnAt: w.__qlFirstNote?.drawnAt ?? null, mainStart: performance.getEntriesByName("ql:main-start")[0]?.startTime ?? null };
      }),
    (v) => v !== null,
  );
  expect(marks!.drawnAt).not.toBeNull();
  expect(marks!.drawnAt!).toBeLessThan(marks!.mainStart!);

  // Settled (fonts, the outline, late styles), the caret hidden: draw the first frame again over it.
  await new Promise((r) => setTimeout(r, 800));
  await a.browser.execute(() => {
    const style = document.createElement("style");
    style.textContent = ".cm-cursorLayer { visibility: hidden !important; }";
    document.head.append(style);
  });
  const editor = await lineBoxes(a, "#root .cm-content > .cm-line");
  const column = (await a.browser.execute(() => {
    const c = document.querySelector("#root .cm-content")!.getBoundingClientRect();
    const s = document.querySelector("#root .cm-scroller")!.getBoundingClientRect();
    // The list marks and task boxes stand left of the text; the floating outline further left.
    return [c.left - 30, s.top, c.width + 60, s.height].map(Math.round);
  })) as number[];
  const shots = mkdtempSync(path.join(os.tmpdir(), "ql-first-note-"));
  const under = path.join(shots, "editor.png");
  const over = path.join(shots, "first-frame.png");
  await a.browser.saveScreenshot(under);
  expect(await a.browser.execute((t: string) => (window as unknown as Win).__qlFirstNoteDraw(t), text)).toBe(true);
  const drawn = await lineBoxes(a, "#ql-first-note-view .ql-fn-content > .ql-fn-line");
  await a.browser.saveScreenshot(over);
  await a.browser.execute(() => (window as unknown as Win).__qlFirstNoteRemove());

  expect(drawn.length).toBe(editor.length);
  for (let i = 0; i < editor.length; i++) {
    expect(drawn[i]!.length, `line ${i + 1}'s pieces`).toBe(editor[i]!.length);
    drawn[i]!.forEach((box, j) => {
      for (const k of ["left", "top", "width", "height"] as const) {
        expect(Math.abs(box[k] - editor[i]![j]![k]), `line ${i + 1}, piece ${j}, ${k}`).toBeLessThanOrEqual(0.5);
      }
    });
  }
  expect(differing(under, over, column), `${under} against ${over}`).toBe(0);
}

it.each(CASES)("%s, under the %s theme (%s), shows in the first frame exactly where and as the editor draws it", async (_name, theme, language, text) => {
  app = await launch(text, { theme, language });
  await expectDrawnAsEditor(app, text);
  expect(await app.browser.execute(() => document.documentElement.classList.contains("dark"))).toBe(theme === "dark");
}, 90000);

it.each([
  ["a quote", "> Quoted words\n", "Quoted words"],
  ["markup that would close the page's script", "</script><script>window.__qlPwned = 1</script>\n", "window.__qlPwned = 1"],
])("a note with %s is left to the editor, which shows it as always", async (_name, text, shows) => {
  app = await launch(text, {});
  const a = app;
  const seen = await waitForValue(
    "the note in the editor",
    () => a.browser.execute(() => document.querySelector("#root .cm-content")?.textContent ?? ""),
    (t) => t.length > 0,
  );
  expect(seen).toContain(shows);
  expect(
    await a.browser.execute(() => ({
      drawn: (window as unknown as Win).__qlFirstNote ?? null,
      pwned: (window as unknown as { __qlPwned?: number }).__qlPwned ?? null,
      served: (() => {
        // The page takes the served note out once it has read it, and keeps it for the tests.
        const json = (window as unknown as { __qlFirstNoteServed?: string }).__qlFirstNoteServed;
        return document.getElementById("ql-first-note") === null && json ? JSON.parse(json).text : null;
      })(),
    })),
  ).toEqual({ drawn: null, pwned: null, served: text });
}, 60000);

it("the same note launched again, its cursor left at its end, shows in the first frame as before", async () => {
  const text = "# Groceries\n\nMilk, eggs, and the bread from the corner shop.\n\n- [ ] apples\n";
  app = await launch(text, {});
  await expectDrawnAsEditor(app, text);
  app = await app.restart({ args: [path.join(app.dirs.home, "note.md")] });
  await app.waitForBoot(30000);
  await expectDrawnAsEditor(app, text);
}, 90000);

it("a note reopened where its cursor was left is left to the editor, which opens it there", async () => {
  const text = "# Groceries\n\nMilk, eggs, and the bread from the corner shop.\n";
  app = await launch(text, {});
  const first = app;
  const file = path.join(first.dirs.home, "note.md");
  await waitForValue(
    "the editor in place of the first frame",
    () => first.browser.execute(() => !document.getElementById("ql-first-note-view") && !!document.querySelector("#root .cm-content")?.textContent),
    (v) => v,
  );
  expect(await first.browser.execute(() => (window as unknown as Win).__qlFirstNote !== undefined)).toBe(true);
  await first.browser.execute(() => (document.querySelector("#root .cm-content") as HTMLElement).focus());
  await first.browser.keys(["Control", "Home"]);
  // The position is kept a second after the cursor last moved.
  await new Promise((r) => setTimeout(r, 1800));
  app = await first.restart({ args: [file] });
  const again = app;
  const opened = await waitForValue(
    "the note in the editor",
    () =>
      again.browser.execute(() => {
        const line = document.querySelector("#root .cm-content > .cm-line");
        return line?.textContent ? { first: line.textContent, drawn: (window as unknown as Win).__qlFirstNote ?? null } : null;
      }),
    (v) => v !== null,
  );
  // The cursor's line shows its marks: the first frame could not have drawn it.
  expect(opened).toEqual({ first: "# Groceries", drawn: null });
}, 90000);

it("keys typed from the first frame on reach the note, in order, none lost", async () => {
  const text = "# Groceries\n\n- [ ] apples\n";
  app = await launch(text, {});
  const a = app;
  // Typed at once, a key at a time, through the first frame, the editor's arrival and after.
  const keys = ["t", "e", "a", "a", "Backspace", "Enter", "j", "a", "m", " ", "t", "o", "o"];
  const KEY = { Backspace: "\uE003", Enter: "\uE007" } as Record<string, string>;
  for (const k of keys) {
    await a.browser.keys([KEY[k] ?? k]);
    await new Promise((r) => setTimeout(r, 60));
  }
  type Auto = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: { state: { doc: { toString(): string } } } } | null }> } };
  const doc = await waitForValue(
    "the typed keys in the note",
    () =>
      a.browser.executeAsync((done: (v: string | null) => void) => {
        void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => done(currentEditor()?.view.state.doc.toString() ?? null));
      }),
    (d) => d !== null && d.endsWith("too"),
  );
  expect(doc).toBe(text + "tea\njam too");
  const handed = await a.browser.execute(() => (window as unknown as { __qlFirstNote?: { keysHandedOver: number } }).__qlFirstNote?.keysHandedOver ?? null);
  // Some were typed before the editor could take them (how many depends on the machine's pace).
  console.log(`keys held for the editor: ${handed}`);
  expect(handed).toBeGreaterThan(0);
}, 60000);
