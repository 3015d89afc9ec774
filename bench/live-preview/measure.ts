// Live preview on a large generated document in the real window: the first frame after the read
// that shows the document's end, then drawn live, the first drawn formula, the longest stall of the page
// in the seconds after opening, and typing at the start, middle and end, each key timed from its
// keydown to the animation frame after the editor's DOM changed.
// Run through bench/live-preview/run (it provides Xvfb and a session bus).
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { largeDocument, LARGE_FIRST_HEADING } from "../../e2e/largeDocument";
import { makeDirs, startQuillory, type Browser } from "../../e2e/harness";
import { installKeyProbe, latencySummary, takeKeyLatencies } from "../keyLatency";

const BYTES = Number(process.env.BYTES ?? 1 << 20);
const KEYS = Number(process.env.KEYS ?? 200);
// LINE_KEYS=500: then types that many keys into one line of each kind in the middle of the
// document, to show whether a key costs more as its line grows (the first and last hundred keys).
const LINE_KEYS = Number(process.env.LINE_KEYS ?? 0);
const MODE = process.env.MODE ?? "live";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Automation {
  runCommand(id: string, ctx: unknown): Promise<boolean>;
  documents(): Promise<typeof import("../../src/documents")>;
  editorState(): Promise<typeof import("../../src/editor/core/state")>;
}

const ms = (x: number) => `${x.toFixed(1)} ms`;

// Gaps between timer ticks: how long the page could not run anything else.
async function startStallWatch(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __stall: { last: number; max: number; id: number } };
    if (w.__stall) clearInterval(w.__stall.id);
    const s = { last: performance.now(), max: 0, id: 0 };
    s.id = window.setInterval(() => {
      const now = performance.now();
      s.max = Math.max(s.max, now - s.last);
      s.last = now;
    }, 10);
    w.__stall = s;
  });
}
const stallMax = (browser: Browser) =>
  browser.execute(() => (window as unknown as { __stall: { max: number } }).__stall.max);

// Times the view's updates and measurements into the page's profile (PROFILE=1).
async function wrapView(browser: Browser, plugins = false): Promise<void> {
  await browser.execute(async (plugins: boolean) => {
    const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
    const view = currentEditor()!.view;
    const prof = ((window as unknown as { __benchProfile: Record<string, number[]> }).__benchProfile ??= {});
    const targets: [string, object, string[]][] = [
      ["view", Object.getPrototypeOf(view), ["update", "measure", "setState"]],
      ["state", Object.getPrototypeOf(view.state), ["applyTransaction"]],
      ["docView", Object.getPrototypeOf((view as unknown as { docView: object }).docView), ["update"]],
    ];
    // Each view plugin's update, by its place in the view's list and the fields of its value
    // (a new state makes new plugins: called again after opening).
    if (plugins) {
      targets.length = 0;
      const list = (view as unknown as { plugins: { value: Record<string, unknown> | null }[] }).plugins;
      list.forEach((inst, i) => {
        const value = inst.value;
        if (!value || typeof value.update !== "function") return;
        const keys = Object.keys(value).slice(0, 3).join(",");
        targets.push([`plugin${i}(${keys})`, value, ["update"]]);
      });
      // Each state field's and computed facet's update, by its slot and the fields of its value; a slot
      // that reads another slot first counts that one's time too.
      const state = view.state as unknown as { config: { dynamicSlots: Record<string, unknown>[] }; values: unknown[] };
      state.config.dynamicSlots.forEach((slot, i) => {
        const value = state.values[i];
        const keys = value && typeof value === "object" ? Object.keys(value).slice(0, 3).join(",") : typeof value;
        const name = (value as object | null)?.constructor?.name ?? "";
        targets.push([`slot${i}${name}(${keys})`, slot, ["update"]]);
      });
      const v = view as unknown as Record<string, object>;
      targets.push(
        ["view", v, ["updatePlugins", "updateAttrs", "docViewUpdate"]],
        ["viewState", v.viewState, ["update"]],
        ["inputState", v.inputState, ["update"]],
        ["docView", v.docView, ["updateSelection"]],
        ["observer", v.observer, ["readChange", "flush"]],
      );
    }
    // Plugins are made on their first update: timed by what their value holds, as "create(...)".
    const instanceProto = Object.getPrototypeOf((view as unknown as { plugins: object[] }).plugins[0]) as Record<string, (...a: unknown[]) => unknown>;
    if (!plugins && !instanceProto.__benchWrapped) {
      const orig = instanceProto.update;
      instanceProto.__benchWrapped = orig;
      instanceProto.update = function (this: { value: object | null }, ...a: unknown[]) {
        if (this.value) return orig.apply(this, a);
        const t = performance.now();
        try {
          return orig.apply(this, a);
        } finally {
          const d = performance.now() - t;
          const name = `create(${Object.keys(this.value ?? {}).slice(0, 3).join(",")})`;
          const e = (prof[name] ??= [0, 0, 0]);
          e[0]++;
          e[1] += d;
          e[2] = Math.max(e[2], d);
          const w = window as unknown as { __benchReadAt?: number; __benchTimeline?: string[] };
          if (w.__benchReadAt !== undefined && t - w.__benchReadAt < 3000 && d >= 5) {
            (w.__benchTimeline ??= []).push(`${name} at ${(t - w.__benchReadAt).toFixed(0)} for ${d.toFixed(0)} ms`);
          }
        }
      };
    }
    for (const [label, proto, names] of targets) for (const name of names) {
      const p = proto as Record<string, (...a: unknown[]) => unknown>;
      const orig = p[name];
      if (typeof orig !== "function") continue;
      p[name] = function (this: unknown, ...a: unknown[]) {
        const t = performance.now();
        try {
          return orig.apply(this, a);
        } finally {
          const d = performance.now() - t;
          // The opening's first calls as a time line from the read, to see what the first frame waits for.
          const w = window as unknown as { __benchReadAt?: number; __benchTimeline?: string[] };
          if (w.__benchReadAt !== undefined && t - w.__benchReadAt < 3000 && d >= 5) {
            (w.__benchTimeline ??= []).push(`${label}.${name} at ${(t - w.__benchReadAt).toFixed(0)} for ${d.toFixed(0)} ms`);
          }
          const e = (prof[label + "." + name] ??= [0, 0, 0]);
          e[0]++;
          e[1] += d;
          e[2] = Math.max(e[2], d);
        }
      };
    }
  }, plugins);
}

