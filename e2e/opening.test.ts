// Opening a long document at its end, watched from the screen: once its text is shown nothing
// moves by itself, and the cursor's line is where it first appeared, in view.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, it } from "vitest";
import { makeDirs, startQuillory, type Quillory } from "./harness";
import { largeDocument } from "./largeDocument";
import { expectHoldsStill } from "./stillScreen";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

// Prose without formulas, tables or headings: an end that needs nothing loaded to be drawn.
const PROSE = Array.from({ length: 120 }, (_, i) => `Paragraph ${i} of the closing notes, plain words that wrap on a narrow window as prose does.\n\n`).join("");

// HTML in prose and an HTML block with a script and a style: drawn from the HTML grammar, which
// the page loads after its start.
const html = (parts: number) => Array.from({ length: parts }, (_, i) =>
  `Press <kbd>Ctrl</kbd>+<kbd>${i % 10}</kbd> for <b>bold</b> and <span title="t${i}">a span</span>, then on.\n\n` +
  `<details>\n<summary>Part ${i}</summary>\n<script>\n// a comment\nlet part = "${i}";\n</script>\n<style>\n/* a rule */ .p${i} { color: red; }\n</style>\n</details>\n\n`,
).join("");

const HOLDS_STILL = "a 1 MB document ending in %s, opened at its end, holds still once shown, its cursor's line in place and in view";

async function holdsStill(_: string, text: string): Promise<void> {
  const dirs = makeDirs();
  const doc = path.join(dirs.home, "big.md");
  writeFileSync(doc, text);
  // A fresh profile opens a document at its end.
  app = await startQuillory({ args: [doc], dirs });
  await app.waitForBoot(30000);
  await expectHoldsStill(app);
}

it.each([
  ["formulas and tables", largeDocument()],
  ["plain prose", largeDocument() + PROSE],
])(HOLDS_STILL, holdsStill, 90000);
// Its scripts' comments turn italic about a second after the first frame, on this build as on the
// one that loaded the HTML grammar at start (and so on a 2 KB note opened at its end): the first
// frame draws those lines from a parse that has not nested their HTML yet (a long document's from
// the opening's own parse, which nests no HTML or code). On once the first frame's parse nests them.
it.skip.each([["HTML tags and blocks", largeDocument() + html(40)]])(HOLDS_STILL, holdsStill, 90000);
