// Run through bench/documents/run. Figures are medians of N rounds, in milliseconds.
//  autosave: a 1 MB edit from `flush` to `write_file` answered (the file is on disk), against
//    write_file of the same text made bare from the page and through quillory-invoke.
//  merge: a 1 MB dirty document with 50 scattered outside edits and 50 own ones, from the end of
//    the 300 ms quiet period to the merged text in the editor, and the three-way merge itself
//    called bare in the page on the same texts (its main-thread time), once before the merge and
//    once after it (the round's bare figure is their mean).
//  outside writer: another process appends a line to the open document every 200 ms; an edit
//    typed at the top, from the key to the file on disk holding it (and every outside line).
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startQuillory } from "../../e2e/harness";

const N = Number(process.env.N ?? 5);
const INVOKE = process.env.INVOKE_BIN ?? "";
const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// About 1 MB of prose in paragraphs of varied words: text as repetitive as a template makes
// diff-match-patch place patches on look-alike lines, which the merge then refuses.
function bigText(): string {
  const words = "alpha brisk cedar delta ember fjord gale harbor inlet jade kestrel lumen meadow nectar orbit prism quartz ridge saffron tundra umber vale willow xenon yarrow zephyr".split(" ");
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < 1_000_000; i++) {
    const n = 8 + (next() % 10);
    const line = Array.from({ length: n }, () => words[next() % words.length]).join(" ") + ` quick lazy ${i}.`;
    lines.push(line);
    size += line.length + 1;
    if (i % 5 === 4) (lines.push(""), size++);
  }
  return lines.join("\n") + "\n";
}

const text = bigText();
const app = await startQuillory({ args: [] });
const dir = path.join(app.dirs.home, "notes");
mkdirSync(dir, { recursive: true });
const file = path.join(dir, "big.md");
writeFileSync(file, text);
await app.stop();
const a = await startQuillory({ args: [file], dirs: app.dirs });
await a.waitForBoot();
await a.browser.waitUntil(async () => (await a.browser.execute(() => !!document.querySelector(".cm-content"))) === true, {
  timeout: 20000,
});
await sleep(1500);
// A 1 MB merge runs for many seconds in the page.
await a.browser.setTimeout({ script: 600_000 });

// The page's own modules, found among its loaded chunks: the document store, the editor class.
// The page's own document store and editor, through the automation handle.
const found = await a.browser.executeAsync((done: (r: unknown) => void) => {
  const w = window as any;
  Promise.all([w.__qlAutomation.documents(), w.__qlAutomation.editorState()]).then(([docs, editor]) => {
    w.__benchDocs = docs.useDocumentStore;
    w.__benchMerge = docs;
    w.__benchEditor = editor;
    done({ docs: !!w.__benchDocs, editor: !!editor.currentEditor() });
  });
});
console.log("page modules:", JSON.stringify(found));

// --- autosave -----------------------------------------------------------------------------
const flushMs: number[] = [];
const bareMs: number[] = [];
for (let i = 0; i < N; i++) {
  const r = (await a.browser.executeAsync((round: number, done: (r: unknown) => void) => {
    const w = window as unknown as { __benchDocs: { getState(): any }; __QUILLORY__: any };
    const s = w.__benchDocs.getState();
    // An edit of the first line, typed into the editor.
    const view = (window as any).__benchEditor.currentEditor().view;
    view.dispatch({ changes: { from: 0, to: view.state.doc.line(1).to, insert: "Edited " + round }, userEvent: "input.type" });
    // The window's own work after an edit is left to settle: what is timed is the flush.
    setTimeout(() => {
    const t0 = performance.now();
    s.flush().then(() => {
      const t1 = performance.now();
      // The same text to the same (watched) file, bare.
      const body = w.__benchDocs.getState().currentText();
      const t2 = performance.now();
      w.__QUILLORY__.invoke("write_file", { path: s.path, content: body }).then(() =>
        done({ flush: t1 - t0, bare: performance.now() - t2, dirty: w.__benchDocs.getState().dirty }),
      );
    });
    }, 400);
  }, i)) as { flush: number; bare: number; dirty: boolean };
  if (r.dirty) throw new Error("the flush left the document dirty");
  flushMs.push(r.flush);
  bareMs.push(r.bare);
}

