// Where a key's time goes in the program, run by hand: PROFILE_KEYS=40 bench/editor-typing/profile
// (BUILD=build, MODE=live|source). Opens the typing benchmark's document as measure.ts does, types at
// the start, middle and end, and prints per place: the state update (the parse included), the view
// update and each view plugin's update per key, and every task of 8 ms or more that ran meanwhile.
import os from "node:os";
import { benchDocument, FIRST_LINE } from "./doc";
import { startProgram } from "./windows";

const KEYS = Number(process.env.PROFILE_KEYS ?? 40);
const MODE = process.env.MODE ?? "live";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; editorState(): Promise<typeof import("../../src/editor/state")> } };

async function main() {
  const doc = benchDocument();
  const { app, big } = await startProgram(doc);
  const { browser } = app;
  try {
    await browser.execute((p: string) => void (window as unknown as Auto).__qlAutomation.runCommand("file.openPath", { path: p }), big);
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector(".cm-content")?.textContent?.includes("A quote with")), { timeout: 60000 });
    await sleep(1500);
    await browser.execute(async (mode: string) => {
      const { currentEditor } = await (window as unknown as Auto).__qlAutomation.editorState();
      const view = currentEditor()!.view;
      currentEditor()!.setMode(mode as "live");
      const w = window as unknown as { __prof: Record<string, [number, number, number]>; __tasks: string[] };
      w.__prof = {};
      w.__tasks = [];
      const add = (name: string, d: number) => {
        const e = (w.__prof[name] ??= [0, 0, 0]);
        e[0]++;
        e[1] += d;
        e[2] = Math.max(e[2], d);
      };
      const wrap = (obj: Record<string, unknown>, key: string, name: string) => {
        const orig = obj[key] as (...a: unknown[]) => unknown;
        obj[key] = function (this: unknown, ...a: unknown[]) {
          const t = performance.now();
          try {
            return orig.apply(this, a);
          } finally {
            add(name, performance.now() - t);
          }
        };
      };
      wrap(Object.getPrototypeOf(view.state), "update", "state.update");
      const v = view as unknown as Record<string, Record<string, unknown>>;
      wrap(v, "update", "view.update");
      // Each view update by what its transactions carry, to see which ones a key brings.
      const origUpdate = v.update as unknown as (trs: { docChanged: boolean; effects: readonly unknown[]; selection: unknown; annotation(t: unknown): unknown }[]) => void;
      (v as unknown as { update: typeof origUpdate }).update = function (this: unknown, trs) {
        const kind = trs.map((tr) => (tr.docChanged ? "doc" : tr.effects.length ? `effects` : tr.selection ? "selection" : "empty")).join("+") || "none";
        const t = performance.now();
        try {
          return origUpdate.call(this, trs);
        } finally {
          add(`view.update of ${kind}`, performance.now() - t);
        }
      };
      wrap(v, "measure", "view.measure");
      wrap(v.observer!, "flush", "observer.flush");
      wrap(Object.getPrototypeOf(view.state), "applyTransaction", "state.applyTransaction");
      wrap(Object.getPrototypeOf(v.docView), "update", "docView.update");
      wrap(Object.getPrototypeOf(v.viewState), "update", "viewState.update");
      // The parse: the language field's context, found by its shape.
      const values = (view.state as unknown as { values: unknown[] }).values;
      const lang = values.find((x) => {
        const c = (x as { context?: { work?: unknown; treeLen?: unknown } } | null)?.context;
        return !!c && typeof c.work === "function" && typeof c.treeLen === "number";
      }) as { context: object } | undefined;
      if (lang) {
        const proto = Object.getPrototypeOf(lang.context) as Record<string, unknown>;
        wrap(proto, "work", "parse.work");
        const origWork = proto.work as (...a: unknown[]) => unknown;
        proto.work = function (this: { treeLen: number }, ...a: unknown[]) {
          const before = this.treeLen;
          const r = origWork.apply(this, a);
          add("parse.work chars reached (sum)", this.treeLen - before);
          return r;
        };
      }
      const plugins = (view as unknown as { plugins: { value: Record<string, unknown> | null; spec: unknown }[] }).plugins;
      plugins.forEach((p, i) => {
        if (p.value && typeof p.value.update === "function") {
          wrap(p.value, "update", `plugin${i}(${Object.keys(p.value).slice(0, 3).join(",")})`);
        }
      });
      // Tasks of 8 ms or more, named by their callback.
      const timed = (kind: string, fn: (...a: unknown[]) => unknown) =>
        function (this: unknown, ...a: unknown[]) {
          const t = performance.now();
          try {
            return fn.apply(this, a);
          } finally {
            const d = performance.now() - t;
            if (d >= 8) w.__tasks.push(`${kind} ${(fn.name || String(fn).replace(/\s+/g, " ").slice(0, 70))} ${d.toFixed(0)} ms`);
          }
        };
      const st = window.setTimeout;
      window.setTimeout = ((fn: unknown, ms?: number, ...a: unknown[]) =>
        st(typeof fn === "function" ? timed("timeout", fn as (...a: unknown[]) => unknown) : (fn as string), ms, ...a)) as typeof setTimeout;
      const raf = window.requestAnimationFrame;
      window.requestAnimationFrame = (fn) => raf(timed("frame", fn as (...a: unknown[]) => unknown) as FrameRequestCallback);
      window.addEventListener("keydown", () => {
        const t0 = performance.now();
        const mo = new MutationObserver(() => {
          mo.disconnect();
          raf(() => add("key: keydown to the frame", performance.now() - t0));
        });
        mo.observe(view.contentDOM, { subtree: true, childList: true, characterData: true });
      }, true);
    }, MODE);
    for (const [place, at] of [["start", FIRST_LINE.length], ["middle", doc.length >> 1], ["end", doc.length]] as const) {
      const first = await browser.execute(async (a: number) => {
        const { currentEditor } = await (window as unknown as Auto).__qlAutomation.editorState();
        const view = currentEditor()!.view;
        view.dispatch({ selection: { anchor: Math.min(a, view.state.doc.length) }, scrollIntoView: true });
        view.focus();
        // What the benchmark's key probe watches: the page's first editor content.
        return document.querySelectorAll(".cm-content").length + (document.querySelector(".cm-content") === view.contentDOM ? " editors, the first is the main one" : " editors, the first is another");
      }, at);
      await sleep(300);
      await browser.execute(() => void Object.assign(window, { __prof: {}, __tasks: [] }));
      const t0 = Date.now();
      for (let i = 0; i < KEYS; i++) await browser.keys(i % 10 === 9 ? " " : "x");
      const secs = (Date.now() - t0) / 1000;
      await sleep(300);
      const { prof, tasks } = await browser.execute(() => {
        const w = window as unknown as { __prof: Record<string, [number, number, number]>; __tasks: string[] };
        return { prof: w.__prof, tasks: w.__tasks };
      });
      console.log(`${place}: ${first}; ${KEYS} keys in ${secs.toFixed(1)} s, load ${os.loadavg()[0]!.toFixed(1)}; name: calls, ms per key, longest ms`);
      for (const [name, [n, sum, max]] of Object.entries(prof).sort((a, b) => b[1][1] - a[1][1])) {
        if (sum / KEYS >= 0.3) console.log(`  ${name}: ${n}, ${(sum / KEYS).toFixed(1)}, ${max.toFixed(0)}`);
      }
      const counts = new Map<string, number[]>();
      for (const t of tasks) {
        const m = /^(.*) (\d+) ms$/.exec(t)!;
        (counts.get(m[1]!) ?? counts.set(m[1]!, []).get(m[1]!)!).push(Number(m[2]));
      }
      for (const [name, ds] of counts) console.log(`  task ${name}: ${ds.length}x, total ${ds.reduce((a, b) => a + b, 0)} ms, longest ${Math.max(...ds)}`);
    }
  } finally {
    await app.stop();
    app.cleanup();
  }
}

main().then(() => process.exit(0), (e) => (console.error(e), process.exit(1)));