// Every task the page runs in the seconds after the read (timers, frames, messages, events) that takes
// 10 ms or more, named by its callback, to find what the first frame waits for outside the view.
async function watchTasks(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __benchReadAt?: number; __benchTasks?: string[]; __benchTasksOn?: boolean };
    if (w.__benchTasksOn) return;
    w.__benchTasksOn = true;
    const label = (kind: string, fn: unknown) => {
      const f = fn as { name?: string; toString(): string };
      const name = f && typeof f === "function" ? f.name || f.toString().replace(/\s+/g, " ").slice(0, 90) : String(fn);
      return `${kind} ${name}`;
    };
    const timed = <A extends unknown[]>(kind: string, fn: (...a: A) => unknown) =>
      function (this: unknown, ...a: A) {
        const t = performance.now();
        try {
          return fn.apply(this, a);
        } finally {
          const d = performance.now() - t;
          const at = w.__benchReadAt;
          if (at !== undefined && t - at < 6000 && t >= at && d >= 10) (w.__benchTasks ??= []).push(`${(t - at).toFixed(0)} +${d.toFixed(0)} ms ${label(kind, fn)}`);
        }
      };
    // The page's own gaps: a timer ticking every 5 ms that did not tick, whoever held the thread.
    let last = performance.now();
    window.setInterval(() => {
      const now = performance.now();
      const at = w.__benchReadAt;
      if (at !== undefined && now - at < 6000 && now - last >= 30) (w.__benchTasks ??= []).push(`${(last - at).toFixed(0)} +${(now - last).toFixed(0)} ms (no tick)`);
      last = now;
    }, 5);
    const st = window.setTimeout;
    window.setTimeout = ((fn: unknown, ms?: number, ...rest: unknown[]) =>
      typeof fn === "function" ? st(timed(`timeout(${ms ?? 0})`, fn as () => void), ms, ...rest) : st(fn as string, ms)) as typeof setTimeout;
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = (fn) => raf(timed("frame", fn));
    const ael = EventTarget.prototype.addEventListener;
    const wrapped = new WeakMap<object, EventListener>();
    EventTarget.prototype.addEventListener = function (type: string, fn: EventListenerOrEventListenerObject | null, opts?: boolean | AddEventListenerOptions) {
      if (typeof fn !== "function") return ael.call(this, type, fn, opts);
      let t = wrapped.get(fn);
      if (!t) wrapped.set(fn, (t = timed(`event ${type}`, fn) as EventListener));
      return ael.call(this, type, t, opts);
    };
    const rel = EventTarget.prototype.removeEventListener;
    EventTarget.prototype.removeEventListener = function (type: string, fn: EventListenerOrEventListenerObject | null, opts?: boolean | EventListenerOptions) {
      return rel.call(this, type, (typeof fn === "function" && wrapped.get(fn)) || fn, opts);
    };
    const port = Object.getOwnPropertyDescriptor(MessagePort.prototype, "onmessage");
    if (port?.set) {
      Object.defineProperty(MessagePort.prototype, "onmessage", {
        ...port,
        set(fn: unknown) {
          port.set!.call(this, typeof fn === "function" ? timed("message", fn as () => void) : fn);
        },
      });
    }
  });
}

