// Large documents in the real window, one fresh program per case: the time to open, each mode
// switch (the command to the next frame drawn), the longest a trivial script waited and the
// longest frame gap over the switches, and 20 keys typed in live mode (keydown to the frame with
// the change). Run through bench/big-doc/run.
import { installFrameGapProbe, installKeyProbe, latencySummary, takeFrameGap, takeKeyLatencies } from "../keyLatency";
import { apiReference, longTable } from "../../e2e/largeDocument";
import { within } from "../editor-typing/windows";
import { openNote, runCases, watched } from "./window";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; editorState(): Promise<{ currentEditor(): { getDoc(): string } | null }> } };

/** Where the keys go: the text a line starts with, and whether to type into a table cell there. */
interface Case {
  name: string;
  text: string;
  typeAt: string;
  cell?: boolean;
}

const CASES: Case[] = [
  ...(process.env.SIZES_MB ?? "2 3 5").split(/\s+/).filter(Boolean).map((mb) => ({
    name: `an API reference of ${mb} MB`,
    text: apiReference(Number(mb) * 1_000_000),
    typeAt: "Calls method 3 ",
  })),
  { name: "a table of 10,000 rows, keys after it", text: longTable(10_000), typeAt: "After the table." },
  { name: "a table of 10,000 rows, keys in a cell", text: longTable(10_000), typeAt: "| 2 |", cell: true },
  // The largest table still drawn.
  { name: "a table of 250 rows, keys in a cell", text: longTable(250), typeAt: "| 2 |", cell: true },
];

async function once(c: Case): Promise<string> {
  const t0 = Date.now();
  const a = await openNote(c.text);
  try {
    await a.browser.execute(() => new Promise((r) => requestAnimationFrame(() => r(0))));
    const opened = Date.now() - t0;
    await installFrameGapProbe(a.browser);
    await sleep(3000);
    const switches: string[] = [];
    let ping = 0;
    for (const mode of ["source", "live", "source", "reading", "live"]) {
      const r = await watched(a, () =>
        a.browser.executeAsync((m: string, done: (ms: number) => void) => {
          const s = performance.now();
          void (window as unknown as Auto).__qlAutomation
            .runCommand(`mode.${m}`, {})
            .then(() => requestAnimationFrame(() => setTimeout(() => done(performance.now() - s), 0)));
        }, mode),
      );
      ping = Math.max(ping, r.ping);
      switches.push(`${mode} ${r.ms}`);
      await sleep(500);
    }
    const switchGap = await takeFrameGap(a.browser);
    // The cursor at the start of the line that begins with the text, shown.
    await a.browser.executeAsync((at: string, cell: boolean, done: () => void) => {
      void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } | null }> } }).__qlAutomation
        .editorState()
        .then((m) => {
          const view = m.currentEditor()!.view;
          const doc = view.state.doc.toString();
          const pos = doc.indexOf("\n" + at) + 1;
          view.dispatch({ selection: { anchor: pos + (cell ? at.length + 1 : at.length) }, scrollIntoView: true });
          view.focus();
          setTimeout(() => {
            if (cell) {
              const td = view.contentDOM.querySelector(`td[data-ql-row="2"][data-ql-col="1"]`) as HTMLElement | null;
              td?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
            }
            setTimeout(done, 500);
          }, 500);
        });
    }, c.typeAt, !!c.cell);
    await installKeyProbe(a.browser);
    const typing = await watched(a, async () => {
      for (let i = 0; i < 20; i++) {
        await within("a key", () => a.browser.keys("x"), 300);
        await sleep(50);
      }
      await sleep(500);
    });
    const keys = latencySummary(await takeKeyLatencies(a.browser));
    const gap = await takeFrameGap(a.browser);
    return `${c.name}: open ${opened} ms; switches (ms) ${switches.join(", ")}; longest script wait ${ping} ms, longest frame gap ${switchGap.toFixed(0)} ms; keys ${keys}, longest frame gap while typing ${gap.toFixed(0)} ms, longest script wait ${typing.ping} ms`;
  } finally {
    await a.stop();
    a.cleanup();
  }
}

await runCases(CASES, once);