// quillory-invoke: K writes of the same text minus a run with none (the process's own start).
function invokeRun(k: number): number {
  const lines = Array.from({ length: k }, (_, i) => JSON.stringify({ id: i + 1, cmd: "write_file", args: { path: file + ".invoke", content: text } }));
  const t0 = process.hrtime.bigint();
  execFileSync(INVOKE, [], { input: lines.join("\n") + (k ? "\n" : ""), env: a.env, stdio: ["pipe", "ignore", "ignore"], maxBuffer: 1 << 26 });
  return Number(process.hrtime.bigint() - t0) / 1e6;
}
const K = 10;
const invokeMs = median(Array.from({ length: 3 }, () => (invokeRun(K) - invokeRun(0)) / K));

// --- merge --------------------------------------------------------------------------------
// A page script keeps its answer in the page and the driver asks for it now and then: one
// script call held open over seconds of page work can stall the driver for good.
async function pageResult<T>(): Promise<T> {
  for (;;) {
    const r = await a.browser.execute(() => (window as any).__benchResult);
    if (r !== undefined && r !== null) return r as T;
    await sleep(250);
  }
}
const mergeMs: number[] = [];
const dmpMs: number[] = [];
for (let round = 0; round < N; round++) {
  // The saved text is what is on disk now; the editor gets 50 own edits, the disk 50 others.
  const base = (await a.browser.executeAsync((done: (t: unknown) => void) => {
    const w = window as any;
    w.__benchDocs.getState().flush().then(() => {
      const s = w.__benchDocs.getState();
      const shown = w.__benchEditor.currentEditor().view.state.doc.toString();
      done(shown === s.savedContent ? shown : null);
    });
  })) as string | null;
  if (base === null) throw new Error("the editor and the saved text differ");
  const lines = base.split("\n");
  const mineLines = [...lines];
  const theirLines = [...lines];
  const step = Math.floor(lines.length / 100);
  for (let k = 0; k < 100; k++) {
    let at = k * step + 1 + round * 3;
    while (lines[at] === "") at++;
    if (k % 2 === 0) theirLines[at] = theirLines[at].replace("quick", `OUTSIDE-${round}-${k}`);
    else mineLines[at] = mineLines[at].replace("lazy", `MINE-${round}-${k}`);
  }
  const mine = mineLines.join("\n");
  const theirs = theirLines.join("\n");
  // The own edits are typed as the small edits they are, and the page is left to settle.
  const own: { from: number; to: number; insert: string }[] = [];
  let offset = 0;
  for (let i = 0; i < lines.length; i++) {
    if (mineLines[i] !== lines[i]) {
      const col = lines[i].indexOf("lazy");
      own.push({ from: offset + col, to: offset + col + 4, insert: mineLines[i].slice(col, col + mineLines[i].length - lines[i].length + 4) });
    }
    offset += lines[i].length + 1;
  }
  // The merge made bare, on the same texts.
  const bareCalls = async () => {
    await a.browser.execute((base: string, theirs: string, mine: string) => {
      const w = window as any;
      w.__benchResult = undefined;
      const t0 = performance.now();
      const merged = w.__benchMerge.mergeThreeWay(base, theirs, mine);
      const bare = performance.now() - t0;
      // The texts stay in the page: the driver is asked for small answers only.
      w.__benchBareMerged = merged?.text;
      w.__benchResult = { bare, same: merged !== null };
    }, base, theirs, mine);
    return pageResult<{ bare: number; same: boolean }>();
  };
  // Before the own edits are typed: their autosave must not run before the outside write.
  const early = await bareCalls();
  // The own edits are typed and the watch for the merge starts in one call, so that the outside
  // write follows them by the same half second however slow the driver is: later, their autosave
  // could come first; a watch started after the write could find the merge done already.
  await a.browser.execute((changes: { from: number; to: number; insert: string }[], theirs: string, mine: string) => {
    const w = window as any;
    {
      const view = w.__benchEditor.currentEditor().view;
      view.dispatch({ changes, userEvent: "input.type" });
      if (view.state.doc.toString() !== mine) throw new Error("own edits went astray");
    }
    w.__benchEvents = [];
    w.__benchUnlisten?.();
    w.__benchUnlisten = w.__QUILLORY__.listen("ql:file-changed", () => w.__benchEvents.push(performance.now()));
    w.__benchResult = undefined;
    const done = (r: unknown) => (w.__benchResult = r);
    const view = w.__benchEditor.currentEditor().view;
    const started = performance.now();
    const before = view.state.doc;
    const poll = () => {
      const t = performance.now();
      // The text is read only once it changed: a megabyte string every few milliseconds would
      // load the page's collector while the merge runs.
      if (view.state.doc === before && t - started <= 300_000) return setTimeout(poll, 5);
      const doc = view.state.doc.toString();
      if (doc === theirs) return done({ failed: "the editor holds the outside text alone: the merge refused, or the own edits saved before the write", ms: t - (Math.max(...w.__benchEvents) + 300) });
      if (doc !== mine && doc.includes("OUTSIDE") && doc.includes("MINE")) return finish(t, doc);
      if (t - started > 300_000)
        return done({
          failed: "no merge",
          outside: doc.includes("OUTSIDE"),
          own: doc.includes("MINE"),
          events: w.__benchEvents.length,
          notices: [...document.querySelectorAll("[data-ql-banner]")].map((n) => n.textContent),
          dirty: w.__benchDocs.getState().dirty,
        });
      setTimeout(poll, 5);
    };
    const finish = (t: number, doc: string) => {
      const last = Math.max(...w.__benchEvents);
      w.__benchMergedDoc = doc;
      done({ merge: t - (last + 300), events: w.__benchEvents.length });
    };
    poll();
  }, own, theirs, mine);
  await sleep(500);
  writeFileSync(file, theirs);
  const r = await pageResult<{ merge: number; events: number; failed?: string }>();
  if (r.failed) throw new Error("merge round failed: " + JSON.stringify(r));
  await sleep(500);
  const late = await bareCalls();
  const bare = { bare: (early.bare + late.bare) / 2, same: early.same && late.same };
  const same = await a.browser.execute(() => {
    const w = window as any;
    const same = w.__benchBareMerged === w.__benchMergedDoc;
    w.__benchBareMerged = w.__benchMergedDoc = undefined;
    return same;
  });
  if (!bare.same || !same) throw new Error(`merge round ${round}: the editor's text is not the bare merge's`);
  console.log(
    `merge round ${round}: ${r.merge.toFixed(0)} ms, the merge alone ${bare.bare.toFixed(0)} ms (${early.bare.toFixed(0)} before, ${late.bare.toFixed(0)} after), ${r.events} events`,
  );
  mergeMs.push(r.merge);
  dmpMs.push(bare.bare);
  await a.browser.execute(() => (window as any).__benchDocs.getState().flush());
  await sleep(500);
}