const takeProfile = (browser: Browser) =>
  browser.execute(() => {
    const prof = (window as unknown as { __benchProfile?: Record<string, number[]> }).__benchProfile ?? {};
    const out = Object.fromEntries(Object.entries(prof).map(([k, [n, total, max]]) => [k, `${n}× ${total.toFixed(0)} ms (max ${max.toFixed(0)})`]));
    for (const e of Object.values(prof)) e.fill(0);
    return out;
  });

// Where in a section a line of each kind is typed into: the text before the caret.
const LINE_PLACES: [string, string][] = [
  ["a link's destination in a nested list item", "[another link](https://exa"],
  ["a nested list item after its link", "[another link](https://example.org/"],
  ["a paragraph", "as prose"],
  ["a heading", "## Section "],
  ["a quote", "> A quote with"],
  ["a callout", "> A callout with"],
  ["a task", "- [ ] open"],
];

async function typeAt(browser: Browser, anchor: number, keys = KEYS): Promise<number[]> {
  await browser.execute(async (a: number) => {
    const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
    const view = currentEditor()!.view;
    view.dispatch({ selection: { anchor: Math.min(a, view.state.doc.length) }, scrollIntoView: true });
    view.focus();
  }, anchor);
  await sleep(500);
  await takeKeyLatencies(browser);
  for (let i = 0; i < keys; i++) await browser.keys(i % 10 === 9 ? " " : "x");
  await sleep(500);
  return takeKeyLatencies(browser);
}

/** Types LINE_KEYS keys into a line of each kind, each in its own section past the middle. */
async function typeLines(browser: Browser, doc: string): Promise<void> {
  let section = doc.indexOf("## Section ", doc.length >> 1);
  for (const [name, before] of LINE_PLACES) {
    section = doc.indexOf("## Section ", section + 1);
    // The document as it now stands: the keys typed so far sit above this section.
    const at = await browser.execute(
      async (mark: string, from: number, text: string) => {
        const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
        const now = currentEditor()!.view.state.doc.toString();
        return now.indexOf(text, now.indexOf(mark, from)) + text.length;
      },
      doc.slice(section, doc.indexOf("\n", section)) + "\n",
      section,
      before,
    );
    const lat = await typeAt(browser, at, LINE_KEYS);
    const hundred = Math.min(100, lat.length >> 1);
    console.log(
      `typing ${LINE_KEYS} keys into ${name}: first ${hundred} ${latencySummary(lat.slice(0, hundred))}; last ${hundred} ${latencySummary(lat.slice(-hundred))}`,
    );
  }
}

