// The outline in the real window while the text is typed in: the panel keeps its rows as the
// headings move and jumps to where a heading is now; the floating outline marks the heading in view.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { makeDirs, startQuillory, waitForValue, type Quillory } from "./harness";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const PARTS = 300;
const doc = "# Top\n\n" + Array.from({ length: PARTS }, (_, i) => `## Part ${i}\n\ntext of part ${i}\n`).join("\n");

type Auto = {
  runCommand(id: string, ctx: unknown): Promise<boolean>;
  editorState(): Promise<typeof import("../src/editor/core/state")>;
};

async function openDoc(): Promise<Quillory> {
  const dirs = makeDirs();
  const file = path.join(dirs.home, "parts.md");
  writeFileSync(file, doc);
  const started = await startQuillory({ args: [file], dirs });
  await started.waitForBoot();
  await started.browser.waitUntil(() => started.browser.execute(() => !!document.querySelector(".cm-content")?.textContent?.includes("Part")), {
    timeout: 20000,
  });
  return started;
}

/** The text of the line holding the editor's cursor. */
const cursorLine = async (a: Quillory): Promise<string> =>
  await a.browser.execute(async () => {
    const { currentEditor } = await (window as unknown as { __qlAutomation: Auto }).__qlAutomation.editorState();
    const state = currentEditor()!.view.state;
    return state.doc.lineAt(state.selection.main.head).text;
  });

describe("the outline while typing", () => {
  it("keeps the panel's rows as typing moves the headings, and a click jumps to the heading where it is now", async () => {
    app = await openDoc();
    const a = app;
    await a.browser.execute(() => void (window as unknown as { __qlAutomation: Auto }).__qlAutomation.runCommand("view.toggleLeftRegion", {}));
    const rows = () => a.browser.execute(() => document.querySelectorAll("[data-ql-outline]").length);
    await waitForValue("the outline panel's rows", rows, (n) => n === PARTS + 1);
    await a.browser.execute(() => Object.assign(document.querySelectorAll("[data-ql-outline]")[201]!, { __before: true }));
    // Lines typed under the first heading move every heading after it.
    await a.browser.execute(async () => {
      const { currentEditor } = await (window as unknown as { __qlAutomation: Auto }).__qlAutomation.editorState();
      const view = currentEditor()!.view;
      view.dispatch({ selection: { anchor: view.state.doc.line(1).to } });
      view.focus();
    });
    await a.browser.keys(["Enter", "Enter"]);
    await a.browser.keys("typed above every part");
    const row = () =>
      a.browser.execute(() => {
        const el = document.querySelectorAll("[data-ql-outline]")[201] as HTMLElement & { __before?: boolean };
        return { text: el.textContent, kept: el.__before === true };
      });
    // The outline follows once the typing pauses.
    await sleep(600);
    expect(await row()).toEqual({ text: "Part 200", kept: true });
    await a.browser.execute(() => (document.querySelectorAll("[data-ql-outline]")[201] as HTMLElement).click());
    await waitForValue("the jump to Part 200", () => cursorLine(a), (t) => t === "## Part 200");
  });

  it("marks in the floating outline the heading at the top of the text after a scroll", async () => {
    app = await openDoc();
    const a = app;
    const current = () => a.browser.execute(() => document.querySelector('[data-ql-outline-overlay] [aria-current="true"]')?.textContent ?? null);
    await waitForValue("the floating outline", current, (t) => t !== null);
    await a.browser.execute(async () => {
      const { currentEditor } = await (window as unknown as { __qlAutomation: Auto }).__qlAutomation.editorState();
      const view = currentEditor()!.view;
      const at = view.state.doc.toString().indexOf("## Part 150");
      view.dispatch({ effects: (view.constructor as typeof import("@codemirror/view").EditorView).scrollIntoView(at, { y: "start" }) });
    });
    await waitForValue("Part 150 marked", current, (t) => t === "Part 150");
  });
});