// --- outside writer ------------------------------------------------------------------------
const writer = spawn("sh", ["-c", `i=0; while :; do i=$((i+1)); echo "outside $i" >> '${file}'; sleep 0.2; done`], { stdio: "ignore" });
const writerMs: number[] = [];
try {
  await sleep(1000);
  for (let round = 0; round < N; round++) {
    const mark = `Typed ${round} under the writer. `;
    const t0 = Date.now();
    await a.browser.execute((m: string) => {
      const view = (window as any).__benchEditor.currentEditor().view;
      view.dispatch({ changes: { from: 0, insert: m }, userEvent: "input.type" });
    }, mark);
    while (!readFileSync(file, "utf8").startsWith(mark)) {
      if (Date.now() - t0 > 30_000) throw new Error("the edit never reached the disk under the writer");
      await sleep(20);
    }
    writerMs.push(Date.now() - t0);
    console.log(`outside writer round ${round}: on disk after ${Date.now() - t0} ms`);
    await sleep(500);
  }
} finally {
  writer.kill("SIGKILL");
}
await sleep(3000);
const onDisk = readFileSync(file, "utf8").split("\n").filter((l) => l.startsWith("outside "));
const inOrder = onDisk.every((l, i) => l === `outside ${i + 1}`);
console.log(`outside lines on disk: ${onDisk.length}, all in order and none lost: ${inOrder}`);

const fx = (n: number) => n.toFixed(1);
console.log(`1 MB autosave, flush to written: ${fx(median(flushMs))} ms`);
console.log(`  bare write_file from the page: ${fx(median(bareMs))} ms (ratio ${(median(flushMs) / median(bareMs)).toFixed(2)})`);
console.log(`  write_file through quillory-invoke: ${fx(invokeMs)} ms (ratio ${(median(flushMs) / invokeMs).toFixed(2)})`);
console.log(`1 MB merge, 50 + 50 edits, quiet end to editor: ${fx(median(mergeMs))} ms`);
console.log(`  the three-way merge alone, main thread: ${fx(median(dmpMs))} ms`);
console.log(`a save under a writer every 200 ms, key to disk: ${fx(median(writerMs))} ms (max ${fx(Math.max(...writerMs))})`);
await a.stop();
a.cleanup();