async function main() {
  const dirs = makeDirs();
  const small = path.join(dirs.home, "small.md");
  const big = path.join(dirs.home, "big.md");
  const doc = largeDocument(BYTES);
  writeFileSync(small, "small\n");
  writeFileSync(big, doc);
  execFileSync("convert", ["-size", "400x200", "xc:orange", path.join(dirs.home, "cat.png")]);
  const app = await startQuillory({ args: [small], dirs });
  try {
    await app.waitForBoot(30000);
    const { browser } = app;
    await browser.setTimeout({ script: 600000 });
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector(".cm-content")), { timeout: 30000 });
    await startStallWatch(browser);
    if (process.env.PROFILE) {
      await wrapView(browser);
      await watchTasks(browser);
    }
    // The store's switch (the read answered) → the first frame showing the end drawn live: the
    // last quote without its tildes.
    const opened = (await browser.executeAsync(
      (file: string, done: (r: unknown) => void) => {
        const auto = (window as unknown as { __qlAutomation: Automation }).__qlAutomation;
        void auto.documents().then(({ useDocumentStore }) => {
          const stop = useDocumentStore.subscribe((s, prev) => {
            if (s.docVersion === prev.docVersion) return;
            stop();
            const readAt = performance.now();
            (window as unknown as { __benchReadAt?: number }).__benchReadAt = readAt;
            const at = { frame: -1, live: -1, math: -1 };
            const check = () => {
              const content = document.querySelector(".cm-content");
              const text = content?.textContent ?? "";
              const now = performance.now() - readAt;
              if (at.frame < 0 && text.includes("A quote with")) at.frame = now;
              if (at.live < 0 && text.includes("A quote with struck words.")) at.live = now;
              if (at.math < 0 && content?.querySelector(".ql-math-block math")) at.math = now;
              if (at.live >= 0 && at.math >= 0) done(at);
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          });
          void auto.runCommand("file.openPath", { path: file });
        });
      },
      big,
    )) as { frame: number; live: number; math: number };
    await sleep(3000);
    const stall = await stallMax(browser);
    if (process.env.PROFILE) {
      console.log("opening:", JSON.stringify(await takeProfile(browser)));
      const line = await browser.execute(() => (window as unknown as { __benchTimeline?: string[] }).__benchTimeline ?? []);
      console.log("opening time line (calls of 5 ms or more):\n  " + line.join("\n  "));
      const tasks = await browser.execute(() => (window as unknown as { __benchTasks?: string[] }).__benchTasks ?? []);
      const start = (t: string) => Number(t.split(" ")[0]);
      tasks.sort((a, b) => start(a) - start(b));
      console.log("opening tasks (10 ms or more, from the read) and gaps between the page's ticks:\n  " + tasks.join("\n  "));
    }
    // Up to the first heading, which is drawn only once its source is reached.
    const top = (await browser.execute(async (heading: string) => {
      const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
      const view = currentEditor()!.view;
      const t0 = performance.now();
      view.dispatch({ selection: { anchor: view.state.doc.line(3).from }, scrollIntoView: true });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const first = view.contentDOM.querySelector(".cm-line")?.textContent;
      return { ms: performance.now() - t0, shown: first === heading };
    }, LARGE_FIRST_HEADING)) as { ms: number; shown: boolean };
    // MODE=source types in source mode instead, for comparison.
    if (MODE !== "live") await browser.execute((id: string) => (window as unknown as { __qlAutomation: Automation }).__qlAutomation.runCommand(id, {}), `mode.${MODE}`);
    await installKeyProbe(browser);
    const typing: Record<string, number[]> = {};
    // The keys typed at a place moved the text after it on: the later places follow it.
    for (const [name, at] of [["start", 0], ["middle", Math.floor(doc.length / 2) + KEYS], ["end", doc.length + 2 * KEYS]] as const) {
      if (process.env.PROFILE) {
        if (name === "start") await wrapView(browser, true);
        await takeProfile(browser);
      }
      typing[name] = await typeAt(browser, name === "start" ? doc.indexOf("Opening text") : at);
      if (process.env.PROFILE) console.log(`typing at ${name}:`, JSON.stringify(await takeProfile(browser)));
    }
    if (process.env.PROFILE) console.log("after:", JSON.stringify(await takeProfile(browser)));
    console.log(`document ${(doc.length / 1024).toFixed(0)} KiB, live mode, load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
    console.log(
      `opening, after the read: first frame with the text ${ms(opened.frame)}, drawn live ${ms(opened.live)}, first formula drawn ${ms(opened.math)}`,
    );
    console.log(`longest stall in the 3 s after: ${ms(stall)}`);
    console.log(`jump to the top: ${ms(top.ms)} to the second frame, first heading drawn: ${top.shown}`);
    for (const [name, lat] of Object.entries(typing)) console.log(`typing in ${MODE} mode at ${name}: ${latencySummary(lat)}`);
    if (LINE_KEYS > 0) await typeLines(browser, doc);
  } finally {
    await app.stop();
    app.cleanup();
  }
}

await main();
