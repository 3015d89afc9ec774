// Keystroke-to-paint in a cell of a 200-row table inside a 1 MiB document, against typing in a
// paragraph of the same document, and Escape (which formats the table) to paint, in the real
// window. Each key is timed in the page from its keydown to the animation frame after the
// editor's DOM changed. Run through bench/editor-widgets/run (it provides Xvfb and a session bus).
import { writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, startQuillory, type Browser } from "../../e2e/harness";
import { benchDocument } from "../editor-typing/doc";
import { installKeyProbe, latencySummary as summary, takeKeyLatencies as take } from "../keyLatency";

const KEYS = Number(process.env.KEYS ?? 300);
const ESCAPES = Number(process.env.ESCAPES ?? 15);
const ROWS = 200;
const MARK = "Paragraph before the big table.";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Automation {
  editorState(): Promise<typeof import("../../src/editor/state")>;
}

function bigTable(): string {
  const rows = ["| id | name | amount | note |", "|---|---|---:|---|"];
  for (let i = 0; i < ROWS; i++) rows.push(`| ${i} | row ${i} | ${i * 7} | some *note* ${i} |`);
  return rows.join("\n");
}

// FILLER=0 leaves out the 1 MiB around the table.
const FILLER = process.env.FILLER !== "0";

function documentWithTable(): string {
  const doc = FILLER ? benchDocument() : "# Widgets benchmark\n\n## Section 1\n\nText.\n\n## Section 2\n\nMore text.\n";
  const mid = doc.indexOf("\n## Section", Math.floor(doc.length / 2) - 20) + 1;
  return doc.slice(0, mid) + `${MARK}\n\n${bigTable()}\n\n` + doc.slice(mid);
}

async function typeKeys(browser: Browser): Promise<number[]> {
  await take(browser);
  for (let i = 0; i < KEYS; i++) await browser.keys(i % 10 === 9 ? " " : "x");
  await sleep(300);
  return take(browser);
}

/** Puts the outer cursor at the end of the marked paragraph, the table just below it in view. */
async function toParagraph(browser: Browser): Promise<void> {
  await browser.execute(async (mark: string) => {
    const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
    const view = currentEditor()!.view;
    const at = view.state.doc.toString().indexOf(mark) + mark.length;
    view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
    view.focus();
  }, MARK);
  await sleep(500);
}

async function clickCell(browser: Browser, row: number): Promise<void> {
  const sel = `.ql-table [data-ql-row="${row}"][data-ql-col="3"]`;
  await browser.waitUntil(() => browser.execute((s: string) => !!document.querySelector(s), sel), { timeout: 10000 });
  await browser.execute((s: string) => document.querySelector(s)!.scrollIntoView({ block: "center" }), sel);
  await sleep(300);
  // The blocks found again after a parse may draw the table anew between finding a cell and clicking it.
  await browser.waitUntil(
    async () => {
      try {
        await (await browser.$(sel)).click();
        return true;
      } catch {
        return false;
      }
    },
    { timeout: 10000 },
  );
  await browser.waitUntil(() => browser.execute(() => !!document.activeElement?.closest(".ql-part-editor")), { timeout: 10000 });
  await sleep(300);
}

async function main() {
  const doc = documentWithTable();
  console.log(`document: ${(doc.length / 1024).toFixed(0)} KiB, ${doc.split("\n").length} lines, a ${ROWS}-row table in the middle; ${KEYS} keys per run`);
  const dirs = makeDirs();
  const file = path.join(dirs.home, "big.md");
  writeFileSync(file, doc);
  const app = await startQuillory({ args: [file], dirs });
  try {
    await app.waitForBoot(30000);
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector(".cm-content")), { timeout: 30000 });
    await sleep(2000);
    await installKeyProbe(app.browser);
    await toParagraph(app.browser);
    const paragraph = await typeKeys(app.browser);
    await clickCell(app.browser, 100);
    const cell = await typeKeys(app.browser);
    const typed = await app.browser.execute(() => document.querySelector(".ql-part-editor")?.textContent?.length ?? -1);
    if (typed < KEYS) console.log(`the cell editor was lost while typing (it holds ${typed} characters after ${KEYS} keys)`);
    const escapes: number[] = [];
    for (let i = 0; i < ESCAPES; i++) {
      await toParagraph(app.browser);
      await clickCell(app.browser, 1 + i);
      await app.browser.keys("x");
      await sleep(200);
      await take(app.browser);
      await app.browser.keys(["Escape"]);
      await sleep(400);
      escapes.push(...(await take(app.browser)));
    }
    console.log(`typing in a paragraph: keydown to the frame ${summary(paragraph)}`);
    console.log(`typing in a table cell: keydown to the frame ${summary(cell)}`);
    console.log(`Escape formatting the table: keydown to the frame ${summary(escapes)}`);
  } finally {
    await app.stop();
    app.cleanup();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
